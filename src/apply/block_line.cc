#include "apply/block_line.h"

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

std::string upperHex(uint64_t value, int minimumDigits) {
  char digits[64];
  char* end = digits + sizeof digits;
  if (minimumDigits > 48) minimumDigits = 48;
  return std::string(hexBefore(end, value, minimumDigits), end);
}

void appendBlockLine(std::string& out, uint32_t offset, uint64_t length) {
  char line[48] = {'@', ' '};
  hexBefore(line + 10, offset, 8);
  char* at = line + 10;
  for (char c : {' ', ':', ' '}) *at++ = c;
  char digits[16];
  char* lengthDigits = hexBefore(digits + sizeof digits, length, 1);
  while (lengthDigits != digits + sizeof digits) *at++ = *lengthDigits++;
  for (char c : {' ', 'b', 'y', 't', 'e', 's', '\n'}) *at++ = c;
  out.append(line, static_cast<size_t>(at - line));
}

}  // namespace varnel
