#include "create/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "support/reference_blocks.h"
#include "support/test_env.h"

namespace varnel {
namespace {

using testing::MemoryFile;

using FoundBlock = std::tuple<uint32_t, std::string, std::string>;

/// The blocks and totals of one scan, in a form that compares and prints.
struct Found {
  std::vector<FoundBlock> blocks;
  uint64_t byteTotal = 0;
  uint64_t blockCount = 0;
  bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Found& found) {
  out << found.blockCount << " blocks, " << found.byteTotal << " bytes:";
  for (const auto& [offset, original, patched] : found.blocks) {
    out << " @" << offset << "+" << original.size();
  }
  return out;
}

Found describe(const BlockList& list, uint64_t byteTotal, uint64_t blockCount) {
  Found found{{}, byteTotal, blockCount};
  for (const Block& block : list) {
    found.blocks.emplace_back(block.offset, std::string(asChars(block.originalData)),
                              std::string(asChars(block.patchedData)));
  }
  return found;
}

/// The block rules applied one pair at a time, exactly as stated: the
/// yardstick for the collector.
Found referenceScan(const std::string& a, const std::string& b) {
  const testing::ReferenceScan scan = testing::referenceScan(a, b, kEqualRunThatEndsBlock);
  Found found{{}, scan.byteTotal, scan.blockCount};
  for (const testing::ReferenceBlock& block : scan.blocks) {
    found.blocks.emplace_back(block.offset, block.original, block.patched);
  }
  return found;
}

/// A sink that records exactly what it is given, without trimming, and
/// checks the order of the calls.
class RecordingSink final : public BlockSink {
 public:
  Found found;

  void openBlock(uint64_t offset) override {
    EXPECT_FALSE(open_) << "block opened inside a block";
    open_ = true;
    found.blocks.emplace_back(offset, "", "");
  }
  void addPairs(const uint8_t* original, const uint8_t* patched, size_t count) override {
    ASSERT_TRUE(open_) << "pairs outside a block";
    EXPECT_GT(count, 0u);
    std::get<1>(found.blocks.back()).append(reinterpret_cast<const char*>(original), count);
    std::get<2>(found.blocks.back()).append(reinterpret_cast<const char*>(patched), count);
  }
  void closeBlock() override {
    ASSERT_TRUE(open_) << "block closed twice";
    open_ = false;
    const auto& [offset, original, patched] = found.blocks.back();
    ASSERT_FALSE(original.empty()) << "empty block at " << offset;
    EXPECT_NE(original.back(), patched.back()) << "untrimmed block at " << offset;
  }
  bool open() const { return open_; }

