#include "base/buffered_io.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/patch_bytes.h"
#include "support/test_env.h"

namespace varnel {
namespace {

/// More than the reader's buffer holds, so that reads cross its refills.
const std::string kContents = testing::patternedBytes(150 * 1024 + 3, 7, 1, 251);

/// Reads `sizes` in turn from `file` and returns what arrived, in order.
std::string readInPieces(BufferedReader& in, const std::vector<size_t>& sizes) {
  std::string got;
  for (size_t size : sizes) {
    std::string piece(size, '\0');
    piece.resize(in.get(piece.data(), size));
    got += piece;
  }
  return got;
}

TEST(BufferedReaderTest, PiecesOfAnySizeArriveInOrder) {
  // Small reads through the buffer, reads that span a refill, and reads of
  // a buffer's size or more that go straight to their destination, also
  // right after bytes that are still buffered.
  const std::vector<std::vector<size_t>> plans = {
      {1, 7, 65535, 2, 1000, 87058},
      {10, 100 * 1024, 50 * 1024 - 7},
      {64 * 1024, 64 * 1024, 22 * 1024 + 3},
      {150 * 1024 + 3},
  };
  for (const std::vector<size_t>& plan : plans) {
    std::string contents = kContents;
    testing::MemoryFile file(contents);
    BufferedReader in(file);
    EXPECT_EQ(readInPieces(in, plan), kContents);
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_FALSE(in.ended()) << "every read was whole";
    char more;
    EXPECT_EQ(in.get(&more, 1), 0u);
    EXPECT_TRUE(in.ended());
    EXPECT_FALSE(in.failed()) << "the file delivered all it held";
  }
}

TEST(BufferedReaderTest, AShortReadEndsTheReaderAndFailsItOnlyWhenBytesWereOwed) {
  struct Case {
    const char* name;
    size_t delivered;  ///< bytes the file gives of its 1000 + 100 KiB
    size_t first;      ///< a first read
    size_t second;     ///< the read that comes up short
    size_t arrived;    ///< what the second read gives
    bool failed;
  };
  const size_t size = 1000 + 100 * 1024;
  const std::vector<Case> cases = {
      {"past the end, buffered", size, size - 5, 10, 5, false},
      {"past the end, straight", size, 1000, 200 * 1024, 100 * 1024, false},
      {"cut, buffered", 5000, 10, 8000, 4990, true},
      {"cut, straight", 5000, 0, size, 5000, true},
      {"cut at a refill", 64 * 1024, 64 * 1024 - 1, 10, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string contents = testing::patternedBytes(size, 3, 0, 253);
    testing::MemoryFile file(contents);  // reports the whole size
    contents.resize(c.delivered);
    BufferedReader in(file);
    std::string first(c.first, '\0');
    ASSERT_EQ(in.get(first.data(), c.first), c.first);
    std::string second(c.second, '\0');
    EXPECT_EQ(in.get(second.data(), c.second), c.arrived);
    EXPECT_EQ(second.substr(0, c.arrived), contents.substr(c.first, c.arrived));
    EXPECT_TRUE(in.ended());
    EXPECT_EQ(in.failed(), c.failed);
    EXPECT_EQ(in.get(second.data(), 1), 0u) << "an ended reader reads nothing more";
  }
}

TEST(BufferedReaderTest, AReaderMarkedEndedReadsNothingAndOwesNothing) {
  std::string contents = kContents;
  testing::MemoryFile file(contents);
  BufferedReader in(file);
  char byte;
  ASSERT_EQ(in.get(&byte, 1), 1u);
  in.markEnded();
  EXPECT_EQ(in.get(&byte, 1), 0u);
  EXPECT_TRUE(in.ended());
  EXPECT_FALSE(in.failed());
  EXPECT_EQ(in.remaining(), kContents.size() - 1);
}

}  // namespace
}  // namespace varnel
