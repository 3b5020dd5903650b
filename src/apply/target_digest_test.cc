#include "apply/target_digest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apply/target_digest_workers.h"
#include "base/digest.h"
#include "platform/worker.h"
#include "support/memory_file.h"
#include "support/patch_bytes.h"
#include "support/test_env.h"

namespace varnel {
namespace {

using testing::MemoryData;
using testing::MemoryFile;
using testing::patchRecord;

const uint8_t* bytesOf(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

Digest128 digestOfText(const std::string& text) {
  return digestOf(text.data(), text.size());
}

/// A target of `size` bytes whose contents were cut to `kept` after it was
/// opened: the bytes counted in its size never arrive.
struct CutTarget {
  CutTarget(const std::string& contents, uint64_t kept)
      : data(std::make_shared<MemoryData>(contents, 0, contents.size())), file(data) {
    data->resize(kept);
  }
  std::shared_ptr<MemoryData> data;
  MemoryFile file;
};

TEST(TargetDigestTest, TheFileAsItIsIsDigestedWholeOrNotAtAll) {
  // Larger than one read of the target, so that it is read in pieces.
  const std::string contents = testing::patternedBytes((size_t{1} << 20) + 7, 3, 1, 251);
  std::string copy = contents;
  MemoryFile whole(copy);
  EXPECT_EQ(digestAsIs(whole, contents.size()), digestOfText(contents));
  std::string empty;
  MemoryFile none(empty);
  EXPECT_EQ(digestAsIs(none, 0), digestOfText(""));
  CutTarget cut(contents, contents.size() - 1);
  EXPECT_EQ(digestAsIs(cut.file, contents.size()), std::nullopt);
}

TEST(TargetDigestTest, InOrderRangesGiveTheFileAsEachSideMakesIt) {
  // "0123456789" with ranges 2..4 and 6..9 laid over with each side.
  std::string contents = "0123456789";
  MemoryFile target(contents);
  InOrderDigests digests(target, contents.size(), true);
  ASSERT_TRUE(digests.follows(2));
  digests.addAsIs(2, bytesOf(contents) + 2, 2);
  digests.addSides(bytesOf("ab"), bytesOf("AB"), 2);
  ASSERT_TRUE(digests.follows(6));
  digests.addAsIs(6, bytesOf(contents) + 6, 3);
  digests.addSides(bytesOf("cde"), bytesOf("CDE"), 3);
  const std::optional<TargetDigests> found = digests.finish();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->from, digestOfText("01ab45cde9"));
  EXPECT_EQ(found->to, digestOfText("01AB45CDE9"));
  EXPECT_EQ(found->asIs, digestOfText(contents));

  // Without the file as it is, only the sides are digested.
  InOrderDigests sidesOnly(target, contents.size(), false);
  const std::optional<TargetDigests> plain = sidesOnly.finish();
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->from, digestOfText(contents));
  EXPECT_EQ(plain->asIs, std::nullopt);
}

TEST(TargetDigestTest, ARangeOutOfOrderOrAnUnreadableGapGivesNoDigests) {
  std::string contents = "0123456789";
  MemoryFile target(contents);
  InOrderDigests backwards(target, contents.size(), false);
  ASSERT_TRUE(backwards.follows(6));
  backwards.addAsIs(6, bytesOf(contents) + 6, 2);
  backwards.addSides(bytesOf("ab"), bytesOf("AB"), 2);
  EXPECT_FALSE(backwards.follows(2));
  EXPECT_TRUE(backwards.outOfOrder());
  EXPECT_EQ(backwards.finish(), std::nullopt);

  // The bytes after the last range stop arriving.
  CutTarget cut(contents, 5);
  InOrderDigests gap(cut.file, contents.size(), true);
  EXPECT_FALSE(gap.outOfOrder());
  EXPECT_EQ(gap.finish(), std::nullopt);
}

TEST(TargetDigestTest, WindowByWindowLaysLaterBlocksOverEarlierOnes) {
  // Blocks stored out of file order, the last one over part of the first:
  // the to side is what the writing pass leaves, later records on top.
  std::string contents = "0123456789";
  std::string records =
      patchRecord(6, "678", "xyz") + patchRecord(1, "12", "ab") + patchRecord(7, "7", "Q");
  MemoryFile patch(records);
  const PatchRecords in{patch, 0, records.size(), false};
  StretchLedger ledger;
  StretchReader reader =
      StretchReader::recording(patch, in.begin, in.end, in.reverse, ledger, in.layout);
  Stretch stretch;
  while (reader.next(stretch)) {
  }
  ASSERT_FALSE(reader.failed());

  MemoryFile target(contents);
  bool patchFailed = true;
  const std::optional<TargetDigests> found =
      digestsWindowByWindow(target, contents.size(), in, ledger, true, patchFailed);
  EXPECT_FALSE(patchFailed);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->from, digestOfText(contents));
  EXPECT_EQ(found->to, digestOfText("0ab345xQz9"));
  EXPECT_EQ(found->asIs, digestOfText(contents));

  // A patch changed since the checking pass read it proves nothing.
  records[records.size() - 1] = 'R';
  EXPECT_EQ(digestsWindowByWindow(target, contents.size(), in, ledger, false, patchFailed),
            std::nullopt);
  EXPECT_TRUE(patchFailed);
}

/// Starts the digests' workers with a thread each, or ones that run each
/// task inside the hand-over.
class WorkerEnv : public testing::CapturingEnv {
 public:
  explicit WorkerEnv(bool threaded) : threaded_(threaded) {}
  std::unique_ptr<platform::Worker> startWorker() override {
    return threaded_ ? platform::startThreadWorker() : platform::makeInlineWorker();
  }

