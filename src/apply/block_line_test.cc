#include "apply/block_line.h"

#include <gtest/gtest.h>

#include <string>

namespace varnel {
namespace {

/// A block of `length` bytes; the line never looks at the bytes themselves.
Block blockOf(uint32_t offset, size_t length) {
  static const std::string kZeros(0x10000, '\0');
  const auto* bytes = reinterpret_cast<const uint8_t*>(kZeros.data());
  return Block{offset, ByteView(bytes, length), ByteView(bytes, length)};
}

TEST(BlockLineTest, OffsetHasEightDigitsAndLengthHasNoLeadingZeros) {
  struct Case {
    uint32_t offset;
    size_t length;
    std::string line;
  };
  for (const Case& c : {
           Case{42, 3, "@ 0000002A : 3 bytes"},
           Case{0, 1, "@ 00000000 : 1 bytes"},
           Case{500, 16, "@ 000001F4 : 10 bytes"},
           Case{999, 26, "@ 000003E7 : 1A bytes"},
           Case{0xFFFFFFFF, 0, "@ FFFFFFFF : 0 bytes"},
           Case{0xABCDEF01, 0x10000, "@ ABCDEF01 : 10000 bytes"},
       }) {
    EXPECT_EQ(blockLine(blockOf(c.offset, c.length)), c.line);
  }
}

TEST(BlockLineTest, UpperHexPadsOnlyToTheMinimum) {
  EXPECT_EQ(upperHex(0), "0");
  EXPECT_EQ(upperHex(0xBEEF, 2), "BEEF");
  EXPECT_EQ(upperHex(0xF, 8), "0000000F");
  EXPECT_EQ(upperHex(UINT64_MAX), "FFFFFFFFFFFFFFFF");
}

}  // namespace
}  // namespace varnel
