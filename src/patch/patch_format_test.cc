#include "patch/patch_format.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/patch_bytes.h"
#include "support/read_blocks.h"
#include "support/test_env.h"

namespace varnel {
namespace {
using testing::le32;
using testing::patchHeader;
using testing::patchRecord;

using testing::MemoryFile;

// A patch for a 16-byte a.bin with one block at offset 4: 10 20 -> 11 21.
const std::string kWorkedExample(
    "PATCH1"
    "\x05\x00\x00\x00"
    "a.bin"
    "\x10\x00\x00\x00"
    "\x00\x00\x00\x00"
    "\x04\x00\x00\x00"
    "\x02\x00\x00\x00"
    "\x10\x20\x11\x21",
    35);

// The same block in a patch for a target of 4 GiB + 16 bytes, at 4 GiB + 4:
// the wide layout, whose size, offset and length take eight bytes each.
const std::string kWideExample(
    "PATCH8"
    "\x05\x00\x00\x00"
    "a.bin"
    "\x10\x00\x00\x00\x01\x00\x00\x00"
    "\x00\x00\x00\x00"
    "\x04\x00\x00\x00\x01\x00\x00\x00"
    "\x02\x00\x00\x00\x00\x00\x00\x00"
    "\x10\x20\x11\x21",
    47);

struct ReadBack {
  HeaderRead read = HeaderRead::kNotAPatch;
  bool headerComplete = false;
  PatchHeader header;
  std::vector<std::pair<uint64_t, std::string>> blocks;  // offset, original + "/" + patched
};

ReadBack readAll(std::string contents) {
  MemoryFile file(contents);
  BufferedReader in(file);
  ReadBack result;
  result.read = result.header.decodeFrom(in);
  result.headerComplete = result.read == HeaderRead::kWhole;
  if (!result.headerComplete) return result;
  BlockList blocks;
  testing::readBlocks(in, blocks, result.header.layout);
  for (const Block& block : blocks) {
    result.blocks.emplace_back(block.offset, std::string(asChars(block.originalData)) + "/" +
                                                 std::string(asChars(block.patchedData)));
  }
  return result;
}

TEST(PatchFormatTest, WritesTheWorkedExampleByteForByte) {
  BlockList blocks;
  blocks.append(4, std::string_view("\x10\x20", 2), std::string_view("\x11\x21", 2));

  std::string contents;
  MemoryFile file(contents);
  BufferedWriter out(file);
  writePatch(out, {"a.bin", 16, ""}, blocks);
  ASSERT_TRUE(out.flush());
  EXPECT_EQ(contents, kWorkedExample);

  ReadBack back = readAll(contents);
  EXPECT_TRUE(back.headerComplete);
  EXPECT_EQ(back.header.targetName, "a.bin");
  EXPECT_EQ(back.header.targetSize, 16u);
  EXPECT_EQ(back.header.message, "");
  ASSERT_EQ(back.blocks.size(), 1u);
  EXPECT_EQ(back.blocks[0].first, 4u);
  EXPECT_EQ(back.blocks[0].second, "\x10\x20/\x11\x21");
}

TEST(PatchFormatTest, WritesAndReadsTheWideLayoutOnlyForTargetsOf4GiBAndMore) {
  EXPECT_EQ(layoutForSize(0xFFFFFFFFu), PatchLayout::kNarrow);
  EXPECT_EQ(layoutForSize(uint64_t{1} << 32), PatchLayout::kWide);

  BlockList blocks;
  const uint64_t size = (uint64_t{1} << 32) + 16;
  blocks.append(size - 12, std::string_view("\x10\x20", 2), std::string_view("\x11\x21", 2));
  std::string contents;
  MemoryFile file(contents);
  BufferedWriter out(file);
  writePatch(out, {"a.bin", size, "", layoutForSize(size)}, blocks);
  ASSERT_TRUE(out.flush());
  EXPECT_EQ(contents, kWideExample);

  ReadBack back = readAll(contents);
  EXPECT_TRUE(back.headerComplete);
  EXPECT_EQ(back.header.layout, PatchLayout::kWide);
  EXPECT_EQ(back.header.targetSize, size);
  const std::vector<std::pair<uint64_t, std::string>> expected = {{size - 12, "\x10\x20/\x11\x21"}};
  EXPECT_EQ(back.blocks, expected);
  MemoryFile records(contents);
  bool failed = true;
  EXPECT_TRUE(recordsEndExactly(records, recordsBegin(back.header), contents.size(), failed,
                                PatchLayout::kWide));
  // Read as the narrow layout, the same records do not end with the file.
  EXPECT_FALSE(recordsEndExactly(records, recordsBegin(back.header), contents.size(), failed));
}

TEST(PatchFormatTest, AReaderOfTheNarrowLayoutAloneRefusesTheWideOne) {
  // Builds that know only "PATCH1" compare the first six bytes with it and
  // nothing else: the wide magic differs in its last byte, so such a build
  // stops at the magic, before it opens any target.
  EXPECT_EQ(kWidePatchMagic.size(), kPatchMagic.size());
  EXPECT_NE(kWideExample.substr(0, kPatchMagic.size()), kPatchMagic);
  EXPECT_EQ(kWideExample.substr(0, kPatchMagic.size() - 1), kPatchMagic.substr(0, 5));
}

TEST(PatchFormatTest, MagicMustBeExact) {
  // The fields after each magic are whole, so only the magic decides.
  const std::string fields = patchHeader("t", 1, "m").substr(kPatchMagic.size());
  for (const std::string& magic :
       {std::string(""), std::string("PATCH"), std::string("patch1"), std::string("PATCH2"),
        std::string("patch8"), "PATC" + std::string(1, '\0') + "1"}) {
    EXPECT_FALSE(isPatchMagic(reinterpret_cast<const uint8_t*>(magic.data()), magic.size()))
        << magic;
    EXPECT_EQ(readAll(magic + fields).read, HeaderRead::kNotAPatch) << magic;
  }
  const ReadBack narrow = readAll("PATCH1" + fields);
  EXPECT_EQ(narrow.read, HeaderRead::kWhole);
  EXPECT_EQ(narrow.header.layout, PatchLayout::kNarrow);
  EXPECT_EQ(narrow.header.message, "m");
  // The wide magic is taken, and with it the 64-bit size that follows.
  const ReadBack wide = readAll("PATCH8" + le32(1) + "t" + le32(1) + le32(0) + le32(1) + "m");
  EXPECT_EQ(wide.read, HeaderRead::kWhole);
  EXPECT_EQ(wide.header.layout, PatchLayout::kWide);
  EXPECT_EQ(wide.header.targetSize, 1u);
  EXPECT_EQ(wide.header.message, "m");
}

TEST(PatchFormatTest, DecodingReadsWhatEncodingWrote) {
  for (const PatchHeader& header :
       {PatchHeader{"a.bin", 16, "hi", PatchLayout::kNarrow},
        PatchHeader{"big.bin", (uint64_t{1} << 32) + 5, "", PatchLayout::kWide}}) {
    std::string contents;
    header.encodeTo(contents);
    EXPECT_EQ(contents.size(), header.encodedSize());
    MemoryFile file(contents);
    BufferedReader in(file);
    PatchHeader read;
    ASSERT_EQ(read.decodeFrom(in), HeaderRead::kWhole) << header.targetName;
    EXPECT_EQ(read.targetName, header.targetName);
    EXPECT_EQ(read.targetSize, header.targetSize);
    EXPECT_EQ(read.message, header.message);
    EXPECT_EQ(read.layout, header.layout);
  }
}

TEST(PatchFormatTest, AHeaderThatStopsArrivingIsUnreadable) {
  // The file was opened at its full size and then lost its end: the bytes
  // counted in the size never arrive, in the magic or in the fields.
  const std::string whole = patchHeader("name", 7, "msg");
  for (size_t kept : {size_t{3}, size_t{12}}) {
    auto data = std::make_shared<testing::MemoryData>(whole, 0, whole.size());
    MemoryFile file(data);
    data->resize(kept);
    BufferedReader in(file);
    PatchHeader read;
    EXPECT_EQ(read.decodeFrom(in), HeaderRead::kUnreadable) << kept;
  }
}

TEST(PatchFormatTest, ReadsBlocksInStoredOrderAndTrimsThem) {
  const std::string contents = patchHeader("t", 100, "hello\0world") +
                               patchRecord(50, "abZZ", "cdZZ") + patchRecord(10, "q", "q") +
                               patchRecord(10, "xyz", "xYz") + patchRecord(60, "", "");
  ReadBack back = readAll(contents);
  EXPECT_EQ(back.header.message, std::string("hello\0world", 11).substr(0, 5));
  const std::vector<std::pair<uint64_t, std::string>> expected = {
      {50, "ab/cd"}, {10, "/"}, {10, "xy/xY"}, {60, "/"}};
  EXPECT_EQ(back.blocks, expected);
}

TEST(PatchFormatTest, MessageKeepsEveryByte) {
  const std::string message("line\r\n\0\xff", 8);
  ReadBack back = readAll(patchHeader("t", 1, message));
  EXPECT_TRUE(back.headerComplete);
  EXPECT_EQ(back.header.message, message);
  EXPECT_TRUE(back.blocks.empty());  // ends right after the message: no blocks
}

TEST(PatchFormatTest, ACutLastRecordIsDropped) {
  const std::string whole =
      patchHeader("t", 100, "") + patchRecord(1, "a", "b") + patchRecord(2, "cd", "ef");
  const size_t lastStart = whole.size() - (8 + 4);
  // Cut inside the offset, the length, the original bytes and the patched bytes.
  for (size_t cut : {lastStart + 1, lastStart + 5, lastStart + 9, lastStart + 11}) {
    ReadBack back = readAll(whole.substr(0, cut));
    const std::vector<std::pair<uint64_t, std::string>> expected = {{1, "a/b"}};
    EXPECT_EQ(back.blocks, expected) << cut;
  }
  // One to seven stray bytes after the last record are ignored.
  for (size_t stray = 1; stray <= 7; ++stray) {
    ReadBack back = readAll(whole + std::string(stray, '\x01'));
    EXPECT_EQ(back.blocks.size(), 2u) << stray;
  }
}

TEST(PatchFormatTest, LengthBeyondTheFileIsNeverAllocated) {
  // A record claiming 4 GiB - 1 bytes is dropped like a cut record.
  const std::string contents =
      patchHeader("t", 100, "") + patchRecord(1, "a", "b") + le32(9) + le32(0xFFFFFFFFu) + "xy";
  ReadBack back = readAll(contents);
  const std::vector<std::pair<uint64_t, std::string>> expected = {{1, "a/b"}};
  EXPECT_EQ(back.blocks, expected);
  // An absurd message length makes the header incomplete.
  EXPECT_FALSE(
      readAll("PATCH1" + le32(1) + "t" + le32(5) + le32(0x7FFFFFFFu) + "msg").headerComplete);
}

TEST(PatchFormatTest, AHeaderCutAnywhereIsIncomplete) {
  const std::string whole = patchHeader("name", 7, "msg");
  for (size_t cut = 6; cut < whole.size(); ++cut) {
    EXPECT_FALSE(readAll(whole.substr(0, cut)).headerComplete) << cut;
  }
  EXPECT_TRUE(readAll(whole).headerComplete);
}

TEST(PatchFormatTest, FailedWritesAreReported) {
  std::string contents;
  MemoryFile file(contents, 10);
  BufferedWriter out(file);
  writePatch(out, {"a.bin", 16, ""}, BlockList());
  EXPECT_FALSE(out.flush());
}

TEST(RecordsEndExactlyTest, OnlyWholeRecordsUpToTheEnd) {
  const std::string two = patchRecord(0, "ab", "AB") + patchRecord(9, "c", "C");
  struct Case {
    const char* name;
    std::string records;
    bool whole;
  };
  for (const Case& c : std::vector<Case>{
           {"no record", "", true},
           {"two whole records", two, true},
           {"an empty record", patchRecord(5, "", ""), true},
           {"cut in the offset", two + "\x01\x02", false},
           {"cut in the length", two + le32(0) + "\x01", false},
           {"cut in the original side", two + le32(0) + le32(4) + "ab", false},
           {"cut in the patched side", two + le32(0) + le32(2) + "abA", false},
           {"seven stray bytes", two + "1234567", false},
           {"a length past the end", le32(0) + le32(0xFFFFFFFF) + "abcdef", false},
       }) {
    SCOPED_TRACE(c.name);
    std::string records = c.records;
    MemoryFile file(records);
    bool failed = true;
    EXPECT_EQ(recordsEndExactly(file, 0, records.size(), failed), c.whole);
    EXPECT_FALSE(failed);
  }
}

}  // namespace
}  // namespace varnel
