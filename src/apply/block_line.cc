#include "apply/block_line.h"

#include <bit>
#include <cstring>

namespace varnel {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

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

/// Writes `value` in exactly `digits` hex digits at `at` (leading zeros as
/// needed), two digits per copy; returns the end.
char* hexAt(char* at, uint64_t value, int digits) {
  char* end = at + digits;
  char* next = end;
  while (next - at >= 2) {
    next -= 2;
    std::memcpy(next, kHexPairs.pairs[value & 0xFF], 2);
    value >>= 8;
  }
  if (next != at) *--next = kDigits[value & 0xF];
  return end;
}

/// The hex digits `value` needs, at least one.
int hexDigitsOf(uint64_t value) {
  return value < 16 ? 1 : (64 - std::countl_zero(value) + 3) / 4;
}

}  // namespace

size_t formatBlockLine(char* out, uint64_t offset, uint64_t length) {
  char* at = out;
  std::memcpy(at, "@ ", 2);
  if (offset > UINT32_MAX) {
    // Beyond 4 GiB, as many digits as the offset needs.
    at = hexAt(at + 2, offset, hexDigitsOf(offset));
  } else {
    for (int shift = 24; shift >= 0; shift -= 8) {
      std::memcpy(at + 8 - shift / 4, kHexPairs.pairs[(offset >> shift) & 0xFF], 2);
    }
    at += 10;
  }
  std::memcpy(at, " : ", 3);
  at += 3;
  if (length < 16) {
    *at++ = kDigits[length];  // most blocks of a large patch are this short
  } else {
    at = hexAt(at, length, hexDigitsOf(length));
  }
  std::memcpy(at, " bytes\n", 7);
  return static_cast<size_t>(at + 7 - out);
}

}  // namespace varnel
