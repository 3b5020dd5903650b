#include "apply/block_line.h"

namespace varnel {

std::string upperHex(uint64_t value, int minimumDigits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char reversed[16];
  int count = 0;
  do {
    reversed[count++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  std::string text(static_cast<size_t>(minimumDigits > count ? minimumDigits - count : 0), '0');
  while (count > 0) text += reversed[--count];
  return text;
}

std::string blockLine(const Block& block) {
  return "@ " + upperHex(block.offset, 8) + " : " + upperHex(block.patchedData.size()) + " bytes";
}

}  // namespace varnel
