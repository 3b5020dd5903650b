// Fuzz target: the fast comparison scan against the plain pairwise rules.
//
// Input: one byte choosing the sizes of the pieces fed to the collector, one
// byte choosing the chunk size of the file scan, then 2n bytes: the original
// bytes a, then n bytes d; the patched bytes are a XOR d, so that zero bytes
// of d are equal pairs. (A last odd byte is ignored.) Both the collector fed
// piece by piece and the scan over two in-memory files must find exactly the
// blocks, the byte total and the block count of the pairwise rules, and the
// patch stream fed by such a scan, with a buffer small enough for long
// records, must write exactly the patch of those blocks.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "create/patch_stream.h"
#include "create/scan.h"
#include "support/allocation_watch.h"
#include "support/check.h"
#include "support/memory_file.h"
#include "support/patch_bytes.h"
#include "support/reference_blocks.h"

namespace varnel::fuzz {
namespace {

using testing::MemoryData;
using testing::MemoryFile;

testing::ReferenceScan describe(const BlockList& blocks, const BlockCollector& collector) {
  testing::ReferenceScan found;
  for (const Block& block : blocks) {
    found.blocks.push_back({block.offset, std::string(asChars(block.originalData)),
                            std::string(asChars(block.patchedData))});
  }
  found.byteTotal = collector.byteTotal();
  found.blockCount = collector.blockCount();
  return found;
}

/// The pieces for the collector: all at once for 0, otherwise sizes that
/// cycle through 1 to `choice` and so cross every word boundary.
size_t pieceSize(uint8_t choice, size_t index) {
  return choice == 0 ? SIZE_MAX : 1 + index % choice;
}

/// The chunk size of the file scan: the tool's own for 0, otherwise 1 to 255.
size_t chunkSize(uint8_t choice) {
  return choice == 0 ? kScanChunkSize : choice;
}

void scanInput(std::string_view input) {
  if (input.size() < 2) return;
  const auto pieceChoice = static_cast<uint8_t>(input[0]);
  const auto chunkChoice = static_cast<uint8_t>(input[1]);
  input.remove_prefix(2);
  const size_t n = input.size() / 2;
  const std::string original(input.substr(0, n));
  std::string patched(original);
  for (size_t i = 0; i < n; ++i) patched[i] = static_cast<char>(patched[i] ^ input[n + i]);

  const testing::ReferenceScan expected =
      testing::referenceScan(original, patched, kEqualRunThatEndsBlock);
  AllocationWatch watch(allocationLimitFor(input.size()));

  {
    BlockList blocks;
    BlockListSink sink(blocks);
    BlockCollector collector(sink);
    const auto* a = reinterpret_cast<const uint8_t*>(original.data());
    const auto* b = reinterpret_cast<const uint8_t*>(patched.data());
    for (size_t done = 0, index = 0; done < n; ++index) {
      const size_t piece = std::min(pieceSize(pieceChoice, index), n - done);
      collector.feed(a + done, b + done, piece);
      done += piece;
    }
    collector.finish();
    FUZZ_CHECK(describe(blocks, collector) == expected, "collector fed in pieces");
  }
  {
    MemoryFile originalFile(std::make_shared<MemoryData>(original, 0, n));
    MemoryFile patchedFile(std::make_shared<MemoryData>(patched, 0, n));
    BlockList blocks;
    BlockListSink sink(blocks);
    BlockCollector collector(sink);
    uint64_t reported = 0;
    bool ascending = true;
    scanFiles(originalFile, patchedFile, n, collector, chunkSize(chunkChoice), [&](uint64_t done) {
      ascending = ascending && done > reported;
      reported = done;
    });
    FUZZ_CHECK(describe(blocks, collector) == expected, "file scan");
    FUZZ_CHECK(ascending && reported == n, "progress reports");
  }
  {
    MemoryFile originalFile(std::make_shared<MemoryData>(original, 0, n));
    MemoryFile patchedFile(std::make_shared<MemoryData>(patched, 0, n));
    MemoryFile patchedAgain(std::make_shared<MemoryData>(patched, 0, n));
    auto written = std::make_shared<MemoryData>(std::string(), 0, 0);
    MemoryFile out(written);
    PatchStream stream(out, patchedAgain, 32 + 4 * size_t{pieceChoice});
    stream.writeHeader({"t", static_cast<uint32_t>(n), ""});
    BlockCollector collector(stream);
    scanFiles(originalFile, patchedFile, n, collector, chunkSize(chunkChoice));
    FUZZ_CHECK(stream.finish() && !stream.sourceFailed(), "stream writes");
    std::string patch = testing::patchHeader("t", static_cast<uint32_t>(n));
    for (const testing::ReferenceBlock& block : expected.blocks) {
      patch += testing::patchRecord(block.offset, block.original, block.patched);
    }
    FUZZ_CHECK(written->length() == patch.size() && written->bytes(0, patch.size()) == patch,
               "streamed patch");
  }
}

}  // namespace
}  // namespace varnel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varnel::fuzz::scanInput({reinterpret_cast<const char*>(data), size});
  return 0;
}
