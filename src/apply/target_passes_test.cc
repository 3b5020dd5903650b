#include "apply/target_passes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "platform/env.h"
#include "support/test_env.h"

namespace varnel {
namespace {

using testing::CapturingEnv;
using testing::MemoryFile;

struct Side {
  uint32_t offset;
  std::string original;
  std::string patched;
};

BlockList blocksOf(const std::vector<Side>& sides) {
  BlockList blocks;
  for (const Side& side : sides) blocks.append(side.offset, side.original, side.patched);
  return blocks;
}

/// A file over a string that counts its calls and can deliver short reads.
class CountingFile final : public platform::File {
 public:
  explicit CountingFile(std::string& contents) : inner_(contents) {}

  int seeks = 0;
  int reads = 0;
  int writes = 0;
  int syncs = 0;
  int64_t readLimit = INT64_MAX;  // largest read delivered in one call

  int64_t read(void* buffer, size_t count) override {
    ++reads;
    size_t allowed =
        static_cast<uint64_t>(readLimit) < count ? static_cast<size_t>(readLimit) : count;
    return inner_.read(buffer, allowed);
  }
  bool write(const void* buffer, size_t count) override {
    ++writes;
    return inner_.write(buffer, count);
  }
  bool seek(uint64_t position) override {
    ++seeks;
    return inner_.seek(position);
  }
  uint64_t tell() const override { return inner_.tell(); }
  uint64_t size() const override { return inner_.size(); }
  bool sync() override {
    ++syncs;
    return inner_.sync();
  }
  bool close() override { return inner_.close(); }

