#include "apply/stretches.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/patch_bytes.h"
#include "support/test_env.h"

namespace varnel {
namespace {

using testing::MemoryFile;
using testing::patchRecord;
using testing::widePatchRecord;

/// What a reader delivered of one stretch.
struct Seen {
  uint64_t begin;
  uint64_t end;
  std::vector<uint32_t> offsets;  ///< Of the pieces, in order.
  bool operator==(const Seen&) const = default;
};

/// Every stretch that a recording reader delivers from `records`.
std::vector<Seen> stretchesOf(std::string records, StretchLedger& ledger, bool& failed) {
  MemoryFile file(records);
  StretchReader reader = StretchReader::recording(file, 0, records.size(), false, ledger);
  std::vector<Seen> seen;
  Stretch stretch;
  while (reader.next(stretch)) {
    Seen one{stretch.begin, stretch.end, {}};
    PieceCursor cursor(stretch);
    BlockPiece piece{};
    while (cursor.next(piece)) one.offsets.push_back(static_cast<uint32_t>(piece.position()));
    seen.push_back(one);
  }
  failed = reader.failed();
  return seen;
}

std::vector<Seen> stretchesOf(const std::string& records) {
  StretchLedger ledger;
  bool failed = false;
  return stretchesOf(records, ledger, failed);
}

TEST(StretchReaderTest, BlocksCloseTogetherShareAStretch) {
  struct Case {
    const char* name;
    std::string records;
    std::vector<Seen> stretches;
  };
  const std::string a = patchRecord(0, "a", "A");
  for (const Case& c : std::vector<Case>{
           {"close, ascending", a + patchRecord(100, "b", "B"), {{0, 101, {0, 100}}}},
           {"a gap of exactly the merge distance",
            a + patchRecord(1 + 4096, "b", "B"),
            {{0, 4098, {0, 4097}}}},
           {"a gap one byte wider",
            a + patchRecord(2 + 4096, "b", "B"),
            {{0, 1, {0}}, {4098, 4099, {4098}}}},
           {"descending", patchRecord(100, "b", "B") + a, {{100, 101, {100}}, {0, 1, {0}}}},
           {"overlapping",
            patchRecord(0, "ab", "AB") + patchRecord(1, "b", "X"),
            {{0, 2, {0}}, {1, 2, {1}}}},
           {"an empty block does not widen the stretch",
            a + patchRecord(0xFFFFFF00, "q", "q") + patchRecord(10, "c", "C"),
            {{0, 11, {0, 0xFFFFFF00, 10}}}},
           {"only empty blocks", patchRecord(7, "q", "q"), {{0, 0, {7}}}},
           {"trimmed before grouping: the equal tail does not count",
            patchRecord(0, std::string(1, 'a').append(5000, '='),
                        std::string(1, 'A').append(5000, '=')) +
                patchRecord(4097, "b", "B"),
            {{0, 4098, {0, 4097}}}},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stretchesOf(c.records), c.stretches);
  }
}

TEST(StretchReaderTest, AStretchSpansAtMostOneMebibyteOfTheTarget) {
  std::string records;
  for (uint32_t at = 0; at < (3u << 20); at += 1024) records += patchRecord(at, "a", "A");
  const std::vector<Seen> seen = stretchesOf(records);
  ASSERT_EQ(seen.size(), 3u);
  for (const Seen& one : seen) {
    EXPECT_LE(one.end - one.begin, uint64_t{1} << 20);
    EXPECT_EQ(one.offsets.size(), 1024u);
  }
}

TEST(StretchReaderTest, ALongRecordComesInPiecesTrimmedOfItsTail) {
  // Three MiB and a bit, whose sides agree over their last 10 bytes.
  const size_t length = (size_t{3} << 20) + 20;
  std::string original(length, 'o');
  std::string patched(length, 'p');
  for (size_t i = length - 10; i < length; ++i) patched[i] = 'o';
  const std::string records = patchRecord(100, original, patched) + patchRecord(0, "x", "X");
  StretchLedger ledger;
  bool failed = false;
  const std::vector<Seen> seen = stretchesOf(records, ledger, failed);
  EXPECT_FALSE(failed);
  const uint64_t trimmed = length - 10;
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0], (Seen{100, 100 + (1u << 20), {100}}));
  EXPECT_EQ(seen[3], (Seen{100 + (3u << 20), 100 + trimmed, {100 + (3u << 20)}}));
  EXPECT_EQ(seen[4], (Seen{0, 1, {0}}));
  EXPECT_EQ(ledger.longTrims, std::vector<uint64_t>{trimmed});
}

