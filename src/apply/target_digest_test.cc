#include "apply/target_digest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/digest.h"
#include "support/memory_file.h"
#include "support/patch_bytes.h"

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

}  // namespace
}  // namespace varnel
