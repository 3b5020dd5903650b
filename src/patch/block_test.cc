#include "patch/block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnel {
namespace {

Block makeBlock(uint32_t offset, std::string original, std::string patched) {
  Block block;
  block.offset = offset;
  block.originalData = Bytes(original);
  block.patchedData = Bytes(patched);
  return block;
}

struct TrimCase {
  std::string original;
  std::string patched;
  size_t expectedLength;
};

TEST(BlockListTest, AppendTrimsOnlyTheCommonTail) {
  const std::vector<TrimCase> cases = {
      {"\x01\x02\x03\x04", "\x01\xFF\x03\x04", 2},  // equal pairs after the change go
      {"\x01\x02", "\x01\x03", 2},                  // last pair differs: unchanged
      {"\x05\x05\x05", "\x05\x05\x05", 0},          // entirely equal: empty block
      {"", "", 0},                                  // already empty
      {"X12345678", "Y12345678", 1},                // eight equal pairs, ninth differs
      {"aXbYc", "aZbWc", 4},                        // equal pairs at the start and middle stay
  };
  for (const TrimCase& c : cases) {
    BlockList list;
    Block working = makeBlock(7, c.original, c.patched);
    list.append(working);
    ASSERT_EQ(list.size(), 1u);
    const Block& added = *list.begin();
    EXPECT_EQ(added.length(), c.expectedLength) << c.original;
    EXPECT_EQ(added.patchedData.size(), c.expectedLength);
    EXPECT_EQ(added.originalData.view(), c.original.substr(0, c.expectedLength));
    EXPECT_EQ(added.patchedData.view(), c.patched.substr(0, c.expectedLength));
    EXPECT_EQ(added.offset, 7u);
  }
}

TEST(BlockListTest, WorkingBlockIsEmptiedAndReusable) {
  BlockList list;
  Block working = makeBlock(10, "ab", "cd");
  list.append(working);
  EXPECT_TRUE(working.originalData.empty());
  EXPECT_TRUE(working.patchedData.empty());
  EXPECT_EQ(working.offset, 10u);

  working.originalData = Bytes("x");
  working.patchedData = Bytes("y");
  list.append(working);
  working.offset = 3;  // decreasing offsets keep their order of addition
  working.originalData = Bytes("q");
  working.patchedData = Bytes("r");
  list.append(working);

  std::vector<std::pair<uint32_t, std::string>> seen;
  for (const Block& block : list)
    seen.emplace_back(block.offset, std::string(block.patchedData.view()));
  const std::vector<std::pair<uint32_t, std::string>> expected = {{10, "cd"}, {10, "y"}, {3, "r"}};
  EXPECT_EQ(seen, expected);

  list.clear();
  EXPECT_TRUE(list.empty());
}

TEST(BlockListTest, ReversedTrimmedBlockStillEndsWithADifference) {
  BlockList list;
  Block working = makeBlock(0, "abcZZ", "abdZZ");
  list.append(working);
  Block& added = *list.begin();
  added.reverse();
  EXPECT_EQ(added.originalData.view(), "abd");
  EXPECT_EQ(added.patchedData.view(), "abc");
  EXPECT_NE(added.originalData[added.length() - 1], added.patchedData[added.length() - 1]);
}

}  // namespace
}  // namespace varnel
