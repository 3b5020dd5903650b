#include "apply/target_passes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "support/digest_bytes.h"
#include "support/patch_bytes.h"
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

/// The block records of `sides`, as a patch file holds them after its header.
std::string recordsOf(const std::vector<Side>& sides) {
  std::string bytes;
  for (const Side& side : sides)
    bytes += testing::patchRecord(side.offset, side.original, side.patched);
  return bytes;
}

/// A file over a string that counts its calls and can deliver short reads.
class CountingFile final : public platform::File {
 public:
  explicit CountingFile(std::string& contents) : inner_(contents) {}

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
  int64_t readAt(uint64_t position, void* buffer, size_t count) override {
    const uint64_t before = inner_.tell();
    inner_.seek(position);
    const int64_t got = read(buffer, count);
    inner_.seek(before);
    return got;
  }
  bool write(const void* buffer, size_t count) override {
    ++writes;
    return inner_.write(buffer, count);
  }
  bool writeAt(uint64_t position, const void* buffer, size_t count) override {
    const uint64_t before = inner_.tell();
    inner_.seek(position);
    const bool done = write(buffer, count);
    inner_.seek(before);
    return done;
  }
  bool seek(uint64_t position) override { return inner_.seek(position); }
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

/// A patch's records in memory, ready for the passes.
class Records {
 public:
  explicit Records(const std::vector<Side>& sides, bool reverse = false)
      : bytes_(recordsOf(sides)), file_(bytes_), reverse_(reverse) {}
  PatchRecords get() { return PatchRecords{file_, 0, bytes_.size(), reverse_}; }
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
  MemoryFile file_;
  bool reverse_;
};

TargetState check(platform::File& target, const std::vector<Side>& sides) {
  Records records(sides);
  StretchLedger ledger;
  return checkTarget(target, records.get(), ledger);
}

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
           {"descending offsets",
            kTarget,
            {{10, "ab", "AB"}, {2, "23", "XY"}},
            TargetState::kUnpatched},
       }) {
    SCOPED_TRACE(c.name);
    std::string contents = c.target;
    MemoryFile file(contents);
    EXPECT_EQ(check(file, c.blocks), c.state);
    EXPECT_EQ(contents, c.target);
  }
}

TEST(CheckTargetTest, ReadsCloseBlocksOnceAndStopsAtTheFirstHopelessBlock) {
  // Far apart: each block is its own read, and the first block that holds
  // neither side ends the pass before the next one is read.
  const std::string far(3 * 8192, '.');
  const std::vector<Side> spread = {{0, ".", "X"}, {8192, ".", "Y"}, {16384, ".", "Z"}};
  struct Case {
    const char* name;
    std::string target;
    std::vector<Side> blocks;
    TargetState state;
    int reads;
  };
  std::string firstBad = far;
  firstBad[0] = '?';
  std::string secondBad = far;
  secondBad[8192] = '?';
  for (const Case& c : std::vector<Case>{
           {"close blocks, one read",
            kTarget,
            {{2, "23", "XY"}, {5, "5", "Z"}, {10, "ab", "AB"}},
            TargetState::kUnpatched,
            1},
           {"far blocks, one read each", far, spread, TargetState::kUnpatched, 3},
           {"stops at the first block", firstBad, spread, TargetState::kMismatch, 1},
           {"stops at the second block", secondBad, spread, TargetState::kMismatch, 2},
       }) {
    SCOPED_TRACE(c.name);
    std::string contents = c.target;
    CountingFile file(contents);
    EXPECT_EQ(check(file, c.blocks), c.state);
    EXPECT_EQ(file.reads, c.reads);
    EXPECT_EQ(file.writes, 0);
  }
}

TEST(CheckTargetTest, BlocksLongerThanOnePieceAreComparedWhole) {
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
    MemoryFile file(contents);
    EXPECT_EQ(check(file, {{0, original, patched}}), c.state);
  }
}

TEST(CheckTargetTest, AShortReadMatchesNeitherSide) {
  // Zero bytes standing in for bytes that never arrived must not count as a
  // match, even when a side is all zeros.
  std::string contents(8, '\0');
  CountingFile file(contents);
  file.readLimit = 2;
  EXPECT_EQ(check(file, {{0, std::string(4, '\0'), "abcd"}}), TargetState::kMismatch);
}