 private:
  bool threaded_;
};

/// A block's range as the checking pass hands it over: where it starts and
/// how long it is; the sides are made from the target's bytes there.
struct Range {
  uint64_t begin;
  size_t count;
};

/// The in-order digests of `target` with `ranges` laid over it, each side a
/// byte-wise change of the bytes it holds, taken through `env` (on the
/// caller's thread when null).
std::optional<TargetDigests> takenInOrder(platform::File& target, const std::string& contents,
                                          const std::vector<Range>& ranges, platform::Env* env) {
  InOrderDigests digests(target, contents.size(), true, env);
  for (const Range& range : ranges) {
    if (!digests.follows(range.begin)) return std::nullopt;
    std::string held = contents.substr(range.begin, range.count);
    std::string fromSide = held;
    std::string toSide = held;
    for (char& c : fromSide) c = static_cast<char>(c ^ 0x5a);
    for (char& c : toSide) c = static_cast<char>(c + 1);
    digests.addAsIs(range.begin, bytesOf(held), held.size());
    // The pass reuses its buffers for the next range at once.
    digests.addSides(bytesOf(fromSide), bytesOf(toSide), held.size());
    held.assign(held.size(), '!');
    fromSide.assign(fromSide.size(), '!');
    toSide.assign(toSide.size(), '!');
  }
  return digests.finish();
}

/// What each side makes of `contents` with `ranges` laid over it, as
/// `takenInOrder` lays them.
TargetDigests expectedOf(const std::string& contents, const std::vector<Range>& ranges) {
  std::string from = contents;
  std::string to = contents;
  for (const Range& range : ranges) {
    for (size_t i = range.begin; i < range.begin + range.count; ++i) {
      from[i] = static_cast<char>(contents[i] ^ 0x5a);
      to[i] = static_cast<char>(contents[i] + 1);
    }
  }
  return {digestOfText(from), digestOfText(to), digestOfText(contents)};
}

TEST(TargetDigestTest, DigestsOnWorkersEqualThoseOnTheCallersThread) {
  constexpr size_t kBuffer = TargetDigestWorkers::kBufferBytes;
  constexpr size_t kArena = TargetDigestWorkers::kArenaBytes;
  const std::string large = testing::patternedBytes(3 * kBuffer + 1000, 7, 5, 253);
  const std::string small = testing::patternedBytes(5000, 3, 1, 251);
  // Blocks copied beside the buffers, enough of them to fill an arena.
  std::vector<Range> copied;
  for (uint64_t at = 1; copied.size() < 12; at += 2 * TargetDigestWorkers::kCopiedBelow) {
    copied.push_back({at, TargetDigestWorkers::kCopiedBelow - 1});
  }
  std::vector<Range> many;
  for (uint64_t at = 3; at + 20 < large.size(); at += 4099) {
    many.push_back({at, static_cast<size_t>(1 + at % 17)});
  }
  struct Case {
    const char* name;
    const std::string& contents;
    std::vector<Range> ranges;
  };
  const Case cases[] = {
      {"no block", large, {}},
      {"blocks at the start and the end", large, {{0, 10}, {large.size() - 9, 9}}},
      {"blocks that meet a buffer's edges",
       large,
       {{kBuffer - 100, 100}, {kBuffer, 50}, {2 * kBuffer - 1, 2}}},
      {"empty blocks", large, {{0, 0}, {kBuffer, 0}, {kBuffer + 5, 3}, {large.size(), 0}}},
      {"blocks that fill an arena", large, copied},
      {"blocks taken in on the caller's thread",
       large,
       {{100, kArena + 4321}, {kBuffer + 3, TargetDigestWorkers::kCopiedBelow}, {2 * kBuffer, 5}}},
      {"many small blocks", large, many},
      {"a file shorter than a buffer", small, {{0, 1}, {17, 40}, {4990, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Range>& ranges = c.ranges;
    std::string copy = c.contents;
    MemoryFile target(copy);
    const TargetDigests expected = expectedOf(c.contents, ranges);
    const std::optional<TargetDigests> inline_ = takenInOrder(target, c.contents, ranges, nullptr);
    ASSERT_TRUE(inline_);
    EXPECT_EQ(inline_->from, expected.from);
    EXPECT_EQ(inline_->to, expected.to);
    EXPECT_EQ(inline_->asIs, expected.asIs);
    for (bool threaded : {true, false}) {
      SCOPED_TRACE(threaded ? "threads" : "inline workers");
      WorkerEnv env(threaded);
      const std::optional<TargetDigests> found = takenInOrder(target, c.contents, ranges, &env);
      ASSERT_TRUE(found);
      EXPECT_EQ(found->from, expected.from);
      EXPECT_EQ(found->to, expected.to);
      EXPECT_EQ(found->asIs, expected.asIs);
    }
  }
}

TEST(TargetDigestTest, DigestsOnWorkersOfATargetThatStopsArrivingAreNone) {
  constexpr size_t kBuffer = TargetDigestWorkers::kBufferBytes;
  const std::string contents = testing::patternedBytes(3 * kBuffer, 5, 2, 241);
  const std::vector<Range> ranges = {{10, 5}, {kBuffer + 7, 9}};
  // Cut in the gap before the second range, past the first buffer, and in
  // the gap after the last.
  for (uint64_t kept : {uint64_t{kBuffer + 3}, uint64_t{2 * kBuffer + 11}}) {
    SCOPED_TRACE(kept);
    CutTarget cut(contents, kept);
    WorkerEnv env(true);
    EXPECT_EQ(takenInOrder(cut.file, contents, ranges, &env), std::nullopt);
  }
}

}  // namespace
}  // namespace varnel
