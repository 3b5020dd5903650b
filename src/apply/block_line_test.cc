#include "apply/block_line.h"

#include <gtest/gtest.h>

#include <string>

namespace varnel {
namespace {

/// The line of one block.
std::string lineOf(uint64_t offset, uint64_t length) {
  char line[48];
  return std::string(line, formatBlockLine(line, offset, length));
}

TEST(BlockLineTest, OffsetHasEightDigitsAndLengthHasNoLeadingZeros) {
  struct Case {
    uint64_t offset;
    uint64_t length;
    std::string line;
  };
  for (const Case& c : {
           Case{42, 3, "@ 0000002A : 3 bytes"},
           Case{0, 1, "@ 00000000 : 1 bytes"},
           Case{500, 16, "@ 000001F4 : 10 bytes"},
           Case{999, 26, "@ 000003E7 : 1A bytes"},
           Case{0xFFFFFFFF, 0, "@ FFFFFFFF : 0 bytes"},
           Case{0xABCDEF01, 0x10000, "@ ABCDEF01 : 10000 bytes"},
           // Beyond 4 GiB, as many digits as the offset needs.
           Case{uint64_t{1} << 32, 1, "@ 100000000 : 1 bytes"},
           Case{UINT64_MAX, UINT64_MAX, "@ FFFFFFFFFFFFFFFF : FFFFFFFFFFFFFFFF bytes"},
       }) {
    EXPECT_EQ(lineOf(c.offset, c.length), c.line + "\n");
  }
}

}  // namespace
}  // namespace varnel