/// What writing the patched side of each of `sides` into `file`, in record
/// order, makes of it.
std::string written(std::string file, const std::vector<Side>& sides) {
  for (const Side& side : sides) file.replace(side.offset, side.patched.size(), side.patched);
  return file;
}

/// The digests a patch of `sides` made from `original` carries.
FileDigests digestsOf(const std::string& original, const std::vector<Side>& sides) {
  return {testing::digestOfBytes(original), testing::digestOfBytes(written(original, sides))};
}

/// The target's state against `sides` and `digests` (with the roles of the
/// run); the file's own digest in `fileDigest` when given. Checks that
/// nothing is written.
TargetState checkWithDigests(const std::string& target, const std::vector<Side>& sides,
                             const FileDigests& digests, bool reverse = false,
                             std::optional<Digest128>* fileDigest = nullptr) {
  Records records(sides, reverse);
  StretchLedger ledger;
  std::string contents = target;
  CountingFile file(contents);
  const TargetState state = checkTarget(file, records.get(), ledger, &digests, fileDigest);
  EXPECT_EQ(file.writes, 0);
  EXPECT_EQ(contents, target);
  return state;
}

/// The state against the digests of a patch of `sides` made from `made`.
TargetState checkWithDigest(const std::string& target, const std::vector<Side>& sides,
                            const std::string& made) {
  return checkWithDigests(target, sides, digestsOf(made, sides));
}