 private:
  bool open_ = false;
};

/// The collector, fed in pieces of `piece` pairs (0: all at once).
Found collectorScan(const std::string& a, const std::string& b, size_t piece) {
  RecordingSink sink;
  BlockCollector collector(sink);
  const auto* x = reinterpret_cast<const uint8_t*>(a.data());
  const auto* y = reinterpret_cast<const uint8_t*>(b.data());
  size_t step = piece == 0 ? std::max<size_t>(a.size(), 1) : piece;
  for (size_t done = 0; done < a.size(); done += step) {
    collector.feed(x + done, y + done, std::min(step, a.size() - done));
  }
  collector.finish();
  EXPECT_FALSE(sink.open());
  sink.found.byteTotal = collector.byteTotal();
  sink.found.blockCount = collector.blockCount();
  return sink.found;
}

/// A pair of inputs: `original` and a copy with the given positions changed.
struct Input {
  std::string name;
  std::string original;
  std::string patched;
};

Input withChanges(std::string name, size_t size, const std::vector<size_t>& positions,
                  uint32_t seed = 1) {
  std::mt19937 random(seed);
  Input input{std::move(name), std::string(size, '\0'), {}};
  for (char& c : input.original) c = static_cast<char>(random());
  input.patched = input.original;
  for (size_t p : positions) input.patched[p] = static_cast<char>(input.original[p] ^ 0x5A);
  return input;
}

std::vector<Input> patternedInputs() {
  std::vector<Input> inputs;
  inputs.push_back({"empty", "", ""});
  inputs.push_back(withChanges("identical", 300, {}));
  inputs.push_back(withChanges("first byte", 100, {0}));
  inputs.push_back(withChanges("last byte", 100, {99}));
  inputs.push_back(withChanges("single byte file", 1, {0}));
  std::vector<size_t> every(257);
  for (size_t i = 0; i < every.size(); ++i) every[i] = i;
  inputs.push_back(withChanges("every byte", every.size(), every));
  std::vector<size_t> even;
  for (size_t i = 0; i < 258; i += 2) even.push_back(i);
  inputs.push_back(withChanges("every other byte", 258, even));
  inputs.push_back(withChanges("every other byte, odd end", 257, even));
  // Two changes with 0 to 20 equal bytes between them, at every alignment of
  // the first one within a word, with 0 to 9 equal bytes up to the end.
  for (size_t gap = 0; gap <= 20; ++gap) {
    for (size_t start = 0; start < 8; ++start) {
      for (size_t tail = 0; tail <= 9; ++tail) {
        size_t second = start + 1 + gap;
        inputs.push_back(withChanges("gap " + std::to_string(gap) + " start " +
                                         std::to_string(start) + " tail " + std::to_string(tail),
                                     second + 1 + tail, {start, second}));
      }
    }
  }
  // Runs of changes separated by exactly MERGE_GAP - 1 and MERGE_GAP bytes.
  std::vector<size_t> chained;
  std::vector<size_t> split;
  for (size_t p = 3; p < 400; p += kEqualRunThatEndsBlock) chained.push_back(p);
  for (size_t p = 3; p < 400; p += kEqualRunThatEndsBlock + 1) split.push_back(p);
  inputs.push_back(withChanges("chained by 7", 420, chained));
  inputs.push_back(withChanges("split by 8", 420, split));
  // Long equal stretches with changes around the wide compare's strides.
  for (size_t p : {size_t{4095}, size_t{4096}, size_t{4097}, size_t{8191}, size_t{12287}}) {
    inputs.push_back(withChanges("lone change at " + std::to_string(p), 12288, {p}));
    inputs.push_back(withChanges("change pair at " + std::to_string(p), 12300, {p - 9, p, p + 9}));
  }
  return inputs;
}

std::vector<Input> randomInputs() {
  std::vector<Input> inputs;
  std::mt19937 random(20240601);
  const double densities[] = {0.0005, 0.01, 0.1, 0.3, 0.5, 0.8, 0.95, 1.0};
  for (int round = 0; round < 12; ++round) {
    for (double density : densities) {
      size_t size = random() % 20000;
      std::bernoulli_distribution changed(density);
      std::vector<size_t> positions;
      for (size_t p = 0; p < size; ++p) {
        if (changed(random)) positions.push_back(p);
      }
      inputs.push_back(
          withChanges("random " + std::to_string(density) + " #" + std::to_string(round), size,
                      positions, static_cast<uint32_t>(random())));
    }
  }
  // Clusters: runs of 1 to 32 changes separated by 1 to 16 equal bytes, with
  // long equal stretches between the clusters.
  for (int round = 0; round < 8; ++round) {
    std::vector<size_t> positions;
    size_t p = random() % 50;
    const size_t size = 60000;
    while (p < size) {
      for (int cluster = static_cast<int>(random() % 6); cluster >= 0 && p < size; --cluster) {
        for (size_t run = 1 + random() % 32; run > 0 && p < size; --run) positions.push_back(p++);
        p += 1 + random() % 16;
      }
      p += random() % 9000;
    }
    inputs.push_back(withChanges("clustered #" + std::to_string(round), size, positions,
                                 static_cast<uint32_t>(random())));
  }
  return inputs;
}

TEST(BlockCollectorTest, MatchesThePairwiseRulesForAnyPieceSize) {
  std::vector<Input> inputs = patternedInputs();
  for (Input& input : randomInputs()) inputs.push_back(std::move(input));
  for (const Input& input : inputs) {
    const Found expected = referenceScan(input.original, input.patched);
    for (size_t piece : {size_t{0}, size_t{1}, size_t{3}, size_t{7}, size_t{8}, size_t{9},
                         size_t{13}, size_t{16}, size_t{17}, size_t{4095}, size_t{4097}}) {
      ASSERT_EQ(collectorScan(input.original, input.patched, piece), expected)
          << input.name << ", pieces of " << piece;
    }
  }
}

struct GroupingCase {
  std::string name;
  size_t size;
  std::vector<size_t> changed;
  std::vector<std::pair<uint32_t, size_t>> blocks;  // offset, length
  uint64_t byteTotal;
};

TEST(BlockCollectorTest, GroupsChangesAsDocumented) {
  // These hold for the pairwise yardstick as much as for the collector, so
  // the yardstick itself is checked against the rules' consequences.
  const std::vector<GroupingCase> cases = {
      {"7 equal bytes between", 30, {5, 13}, {{5, 9}}, 9},
      {"8 equal bytes between", 30, {5, 14}, {{5, 1}, {14, 1}}, 2},
      {"first byte", 20, {0}, {{0, 1}}, 1},
      {"last byte", 20, {19}, {{19, 1}}, 1},
      {"3 equal bytes up to the end", 20, {16}, {{16, 1}}, 1},
      {"every byte",
       20,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19},
       {{0, 20}},
       20},
      {"even positions of 16", 16, {0, 2, 4, 6, 8, 10, 12, 14}, {{0, 15}}, 15},
  };
  for (const GroupingCase& c : cases) {
    Input input = withChanges(c.name, c.size, c.changed);
    for (const Found& found : {referenceScan(input.original, input.patched),
                               collectorScan(input.original, input.patched, 0)}) {
      std::vector<std::pair<uint32_t, size_t>> blocks;
      for (const auto& [offset, original, patched] : found.blocks) {
        blocks.emplace_back(offset, original.size());
        EXPECT_EQ(original, input.original.substr(offset, original.size())) << c.name;
        EXPECT_EQ(patched, input.patched.substr(offset, patched.size())) << c.name;
      }
      EXPECT_EQ(blocks, c.blocks) << c.name;
      EXPECT_EQ(found.byteTotal, c.byteTotal) << c.name;
      EXPECT_EQ(found.blockCount, c.blocks.size()) << c.name;
    }
  }
}

TEST(ScanFilesTest, ReadsBothFilesInChunksToTheGivenSize) {
  for (const Input& input : randomInputs()) {
    if (input.original.size() > 3000) continue;
    const Found expected = referenceScan(input.original, input.patched);
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{64}, size_t{1000}, kScanChunkSize}) {
      std::string a = input.original;
      std::string b = input.patched;
      MemoryFile original(a);
      MemoryFile patched(b);
      BlockList list;
      BlockListSink sink(list);
      BlockCollector collector(sink);
      std::vector<uint64_t> reports;
      EXPECT_EQ(scanFiles(original, patched, a.size(), collector, chunk,
                          [&](uint64_t done) { reports.push_back(done); }),
                ScanEnd::kComplete);
      ASSERT_EQ(describe(list, collector.byteTotal(), collector.blockCount()), expected)
          << input.name << ", chunks of " << chunk;
      EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
      EXPECT_EQ(reports.empty() ? 0 : reports.back(), a.size());
      EXPECT_EQ(original.tell(), a.size());
    }
  }
}

