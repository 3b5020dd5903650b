#include "apply/block_line.h"

#include <cstring>

namespace varnel {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

/// Writes `value` in hex, at least `minimumDigits` digits, ending just
/// before `end`; returns where the digits begin.
char* hexBefore(char* end, uint64_t value, int minimumDigits) {
  int count = 0;
  do {
    *--end = kDigits[value & 0xF];
    value >>= 4;
    ++count;
  } while (value != 0 || count < minimumDigits);
  return end;
}

}  // namespace

/// "00" to "FF": two digits per table entry, so a byte costs one copy.
struct HexPairs {
  char pairs[256][2];
  constexpr HexPairs() : pairs() {
    for (int value = 0; value < 256; ++value) {
      pairs[value][0] = kDigits[value >> 4];
      pairs[value][1] = kDigits[value & 0xF];
    }
  }
};
constexpr HexPairs kHexPairs;

size_t formatBlockLine(char* out, uint64_t offset, uint64_t length) {
  char* at = out;
  std::memcpy(at, "@ ", 2);
  at += 2;
  if (offset > UINT32_MAX) {
    // Beyond 4 GiB, as many digits as the offset needs.
    char digits[16];
    char* first = hexBefore(digits + sizeof digits, offset, 8);
    const size_t count = static_cast<size_t>(digits + sizeof digits - first);
    std::memcpy(at, first, count);
    at += count;
  } else {
    for (int shift = 24; shift >= 0; shift -= 8, at += 2) {
      std::memcpy(at, kHexPairs.pairs[(offset >> shift) & 0xFF], 2);
    }
  }
  std::memcpy(at, " : ", 3);
  at += 3;
  if (length < 16) {
    *at++ = kDigits[length];
  } else {
    char digits[16];
    char* first = hexBefore(digits + sizeof digits, length, 1);
    const size_t count = static_cast<size_t>(digits + sizeof digits - first);
    std::memcpy(at, first, count);
    at += count;
  }
  std::memcpy(at, " bytes\n", 7);
  return static_cast<size_t>(at + 7 - out);
}

}  // namespace varnel