 private:
  MemoryFile inner_;
};

const std::string kTarget = "0123456789abcdefghij";  // 20 bytes

TEST(CheckTargetTest, OutcomeFollowsWhatTheBlocksHold) {
  struct Case {
    const char* name;
    std::string target;
    std::vector<Side> blocks;
    TargetState state;
  };
  for (const Case& c : std::vector<Case>{
           {"all unpatched", kTarget, {{2, "23", "XY"}, {10, "ab", "AB"}}, TargetState::kUnpatched},
           {"all patched",
            "01XY456789ABcdefghij",
            {{2, "23", "XY"}, {10, "ab", "AB"}},
            TargetState::kAlreadyPatched},
           {"no block", kTarget, {}, TargetState::kAlreadyPatched},
           {"only empty blocks", kTarget, {{3, "zz", "zz"}}, TargetState::kAlreadyPatched},
           {"first patched, second unpatched",
            "01XY456789abcdefghij",
            {{2, "23", "XY"}, {10, "ab", "AB"}},
            TargetState::kMismatch},
           {"first unpatched, second patched",
            "0123456789ABcdefghij",
            {{2, "23", "XY"}, {10, "ab", "AB"}},
            TargetState::kMismatch},
           {"neither side", "01??456789abcdefghij", {{2, "23", "XY"}}, TargetState::kMismatch},
           {"empty block anywhere",
            kTarget,
            {{0xFFFFFFFF, "q", "q"}, {2, "23", "XY"}},
            TargetState::kUnpatched},
           {"block ends at the end", kTarget, {{18, "ij", "IJ"}}, TargetState::kUnpatched},
           {"block past the end", kTarget, {{19, "jk", "JK"}}, TargetState::kMismatch},
           {"block past the end, zeros",
            kTarget + std::string(2, '\0'),
            {{21, std::string(2, '\0'), "xx"}},
            TargetState::kMismatch},
           {"offset near the top", kTarget, {{0xFFFFFFFE, "ab", "AB"}}, TargetState::kMismatch},
           {"overlapping, checked before any write",
            kTarget,
            {{4, "4567", "ABCD"}, {6, "67", "XY"}},
            TargetState::kUnpatched},
       }) {
    SCOPED_TRACE(c.name);
    std::string contents = c.target;
    MemoryFile file(contents);
    EXPECT_EQ(checkTarget(file, blocksOf(c.blocks)), c.state);
    EXPECT_EQ(contents, c.target);
  }
}

TEST(CheckTargetTest, TouchesOnlyTheBlocksAndStopsAtTheFirstHopelessBlock) {
  const std::vector<Side> three = {{2, "23", "XY"}, {5, "5", "Z"}, {10, "ab", "AB"}};
  struct Case {
    const char* name;
    std::string target;
    TargetState state;
    int blocksRead;
  };
  for (const Case& c : std::vector<Case>{
           {"all examined", kTarget, TargetState::kUnpatched, 3},
           {"stops at the first block", "01??456789abcdefghij", TargetState::kMismatch, 1},
           {"stops at the second block", "01XY456789abcdefghij", TargetState::kMismatch, 2},
       }) {
    SCOPED_TRACE(c.name);
    std::string contents = c.target;
    CountingFile file(contents);
    EXPECT_EQ(checkTarget(file, blocksOf(three)), c.state);
    EXPECT_EQ(file.seeks, c.blocksRead);
    EXPECT_EQ(file.reads, c.blocksRead);
    EXPECT_EQ(file.writes, 0);
  }
}

TEST(CheckTargetTest, BlocksLargerThanOneReadAreComparedWhole) {
  // Two MiB and a bit: the difference sits in the last piece that is read.
  const size_t length = (size_t{2} << 20) + 7;
  const std::string original(length, 'o');
  std::string patched = original;
  patched[length - 1] = 'p';
  struct Case {
    const char* name;
    std::string target;
    TargetState state;
  };
  std::string neither = original;
  neither[length - 1] = '?';
  std::string mixed = patched;
  mixed[0] = '?';
  for (const Case& c : std::vector<Case>{{"unpatched", original, TargetState::kUnpatched},
                                         {"patched", patched, TargetState::kAlreadyPatched},
                                         {"neither at the end", neither, TargetState::kMismatch},
                                         {"neither at the start", mixed, TargetState::kMismatch}}) {
    SCOPED_TRACE(c.name);
    std::string contents = c.target;
    CountingFile file(contents);
    EXPECT_EQ(checkTarget(file, blocksOf({{0, original, patched}})), c.state);
    EXPECT_EQ(file.seeks, 1);
  }
}

TEST(CheckTargetTest, AShortReadMatchesNeitherSide) {
  // Zero bytes standing in for bytes that never arrived must not count as a
  // match, even when a side is all zeros.
  std::string contents(8, '\0');
  CountingFile file(contents);
  file.readLimit = 2;
  EXPECT_EQ(checkTarget(file, blocksOf({{0, std::string(4, '\0'), "abcd"}})),
            TargetState::kMismatch);
}

TEST(WritePatchedDataTest, WritesEachBlockOnceAndPrintsItsLine) {
  CapturingEnv env;
  platform::ScopedEnv scoped(env);
  std::string contents = kTarget;
  CountingFile file(contents);
  // Unsorted, overlapping, and one empty block after trimming.
  BlockList blocks =
      blocksOf({{10, "abc", "ABC"}, {2, "2345", "WXY5"}, {4, "45", "Q5"}, {7, "7", "7"}});
  EXPECT_TRUE(writePatchedData(file, blocks));
  EXPECT_EQ(contents, "01WXQ56789ABCdefghij");
  EXPECT_EQ(env.out,
            "@ 0000000A : 3 bytes\n"
            "@ 00000002 : 3 bytes\n"
            "@ 00000004 : 1 bytes\n"
            "@ 00000007 : 0 bytes\n");
  EXPECT_EQ(file.seeks, 3);
  EXPECT_EQ(file.writes, 3);
  EXPECT_EQ(file.syncs, 1);
}

TEST(WritePatchedDataTest, AnythingThatEndsTheRunMidwayPutsTheTargetBack) {
  /// Runs out of memory while printing the second block's line.
  class FailingConsoleEnv : public CapturingEnv {
   public:
    void writeConsole(platform::Stream stream, std::string_view text, bool flush) override {
      if (text.starts_with("@ 00000002")) throw std::bad_alloc();
      CapturingEnv::writeConsole(stream, text, flush);
    }
  } env;
  platform::ScopedEnv scoped(env);
  std::string contents = kTarget;
  CountingFile file(contents);
  BlockList blocks = blocksOf({{10, "abc", "ABC"}, {2, "2345", "WXY5"}, {4, "45", "Q5"}});
  EXPECT_THROW(writePatchedData(file, blocks), std::bad_alloc);
  EXPECT_EQ(contents, kTarget);
  EXPECT_EQ(file.syncs, 1);
}

}  // namespace
}  // namespace varnel