TEST(ScanFilesTest, FindsALoneChangeAtEveryPlaceInAStrideAndAcrossChunkBorders) {
  // The equal stretch before a change is searched word by word for its first
  // 64 bytes, then in strides of 4096; every byte of a stride, the first
  // and the last included, must be looked at, wherever the stretch begins
  // (the start of the file, the end of a block, the start of a chunk).
  constexpr size_t kStride = 4096;
  struct Case {
    const char* name;
    size_t size;
    std::vector<size_t> before;  // changes ahead of the swept one
    size_t from;                 // the swept change's first and last place
    size_t to;
    size_t chunk;
  };
  for (const Case& c : std::vector<Case>{
           {"stretch from the start of the file",
            2 * kStride + 256,
            {},
            0,
            kStride + 192,
            kScanChunkSize},
           {"stretch after a block", 2 * kStride + 256, {0}, 9, kStride + 200, kScanChunkSize},
           {"stretch after a block far into the file",
            3 * kStride,
            {1000},
            1009,
            1009 + kStride + 80,
            kScanChunkSize},
           {"chunks of a stride", 3 * kStride, {}, kStride - 80, 2 * kStride + 80, kStride},
           {"chunks of 5000", 3 * 5000, {}, 5000 - 80, 2 * 5000 + 80, 5000},
       }) {
    SCOPED_TRACE(c.name);
    Input base = withChanges(c.name, c.size, c.before);
    for (size_t p = c.from; p <= c.to; ++p) {
      std::string a = base.original;
      std::string b = base.patched;
      b[p] = static_cast<char>(a[p] ^ 0x21);
      const Found expected = referenceScan(a, b);
      MemoryFile original(a);
      MemoryFile patched(b);
      BlockList list;
      BlockListSink sink(list);
      BlockCollector collector(sink);
      ASSERT_EQ(scanFiles(original, patched, a.size(), collector, c.chunk), ScanEnd::kComplete);
      ASSERT_EQ(describe(list, collector.byteTotal(), collector.blockCount()), expected)
          << "lone change at " << p;
    }
  }
}

TEST(ScanFilesTest, AShortReadEndsTheScanAndFinishesTheOpenBlock) {
  // The patched file holds fewer bytes than the size it was measured with:
  // the pairs after its end are never compared.
  std::string a = "0123456789abcdefghij";
  std::string b = "0123X56789abcdeYgh";
  for (size_t chunk : {size_t{1}, size_t{4}, size_t{64}}) {
    std::string x = a;
    std::string y = b;
    MemoryFile original(x);
    MemoryFile patched(y);
    BlockList list;
    BlockListSink sink(list);
    BlockCollector collector(sink);
    EXPECT_EQ(scanFiles(original, patched, a.size(), collector, chunk), ScanEnd::kPatchedShort);
    Found expected = referenceScan(a.substr(0, b.size()), b);
    EXPECT_EQ(describe(list, collector.byteTotal(), collector.blockCount()), expected) << chunk;
    ASSERT_EQ(expected.blocks.size(), 2u);
  }
}

}  // namespace
}  // namespace varnel
