// Fuzz target: reading a patch file from arbitrary bytes.
//
// The input is the whole patch file. The reader the tool applies with (the
// header, the check that the records end with the file, the stretch reader
// over the records) must agree with a plain field-by-field reading on the
// magic, on whether the header is complete, on every header field, on
// whether the records are whole and on every block, must not allocate more
// than the file could justify, and writing back what it read must give the
// canonical bytes of the same patch.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "apply/stretches.h"
#include "patch/patch_format.h"
#include "support/allocation_watch.h"
#include "support/check.h"
#include "support/memory_file.h"
#include "support/reference_patch.h"

namespace varnel::fuzz {
namespace {

using testing::MemoryData;
using testing::MemoryFile;

/// Reads the records from `begin` to `end` of `file` as applying does, one
/// stretch at a time, each block put together from its pieces; false when
/// the reader stopped before the end.
bool readRecords(MemoryFile& file, uint64_t begin, uint64_t end, PatchLayout layout,
                 std::vector<testing::ReferenceBlock>& blocks) {
  StretchLedger ledger;
  StretchReader reader = StretchReader::recording(file, begin, end, false, ledger, layout);
  Stretch stretch;
  bool inBlock = false;
  while (reader.next(stretch)) {
    PieceCursor cursor(stretch);
    BlockPiece piece;
    while (cursor.next(piece)) {
      if (!inBlock) blocks.push_back({piece.blockOffset, {}, {}});
      testing::ReferenceBlock& block = blocks.back();
      block.original.append(reinterpret_cast<const char*>(piece.original), piece.count);
      block.patched.append(reinterpret_cast<const char*>(piece.patched), piece.count);
      inBlock = !piece.endsBlock;
    }
  }
  return !reader.failed() && !inBlock;
}

void readPatch(std::string_view input) {
  const ReferencePatch expected = parseReferencePatch(input);

  auto data = std::make_shared<MemoryData>(std::string(input), 0, input.size());
  MemoryFile file(data);
  PatchHeader header;
  std::vector<testing::ReferenceBlock> read;
  HeaderRead headerRead = HeaderRead::kNotAPatch;
  bool complete = false;
  bool whole = false;
  {
    AllocationWatch watch(allocationLimitFor(input.size()));
    BufferedReader in(file);
    headerRead = header.decodeFrom(in);
    complete = headerRead == HeaderRead::kWhole;
    if (complete) {
      bool unreadable = false;
      whole =
          recordsEndExactly(file, recordsBegin(header), input.size(), unreadable, header.layout);
      FUZZ_CHECK(!unreadable, "records of a file in memory are readable");
    }
    if (whole) {
      FUZZ_CHECK(readRecords(file, recordsBegin(header), input.size(), header.layout, read),
                 "whole records read to their end");
    }
  }
  FUZZ_CHECK(headerRead != HeaderRead::kUnreadable, "a file in memory is readable");
  FUZZ_CHECK(complete == expected.headerComplete, "header completeness");
  if (!complete) return;
  FUZZ_CHECK(header.layout == (expected.wide ? PatchLayout::kWide : PatchLayout::kNarrow),
             "layout from the magic");
  FUZZ_CHECK(header.targetName == expected.targetName, "target name");
  FUZZ_CHECK(header.targetSize == expected.targetSize, "target size");
  FUZZ_CHECK(header.message == expected.message, "message");
  FUZZ_CHECK(whole == expected.recordsWhole, "records whole");
  // A patch whose records do not end with the file is refused before any
  // block is read.
  if (!whole) return;
  FUZZ_CHECK(read == expected.blocks, "blocks");

  BlockList blocks;
  for (const testing::ReferenceBlock& block : read) {
    blocks.append(block.offset, block.original, block.patched);
  }

  auto written = std::make_shared<MemoryData>(std::string(), 0, 0);
  MemoryFile out(written);
  BufferedWriter writer(out);
  writePatch(writer, header, blocks);
  FUZZ_CHECK(writer.flush(), "writing the patch back");
  const std::string canonical = serializeReferencePatch(expected);
  FUZZ_CHECK(
      written->length() == canonical.size() && written->bytes(0, canonical.size()) == canonical,
      "patch written back");
}

}  // namespace
}  // namespace varnel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varnel::fuzz::readPatch({reinterpret_cast<const char*>(data), size});
  return 0;
}
