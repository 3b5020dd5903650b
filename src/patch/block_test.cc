#include "patch/block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace varnel {
namespace {

using Seen = std::vector<std::tuple<uint32_t, std::string, std::string>>;

Seen contents(const BlockList& list) {
  Seen seen;
  for (const Block& block : list) {
    EXPECT_EQ(block.originalData.size(), block.patchedData.size());
    seen.emplace_back(block.offset, std::string(asChars(block.originalData)),
                      std::string(asChars(block.patchedData)));
  }
  return seen;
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
    list.append(3, "pq", "pr");  // a block before, which trimming must not reach into
    list.append(7, c.original, c.patched);
    ASSERT_EQ(list.size(), 2u);
    const Seen expected = {
        {3, "pq", "pr"},
        {7, c.original.substr(0, c.expectedLength), c.patched.substr(0, c.expectedLength)}};
    EXPECT_EQ(contents(list), expected) << c.original;
  }
}

TEST(BlockListTest, BlocksKeepTheirOrderOfAddition) {
  BlockList list;
  list.append(10, "ab", "cd");
  list.append(10, "x", "y");
  list.append(3, "q", "r");  // decreasing offsets keep their order of addition
  list.append(3, "", "");    // empty blocks count as blocks
  const Seen expected = {{10, "ab", "cd"}, {10, "x", "y"}, {3, "q", "r"}, {3, "", ""}};
  EXPECT_EQ(contents(list), expected);
  EXPECT_EQ(list.size(), 4u);

  list.clear();
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.begin(), list.end());
}

TEST(BlockListTest, BlocksAreBuiltInPlace) {
  BlockList list;
  list.append(0, "a", "b");
  list.openBlock(5);
  list.addPairs(reinterpret_cast<const uint8_t*>("12"), reinterpret_cast<const uint8_t*>("1X"), 2);
  EXPECT_EQ(list.size(), 1u) << "an open block is not yet part of the list";
  list.addPairs(reinterpret_cast<const uint8_t*>("zz"), reinterpret_cast<const uint8_t*>("zz"), 2);
  EXPECT_EQ(list.closeBlock(), 2u);
  list.append(20, "c", "d");

  const Seen expected = {{0, "a", "b"}, {5, "12", "1X"}, {20, "c", "d"}};
  EXPECT_EQ(contents(list), expected);
}

TEST(BlockListTest, GrowingPastWhatTheArraysCanCountIsRefused) {
  const uint8_t pair[1] = {0};
  struct Case {
    const char* name;
    size_t count;
  };
  // The list holds three pairs when the case runs: two closed, one open.
  const std::vector<Case> cases = {
      {"wrapping the end to 0", SIZE_MAX - 2},
      {"wrapping the end to 1", SIZE_MAX - 1},
      {"by SIZE_MAX", SIZE_MAX},
      {"one past the limit", kMaxArraySize - 2},
  };
  for (const Case& c : cases) {
    BlockList list;
    list.append(0, "ab", "cd");
    list.openBlock(5);
    list.addPairs(reinterpret_cast<const uint8_t*>("x"), reinterpret_cast<const uint8_t*>("y"), 1);
    EXPECT_THROW(list.addPairs(pair, pair, c.count), std::length_error) << c.name;
    // Nothing was wrapped or cut: the open block closes as it stood.
    EXPECT_EQ(list.closeBlock(), 1u) << c.name;
    const Seen expected = {{0, "ab", "cd"}, {5, "x", "y"}};
    EXPECT_EQ(contents(list), expected) << c.name;
  }
}

}  // namespace
}  // namespace varnel