TEST(CheckTargetTest, WithADigestTheWholeFileDecides) {
  const std::vector<Side> blocks = {{2, "23", "XY"}, {10, "abc", "ABC"}};
  const std::string patched = "01XY456789ABCdefghij";
  struct Case {
    const char* name;
    std::string target;
    std::vector<Side> blocks;
    TargetState state;
  };
  for (const Case& c : std::vector<Case>{
           {"the file itself", kTarget, blocks, TargetState::kUnpatched},
           {"already patched", patched, blocks, TargetState::kAlreadyPatched},
           {"differs before the blocks", "x123456789abcdefghij", blocks, TargetState::kOtherFile},
           {"differs between them", "0123x56789abcdefghij", blocks, TargetState::kOtherFile},
           {"differs at the very end", "0123456789abcdefghix", blocks, TargetState::kOtherFile},
           {"blocks of both sides", "01XY456789abcdefghij", blocks, TargetState::kInterrupted},
           {"a block torn byte by byte", "0123456789AbCdefghij", blocks, TargetState::kInterrupted},
           {"torn, and differs elsewhere", "0123456789AbCdefghix", blocks, TargetState::kMismatch},
           {"a byte of neither side in a block", "0123456789A?cdefghij", blocks,
            TargetState::kMismatch},
           // Blocks out of file order are weighed as those in order.
           {"descending offsets",
            kTarget,
            {{10, "abc", "ABC"}, {2, "23", "XY"}},
            TargetState::kUnpatched},
           {"descending offsets, mixed",
            "01XY456789abcdefghij",
            {{10, "abc", "ABC"}, {2, "23", "XY"}},
            TargetState::kInterrupted},
           {"descending offsets, another file",
            "0123456789abcdefghix",
            {{10, "abc", "ABC"}, {2, "23", "XY"}},
            TargetState::kOtherFile},
           {"overlapping, the later record covers the earlier",
            kTarget,
            {{4, "4567", "ABCD"}, {6, "67", "XY"}},
            TargetState::kUnpatched},
           {"block past the end", kTarget, {{19, "jk", "JK"}}, TargetState::kMismatch},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(checkWithDigest(c.target, c.blocks, kTarget), c.state);
  }
  // Reversed, the patched file is the one the digest must prove.
  const FileDigests undo = digestsOf(kTarget, blocks).reversed();
  EXPECT_EQ(checkWithDigests("01XY456789abcdefghij", blocks, undo, true),
            TargetState::kInterrupted);
  EXPECT_EQ(checkWithDigests(patched, blocks, undo, true), TargetState::kUnpatched);
}

TEST(CheckTargetTest, AWideBlockThatWrapsPastTheTopMatchesNeitherSide) {
  // Offset and length add up past 2^64 to a place inside the file: such a
  // block lies in no file, whatever the bytes at the place it wraps to.
  const auto wide = testing::widePatchRecord;
  const std::string target(20, '\0');
  const std::string zeros(4, '\0');
  for (const std::string& bytes :
       {wide(UINT64_MAX - 1, zeros, "WXYZ"),
        wide(UINT64_MAX - 1, zeros, "WXYZ") + wide(3, std::string(1, '\0'), "q")}) {
    for (const bool withDigests : {false, true}) {
      SCOPED_TRACE(::testing::Message() << bytes.size() << " bytes, digests " << withDigests);
      std::string recordBytes = bytes;
      MemoryFile patchFile(recordBytes);
      const PatchRecords records{patchFile, 0, recordBytes.size(), false, PatchLayout::kWide};
      const FileDigests digests{testing::digestOfBytes(target), testing::digestOfBytes(target)};
      std::string contents = target;
      CountingFile file(contents);
      StretchLedger ledger;
      EXPECT_EQ(checkTarget(file, records, ledger, withDigests ? &digests : nullptr),
                TargetState::kMismatch);
      EXPECT_EQ(contents, target);
    }
  }
}

TEST(CheckTargetTest, ATargetOfTheLargestSizeGetsRoomForItsBlocks) {
  // One more than the size, the room once asked for, wraps to nothing.
  auto data = std::make_shared<testing::MemoryData>("ab", 0, UINT64_MAX);
  MemoryFile file(data);
  std::string recordBytes =
      testing::widePatchRecord(0, "ab", "AB") +
      testing::widePatchRecord(8, std::string(4096, '\0'), std::string(4096, 'x'));
  MemoryFile patchFile(recordBytes);
  const PatchRecords records{patchFile, 0, recordBytes.size(), false, PatchLayout::kWide};
  StretchLedger ledger;
  EXPECT_EQ(checkTarget(file, records, ledger), TargetState::kUnpatched);
}

TEST(CheckTargetTest, WithDigestsTheWrittenFileMustBeTheOneThePatchPromises) {
  // A patch whose blocks would not make the file its patched digest names
  // (a side damaged, a block lost) contradicts itself, whatever the order
  // of its blocks and in both directions; with the digests of a patch that
  // would make it, the same blocks apply.
  const std::vector<Side> blocks = {{2, "23", "XY"}, {10, "abc", "ABC"}};
  const std::vector<Side> descending = {blocks[1], blocks[0]};
  const std::string patched = written(kTarget, blocks);
  const FileDigests promised = digestsOf(kTarget, blocks);
  const std::vector<Side> damaged = {{2, "23", "XZ"}, {10, "abc", "ABC"}};
  const std::vector<Side> lost = {{10, "abc", "ABC"}};
  struct Case {
    const char* name;
    std::string target;
    std::vector<Side> blocks;
    bool reverse;
    TargetState state;
  };
  for (const Case& c : std::vector<Case>{
           {"as made", kTarget, blocks, false, TargetState::kUnpatched},
           {"as made, descending", kTarget, descending, false, TargetState::kUnpatched},
           {"a to side damaged", kTarget, damaged, false, TargetState::kContradictory},
           {"a block lost", kTarget, lost, false, TargetState::kContradictory},
           {"a block lost, descending",
            kTarget,
            {{10, "abc", "ABC"}, {1, "1", "1"}},
            false,
            TargetState::kContradictory},
           {"finishing a torn file with a damaged side", "0123456789AbCdefghij", damaged, false,
            TargetState::kContradictory},
           {"undone, as made", patched, blocks, true, TargetState::kUnpatched},
           {"undone, a from side damaged",
            patched,
            {{2, "2?", "XY"}, {10, "abc", "ABC"}},
            true,
            TargetState::kContradictory},
           {"undone, a block lost", patched, {{2, "23", "XY"}}, true, TargetState::kContradictory},
       }) {
    SCOPED_TRACE(c.name);
    const FileDigests digests = c.reverse ? promised.reversed() : promised;
    EXPECT_EQ(checkWithDigests(c.target, c.blocks, digests, c.reverse), c.state);
  }
}

TEST(CheckTargetTest, BlocksOutOfOrderAcrossManyWindowsAreDigestedInFileOrder) {
  // A target of several windows, blocks stored in descending order, with
  // long blocks (pieces of their own) among short ones, overlapping blocks
  // and empty ones: the digests are those of the files, as in file order.
  const size_t size = (size_t{5} << 20) + 333;
  const std::string original = testing::patternedBytes(size, 7, 3, 251);
  std::vector<Side> blocks;
  auto block = [&](uint32_t offset, size_t length) {
    std::string to = original.substr(offset, length);
    for (char& byte : to) byte = static_cast<char>(byte ^ 0x5A);
    blocks.push_back({offset, original.substr(offset, length), to});
  };
  block(static_cast<uint32_t>(size - 10), 10);
  block((4u << 20) - 100, (size_t{1} << 20) + 50);  // across windows, in pieces
  block(3u << 20, 3);
  block(1000, (size_t{2} << 20) + 9);
  block(5, 4);
  blocks.push_back({6, original.substr(6, 1), original.substr(6, 1)});  // empty
  block(0, 8);  // covers the block at 5 in part
  const FileDigests digests = digestsOf(original, blocks);
  const std::string patched = written(original, blocks);
  std::optional<Digest128> own;
  EXPECT_EQ(checkWithDigests(original, blocks, digests, false, &own), TargetState::kUnpatched);
  EXPECT_EQ(own, testing::digestOfBytes(original));
  EXPECT_EQ(checkWithDigests(patched, blocks, digests.reversed(), true, &own),
            TargetState::kUnpatched);
  EXPECT_EQ(own, testing::digestOfBytes(patched));
  // The same blocks in file order give the same answers the other way.
  std::vector<Side> ascending = {blocks[4], blocks[3], blocks[2], blocks[1], blocks[0]};
  EXPECT_EQ(checkWithDigests(original, ascending, digestsOf(original, ascending)),
            TargetState::kUnpatched);
  // One byte elsewhere tells another file; one patched byte a damaged patch.
  std::string other = original;
  other[(2u << 20) + 5000] ^= 1;
  EXPECT_EQ(checkWithDigests(other, blocks, digests), TargetState::kOtherFile);
  FileDigests wrong = digests;
  wrong.patched[0] ^= 1;
  EXPECT_EQ(checkWithDigests(original, blocks, wrong), TargetState::kContradictory);
}

TEST(CheckTargetTest, TheFilesOwnDigestComesWheneverTheWholeFileWasRead) {
  const std::vector<Side> blocks = {{2, "23", "XY"}, {10, "abc", "ABC"}};
  const FileDigests digests = digestsOf(kTarget, blocks);
  struct Case {
    const char* name;
    std::string target;
    TargetState state;
  };
  for (const Case& c : std::vector<Case>{
           {"the file itself", kTarget, TargetState::kUnpatched},
           {"already patched", written(kTarget, blocks), TargetState::kAlreadyPatched},
           {"another file", "0123456789abcdefghix", TargetState::kOtherFile},
           {"torn", "01XY456789abcdefghij", TargetState::kInterrupted},
           {"neither side, found before the end", "01??456789abcdefghij", TargetState::kMismatch},
       }) {
    SCOPED_TRACE(c.name);
    std::optional<Digest128> own;
    EXPECT_EQ(checkWithDigests(c.target, blocks, digests, false, &own), c.state);
    EXPECT_EQ(own, testing::digestOfBytes(c.target));
  }
  // Bytes that cannot be read give none, nor does a patch without digests.
  std::string contents = kTarget;
  CountingFile cut(contents);
  contents.resize(15);
  Records records(blocks);
  StretchLedger ledger;
  std::optional<Digest128> own = Digest128{};
  EXPECT_EQ(checkTarget(cut, records.get(), ledger, &digests, &own), TargetState::kOtherFile);
  EXPECT_FALSE(own);
  contents = kTarget;
  MemoryFile plain(contents);
  StretchLedger again;
  own = Digest128{};
  EXPECT_EQ(checkTarget(plain, records.get(), again, nullptr, &own), TargetState::kUnpatched);
  EXPECT_FALSE(own);
}

TEST(CheckTargetTest, WithADigestALongBlockTornAnywhereIsFinishedAndUnreadBytesProveNothing) {
  const size_t length = (size_t{2} << 20) + 7;
  const std::string original = testing::patternedBytes(length + 100, 3, 1, 200);
  std::string patched = original;
  for (size_t i = 0; i < length; ++i) patched[i] = static_cast<char>(patched[i] ^ 0x40);
  const std::vector<Side> block = {{0, original.substr(0, length), patched.substr(0, length)}};
  // Cut in the second piece of the block: the first piece already patched.
  std::string torn = original;
  torn.replace(0, 1500000, patched, 0, 1500000);
  EXPECT_EQ(checkWithDigest(torn, block, original), TargetState::kInterrupted);
  // The bytes after the block that the digest needs cannot be read.
  std::string contents = original;
  CountingFile file(contents);
  contents.resize(length + 50);  // the file still counts its size from before
  Records records(block);
  StretchLedger ledger;
  const FileDigests digests = digestsOf(original, block);
  EXPECT_EQ(checkTarget(file, records.get(), ledger, &digests), TargetState::kOtherFile);
}

/// Runs both passes as the apply does; the result of the writing pass.
WriteOutcome checkAndWrite(platform::Env& env, platform::File& target, Records& records) {
  StretchLedger ledger;
  EXPECT_EQ(checkTarget(target, records.get(), ledger), TargetState::kUnpatched);
  return writePatchedData(env, target, records.get(), ledger);
}

TEST(WritePatchedDataTest, WritesEachBlockAndPrintsItsLine) {
  CapturingEnv env;
  std::string contents = kTarget;
  CountingFile file(contents);
  // Unsorted, overlapping, and one empty block after trimming.
  Records records({{10, "abc", "ABC"}, {2, "2345", "WXY5"}, {4, "45", "Q5"}, {7, "7", "7"}});
  EXPECT_EQ(checkAndWrite(env, file, records), WriteOutcome::kWritten);
  EXPECT_EQ(contents, "01WXQ56789ABCdefghij");
  EXPECT_EQ(env.out,
            "@ 0000000A : 3 bytes\n"
            "@ 00000002 : 3 bytes\n"
            "@ 00000004 : 1 bytes\n"
            "@ 00000007 : 0 bytes\n");
  EXPECT_EQ(file.syncs, 1);
}

TEST(WritePatchedDataTest, CloseBlocksShareOneWriteAndKeepTheBytesBetweenThem) {
  CapturingEnv env;
  std::string contents = kTarget;
  CountingFile file(contents);
  Records records({{1, "1", "A"}, {5, "5", "B"}, {9, "9a", "CD"}});
  EXPECT_EQ(checkAndWrite(env, file, records), WriteOutcome::kWritten);
  EXPECT_EQ(contents, "0A234B678CDbcdefghij");
  EXPECT_EQ(file.writes, 1);
  EXPECT_EQ(file.reads, 2);  // the check, then the bytes between the blocks
}

TEST(WritePatchedDataTest, WritesOnlyTheBlocksAsTrimmed) {
  // What lies past a block's last differing byte is no part of it, even
  // where the target holds something else there.
  const size_t longLength = (size_t{1} << 20) + 5;  // two pieces
  const std::string longOriginal(longLength, 'o');
  std::string untrimmed = longOriginal;
  untrimmed[0] = untrimmed[longLength - 1] = 'p';
  std::string trimmable = longOriginal;
  trimmable[1] = 'p';
  std::string longTarget = longOriginal;
  longTarget.replace(longLength - 10, 10, "??????????");
  struct Case {
    const char* name;
    std::string target;
    std::vector<Side> blocks;
    std::string after;
    std::string lines;
  };
  for (const Case& c : std::vector<Case>{
           {"back to back with equal tails: gaps in the stretch",
            "a???e???i???",
            {{0, "abcd", "Xbcd"}, {4, "efgh", "Yfgh"}, {8, "ijkl", "Zjkl"}},
            "X???Y???Z???",
            "@ 00000000 : 1 bytes\n@ 00000004 : 1 bytes\n@ 00000008 : 1 bytes\n"},
           {"a long record whose last byte differs",
            longOriginal,
            {{0, longOriginal, untrimmed}},
            untrimmed,
            "@ 00000000 : 100005 bytes\n"},
           {"a long record trimmed to its start",
            longTarget,
            {{0, longOriginal, trimmable}},
            std::string("op").append(longLength - 12, 'o').append(10, '?'),
            "@ 00000000 : 2 bytes\n"},
       }) {
    SCOPED_TRACE(c.name);
    CapturingEnv env;
    std::string contents = c.target;
    MemoryFile file(contents);
    Records records(c.blocks);
    EXPECT_EQ(checkAndWrite(env, file, records), WriteOutcome::kWritten);
    EXPECT_TRUE(contents == c.after);
    EXPECT_EQ(env.out, c.lines);
  }
}

TEST(WritePatchedDataTest, ReversedRecordsWriteTheOriginalSide) {
  CapturingEnv env;
  std::string contents = "01XY456789abcdefghij";
  MemoryFile file(contents);
  Records records({{2, "23", "XY"}}, /*reverse=*/true);
  EXPECT_EQ(checkAndWrite(env, file, records), WriteOutcome::kWritten);
  EXPECT_EQ(contents, kTarget);
}

TEST(WritePatchedDataTest, APatchChangedBetweenThePassesIsNotWrittenOn) {
  CapturingEnv env;
  const std::string spread(3 * 8192, '.');
  struct Case {
    const char* name;
    size_t changedAt;  // a byte of the records, changed after the check
  };
  // Records of 10 bytes each: offset, length 1, one byte of each side.
  for (const Case& c : std::vector<Case>{{"first record", 9}, {"last record", 29}}) {
    SCOPED_TRACE(c.name);
    std::string contents = spread;
    MemoryFile file(contents);
    Records records({{0, ".", "X"}, {8192, ".", "Y"}, {16384, ".", "Z"}});
    StretchLedger ledger;
    ASSERT_EQ(checkTarget(file, records.get(), ledger), TargetState::kUnpatched);
    records.bytes()[c.changedAt] = '!';
    EXPECT_EQ(writePatchedData(env, file, records.get(), ledger), WriteOutcome::kTargetUnwritable);
    EXPECT_EQ(contents, spread);
  }
}

TEST(WritePatchedDataTest, TheSideALongRecordWritesMustBeTheOneChecked) {
  // The writing pass reads only the side it writes of a long record: the
  // stored patched half, or with reverse the stored original half. A change
  // there after the check is noticed in either direction.
  CapturingEnv env;
  const size_t length = (size_t{1} << 20) + 5;
  const std::string original(length, 'o');
  const std::string patched(length, 'p');
  const size_t halves = 8;  // where the stored original half starts
  struct Case {
    const char* name;
    bool reverse;
    size_t changedAt;  // in the records
  };
  for (const Case& c : std::vector<Case>{
           {"applying, the patched half", false, halves + length + length / 2},
           {"undoing, the original half", true, halves + length / 2},
       }) {
    SCOPED_TRACE(c.name);
    const std::string before = c.reverse ? patched : original;
    std::string contents = before;
    MemoryFile file(contents);
    Records records({{0, original, patched}}, c.reverse);
    StretchLedger ledger;
    ASSERT_EQ(checkTarget(file, records.get(), ledger), TargetState::kUnpatched);
    records.bytes()[c.changedAt] = '!';
    EXPECT_EQ(writePatchedData(env, file, records.get(), ledger), WriteOutcome::kTargetUnwritable);
    EXPECT_TRUE(contents == before);
    EXPECT_EQ(env.out, "");
  }
}

TEST(WritePatchedDataTest, AStopRequestPutsTheTargetBack) {
  /// Asks to stop once the pass has looked twice.
  class StoppingEnv : public CapturingEnv {
   public:
    int looks = 0;
    bool held = false;
    void holdStops(bool hold) override { held = hold; }
    bool stopRequested() override { return held && ++looks > 2; }
  } env;
  const std::string spread(3 * 8192, '.');
  std::string contents = spread;
  MemoryFile file(contents);
  Records records({{0, ".", "X"}, {8192, ".", "Y"}, {16384, ".", "Z"}});
  EXPECT_EQ(checkAndWrite(env, file, records), WriteOutcome::kTargetUnwritable);
  EXPECT_EQ(contents, spread);
  EXPECT_FALSE(env.held);
}

TEST(WritePatchedDataTest, AnythingThatEndsTheRunMidwayPutsTheTargetBack) {
  /// Runs out of memory while printing the block lines.
  class FailingConsoleEnv : public CapturingEnv {
   public:
    void writeConsole(platform::Stream stream, std::string_view text, bool flush) override {
      if (text.find("@ 00000002") != std::string_view::npos) throw std::bad_alloc();
      CapturingEnv::writeConsole(stream, text, flush);
    }
  } env;
  std::string contents = kTarget;
  CountingFile file(contents);
  Records records({{10, "abc", "ABC"}, {2, "2345", "WXY5"}, {4, "45", "Q5"}});
  StretchLedger ledger;
  ASSERT_EQ(checkTarget(file, records.get(), ledger), TargetState::kUnpatched);
  EXPECT_THROW(writePatchedData(env, file, records.get(), ledger), std::bad_alloc);
  EXPECT_EQ(contents, kTarget);
}

}  // namespace
}  // namespace varnel