TEST(StretchReaderTest, ARecordHeadAcrossTheEndOfTheBufferIsReadWhole) {
  // Records with equal sides (empty blocks) share one stretch however many
  // there are. The first stretch takes exactly half of the 4 MiB buffer,
  // the second all of the other half but 4 bytes, so that the head of the
  // record after them lies across the end of the buffer.
  const std::string equal(4092, '=');
  std::string records;
  for (int i = 0; i < 256; ++i) records += patchRecord(64, equal, equal);  // 2 MiB
  for (int i = 0; i < 255; ++i) records += patchRecord(64, equal, equal);
  const std::string shorter(4090, '=');
  records += patchRecord(64, shorter, shorter);
  ASSERT_EQ(records.size(), (size_t{4} << 20) - 4);
  records += patchRecord(5000, "a", "A");
  StretchLedger ledger;
  bool failed = false;
  const std::vector<Seen> seen = stretchesOf(records, ledger, failed);
  EXPECT_FALSE(failed);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].offsets.size(), 256u);
  EXPECT_EQ(seen[1].offsets.size(), 256u);
  EXPECT_EQ(seen[2], (Seen{5000, 5001, {5000}}));
}

TEST(StretchReaderTest, AFileCutShortOfTheEndFailsEvenBetweenTwoRecords) {
  // The end comes from when the patch was checked whole; a file that ends
  // before it, wherever, has stopped delivering, also when what is left
  // ends with a whole record.
  const std::string first = patchRecord(0, "a", "A");
  const std::string records = first + patchRecord(10000, "b", "B") +
                              patchRecord(20000, std::string((size_t{1} << 20) + 5, 'o'),
                                          std::string((size_t{1} << 20) + 5, 'p'));
  for (const size_t cut :
       {first.size(), first.size() + 10, first.size() + 10 + 8, records.size() - 1}) {
    SCOPED_TRACE(cut);
    std::string held = records.substr(0, cut);
    MemoryFile file(held);
    StretchLedger ledger;
    StretchReader reader = StretchReader::recording(file, 0, records.size(), false, ledger);
    Stretch stretch;
    while (reader.next(stretch)) {
    }
    EXPECT_TRUE(reader.failed());
  }
}

TEST(StretchReaderTest, AVerifyingReaderNoticesAPatchThatChanged) {
  const std::string spread =
      patchRecord(0, "a", "A") + patchRecord(10000, "b", "B") + patchRecord(20000, "c", "C");
  struct Case {
    const char* name;
    std::string later;  ///< The records as a later pass finds them.
    size_t stretches;   ///< How many it reads before it notices.
  };
  std::string changedByte = spread;
  changedByte[19] = 'Z';  // the second record's original byte
  for (const Case& c : std::vector<Case>{
           {"unchanged", spread, 3},
           {"a byte changed", changedByte, 1},
           {"a record fewer", spread.substr(0, 20), 2},
           {"a record more", spread + patchRecord(30000, "d", "D"), 3},
       }) {
    SCOPED_TRACE(c.name);
    StretchLedger ledger;
    bool failed = false;
    stretchesOf(spread, ledger, failed);
    std::string later = c.later;
    MemoryFile file(later);
    StretchReader reader = StretchReader::verifying(file, 0, later.size(), false, ledger,
                                                    StretchReader::Sides::kPatched);
    Stretch stretch;
    size_t read = 0;
    while (reader.next(stretch)) ++read;
    EXPECT_EQ(read, c.stretches);
    EXPECT_EQ(reader.changed(), c.later != spread);
  }
}

/// The records of `layout`: a crowd of one-byte blocks ten bytes apart
/// (enough to be noted as one stretch), one block of three bytes whose last
/// byte is the same on both sides, a block far away, and a second crowd.
std::string crowdedRecords(PatchLayout layout) {
  auto record = [&](uint32_t offset, const std::string& original, const std::string& patched) {
    if (layout == PatchLayout::kNarrow) return patchRecord(offset, original, patched);
    return widePatchRecord(offset, original, patched);
  };
  std::string records;
  for (uint32_t i = 0; i < 100; ++i) records += record(10 * i, "a", "b");
  records += record(1000, "xyz", "XYz");
  records += record(100000, "c", "d");
  for (uint32_t i = 0; i < 100; ++i) records += record(200000 + 10 * i, "e", "f");
  return records;
}

