#include "create/split_scan.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "create/patch_stream.h"
#include "create/scan.h"
#include "platform/worker.h"
#include "support/test_env.h"

namespace varnel {
namespace {

using testing::MemoryFile;

/// Two inputs of equal size.
struct Pair {
  std::string name;
  std::string original;
  std::string patched;
};

/// Random bytes, and a copy changed by `change(i)` at every position for
/// which it is true.
template <typename Changed>
Pair pairOf(std::string name, size_t size, uint32_t seed, Changed changed) {
  std::mt19937 random(seed);
  Pair pair{std::move(name), std::string(size, '\0'), {}};
  for (char& c : pair.original) c = static_cast<char>(random());
  pair.patched = pair.original;
  for (size_t i = 0; i < size; ++i) {
    if (changed(i, random)) pair.patched[i] = static_cast<char>(pair.original[i] ^ 0x5a);
  }
  return pair;
}

/// Inputs whose blocks meet the batch edges and the cuts between ranges in
/// every way: quiet points everywhere, nowhere, and just so.
std::vector<Pair> pairs() {
  constexpr size_t kSize = 900 * 1024 + 77;
  return {
      pairOf("one in ten", kSize, 1, [](size_t i, auto&) { return i % 10 == 0; }),
      // One changed pair, then exactly the equal run that ends a block.
      pairOf("blocks eight apart", kSize, 2, [](size_t i, auto&) { return i % 9 == 4; }),
      // Seven equal pairs never end a block: one block through the file.
      pairOf("blocks seven apart", kSize, 3, [](size_t i, auto&) { return i % 8 == 0; }),
      pairOf("every byte", kSize, 4, [](size_t, auto&) { return true; }),
      pairOf("random half", kSize, 5, [](size_t, auto& random) { return random() % 2 == 0; }),
      pairOf("sparse", kSize, 6, [](size_t, auto& random) { return random() % 5000 == 0; }),
      // Dense stretches of 100 KiB every 300 KiB, scattered ones between:
      // long blocks across batch edges and cuts, and long records.
      pairOf("dense stretches", kSize, 7,
             [](size_t i, auto& random) {
               return i % (300 * 1024) < 100 * 1024 || random() % 13 == 0;
             }),
      pairOf("identical", kSize, 8, [](size_t, auto&) { return false; }),
  };
}

/// What a scan gave: the patch's bytes, its totals and how it ended.
struct Scanned {
  std::string patch;
  uint64_t byteTotal = 0;
  uint64_t blockCount = 0;
  ScanEnd end = ScanEnd::kComplete;
  bool operator==(const Scanned&) const = default;
};

/// Scans `pair` into a patch stream with a buffer of `buffer` bytes, on one
/// thread without `start`, else split over three helpers that it starts,
/// in batches of `batch`; the patched file offers only its first
/// `patchedBytes`.
Scanned scan(const Pair& pair, const HelperStart* start, size_t batch, size_t chunk, size_t buffer,
             size_t patchedBytes = SIZE_MAX) {
  std::string a = pair.original;
  std::string b = pair.patched.substr(0, patchedBytes);
  std::string again = b;
  Scanned scanned;
  MemoryFile original(a);
  MemoryFile patched(b);
  MemoryFile patchedSource(again);
  MemoryFile out(scanned.patch);
  PatchStream stream(out, patchedSource, buffer);
  stream.writeHeader({"in.bin", static_cast<uint32_t>(a.size()), ""});
  BlockCollector collector(stream);
  scanned.end = start == nullptr ? scanFiles(original, patched, a.size(), collector, chunk)
                                 : scanFilesSplit(original, patched, a.size(), collector, 3, *start,
                                                  batch, chunk);
  EXPECT_TRUE(stream.finish());
  EXPECT_FALSE(stream.sourceFailed());
  scanned.byteTotal = collector.byteTotal();
  scanned.blockCount = collector.blockCount();
  return scanned;
}

const HelperStart kThreads = startScanHelper;
const HelperStart kInline = [] { return platform::makeInlineWorker(); };
const HelperStart kNone = [] { return std::unique_ptr<platform::Worker>(); };

TEST(SplitScanTest, WritesThePatchAScanOnOneThreadWrites) {
  // Helpers on threads of their own, helpers that run each range as it is
  // handed over, and none at all.
  for (const Pair& pair : pairs()) {
    for (size_t buffer : {size_t{4096}, kStreamBufferSize}) {
      const Scanned expected = scan(pair, nullptr, 0, kScanChunkSize, buffer);
      for (const auto& [start, kind] :
           {std::pair{&kThreads, "threads"}, {&kInline, "inline"}, {&kNone, "none"}}) {
        for (size_t batch : {size_t{128 << 10}, size_t{200 << 10} + 5, kScanBatchSize}) {
          for (size_t chunk : {size_t{4096} - 1, kScanChunkSize}) {
            ASSERT_EQ(scan(pair, start, batch, chunk, buffer), expected)
                << pair.name << ", helpers: " << kind << ", batches of " << batch << ", chunks of "
                << chunk << ", buffer of " << buffer;
          }
        }
      }
    }
  }
}

TEST(SplitScanTest, AFileThatComesShortEndsTheScanAsOnOneThread) {
  for (const Pair& pair : pairs()) {
    for (size_t delivered :
         {size_t{0}, size_t{100}, size_t{300 << 10} + 3, pair.patched.size() - 1}) {
      const Scanned expected = scan(pair, nullptr, 0, kScanChunkSize, kStreamBufferSize, delivered);
      ASSERT_EQ(expected.end, ScanEnd::kPatchedShort);
      ASSERT_EQ(scan(pair, &kThreads, 128 << 10, kScanChunkSize, kStreamBufferSize, delivered),
                expected)
          << pair.name << ", " << delivered << " bytes delivered";
    }
  }
}

}  // namespace
}  // namespace varnel
