/*
 * Checks the text of a block's progress line by formatting offset and length pairs into a local
 * buffer and comparing the whole result, newline included.
 */
#include "apply/block_line.h"

#include <gtest/gtest.h>

#include <string>

namespace varnel {
namespace {

/// The line of one block.
std::string lineOf(uint64_t offset, uint64_t length) {
  // The longest line, with 16 digits on each side, takes 2 + 16 + 3 + 16 + 7 = 44 characters. No
  // terminating null is written, so the string needs the returned count.
  char line[48];
  return std::string(line, formatBlockLine(line, offset, length));
}

TEST(BlockLineTest, OffsetHasEightDigitsAndLengthHasNoLeadingZeros) {
  struct Case {
    uint64_t offset;
    uint64_t length;
    std::string line;
  };
  // Lengths 0xF and 16 fall on either side of the single-digit branch, and offsets 0xFFFFFFFF and
  // 1 << 32 on either side of the fixed width. 0xABC << 32 has 44 bits, so (44 + 3) / 4 = 11
  // digits: five pairs and a lone leading digit.
  for (const Case& c : {
           Case{42, 3, "@ 0000002A : 3 bytes"},
           Case{0, 1, "@ 00000000 : 1 bytes"},
           Case{500, 16, "@ 000001F4 : 10 bytes"},
           Case{999, 26, "@ 000003E7 : 1A bytes"},
           Case{0xFFFFFFFF, 0, "@ FFFFFFFF : 0 bytes"},
           Case{0xABCDEF01, 0x10000, "@ ABCDEF01 : 10000 bytes"},
           Case{0x12345678, 0x9ABCDEF, "@ 12345678 : 9ABCDEF bytes"},
           Case{0x9ABCDEF0, 0xF, "@ 9ABCDEF0 : F bytes"},
           Case{0x10, 0xFFFFFFFF, "@ 00000010 : FFFFFFFF bytes"},
           Case{7, uint64_t{1} << 32, "@ 00000007 : 100000000 bytes"},
           Case{uint64_t{0xABC} << 32, 0x100, "@ ABC00000000 : 100 bytes"},
           // Beyond 4 GiB, as many digits as the offset needs.
           Case{uint64_t{1} << 32, 1, "@ 100000000 : 1 bytes"},
           Case{UINT64_MAX, UINT64_MAX, "@ FFFFFFFFFFFFFFFF : FFFFFFFFFFFFFFFF bytes"},
       }) {
    EXPECT_EQ(lineOf(c.offset, c.length), c.line + "\n");
  }
}

}  // namespace
}  // namespace varnel