/// A piece as a reader delivered it.
struct SeenPiece {
  uint64_t position;
  uint32_t count;
  std::string original;
  std::string patched;
  bool operator==(const SeenPiece&) const = default;
};

/// What `reader` delivers: each stretch's range and pieces, until it stops.
std::vector<std::pair<Seen, std::vector<SeenPiece>>> readAll(StretchReader& reader) {
  std::vector<std::pair<Seen, std::vector<SeenPiece>>> all;
  Stretch stretch;
  while (reader.next(stretch)) {
    std::pair<Seen, std::vector<SeenPiece>> one{{stretch.begin, stretch.end, {}}, {}};
    PieceCursor cursor(stretch);
    BlockPiece piece{};
    while (cursor.next(piece)) {
      one.first.offsets.push_back(static_cast<uint32_t>(piece.position()));
      auto side = [&](const uint8_t* bytes) {
        return bytes ? std::string(reinterpret_cast<const char*>(bytes), piece.count) : "-";
      };
      one.second.push_back(
          {piece.position(), piece.count, side(piece.original), side(piece.patched)});
    }
    all.push_back(one);
  }
  return all;
}

TEST(StretchReaderTest, ALaterReaderTakesANotedStretchAsTheFirstOneReadIt) {
  for (const PatchLayout layout : {PatchLayout::kNarrow, PatchLayout::kWide}) {
    for (const bool reverse : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << "wide " << (layout == PatchLayout::kWide) << " reverse " << reverse);
      std::string records = crowdedRecords(layout);
      MemoryFile file(records);
      StretchLedger ledger;
      StretchReader first =
          StretchReader::recording(file, 0, records.size(), reverse, ledger, layout);
      const auto recorded = readAll(first);
      // The two crowds are noted; the lone far block is not.
      ASSERT_EQ(recorded.size(), 3u);
      EXPECT_EQ(ledger.shortStretches.size(), 2u);
      EXPECT_EQ(recorded[0].first.end, 1002u);  // the three-byte block trimmed to two
      EXPECT_EQ(recorded[0].second.back(),
                (SeenPiece{1000, 2, reverse ? "XY" : "xy", reverse ? "xy" : "XY"}));
      StretchReader later = StretchReader::verifying(file, 0, records.size(), reverse, ledger,
                                                     StretchReader::Sides::kBoth, layout);
      EXPECT_EQ(readAll(later), recorded);
      EXPECT_FALSE(later.changed());
      EXPECT_FALSE(later.failed());
    }
  }
}

TEST(StretchReaderTest, ANotedStretchThatChangedIsNoticed) {
  for (const PatchLayout layout : {PatchLayout::kNarrow, PatchLayout::kWide}) {
    const std::string records = crowdedRecords(layout);
    const size_t head = RecordHead::encodedSize(layout);
    const size_t crowd = 100 * (head + 2);
    struct Case {
      const char* name;
      std::string later;
      size_t stretches;  ///< How many the later reader delivers before it stops.
      bool failed;
    };
    std::string patchedByte = records;
    patchedByte[50 * (head + 2) + head + 1] = 'z';  // inside the first crowd
    std::string tail = records;
    tail[crowd + head + 2] = 'q';  // the three-byte block keeps its last byte
    std::string secondCrowd = records;
    secondCrowd[secondCrowd.size() - 1] = 'g';
    for (const Case& c : std::vector<Case>{
             {"a byte of the first crowd", patchedByte, 0, false},
             {"a trimmed byte at the end of the first crowd", tail, 0, false},
             {"the last byte of the second crowd", secondCrowd, 2, false},
             {"cut inside the first crowd", records.substr(0, crowd / 2), 0, true},
         }) {
      SCOPED_TRACE(::testing::Message() << c.name << ", wide " << (layout == PatchLayout::kWide));
      std::string first = records;
      MemoryFile original(first);
      StretchLedger ledger;
      StretchReader recording =
          StretchReader::recording(original, 0, records.size(), false, ledger, layout);
      readAll(recording);
      std::string later = c.later;
      MemoryFile file(later);
      // The reader is told the size the patch had when it was opened.
      StretchReader reader = StretchReader::verifying(file, 0, records.size(), false, ledger,
                                                      StretchReader::Sides::kPatched, layout);
      EXPECT_EQ(readAll(reader).size(), c.stretches);
      EXPECT_EQ(reader.changed(), !c.failed);
      EXPECT_EQ(reader.failed(), c.failed);
    }
  }
}

}  // namespace
}  // namespace varnel
