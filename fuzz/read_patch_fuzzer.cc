// Fuzz target: reading a patch file from arbitrary bytes.
//
// The input is the whole patch file. The tool's reader must agree with a
// plain field-by-field reading on the magic, on whether the header is
// complete, on every header field and on every block (cut and oversized
// records included), must not allocate more than the file could justify,
// and writing back what it read must give the canonical bytes of the same
// patch.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "patch/patch_format.h"
#include "support/allocation_watch.h"
#include "support/check.h"
#include "support/memory_files.h"
#include "support/reference_patch.h"

namespace varnel::fuzz {
namespace {

/// Whether the tool's blocks are the reference blocks, in the same order.
bool sameBlocks(const BlockList& blocks, const std::vector<testing::ReferenceBlock>& expected) {
  if (blocks.size() != expected.size()) return false;
  size_t index = 0;
  for (const Block& block : blocks) {
    const testing::ReferenceBlock& want = expected[index++];
    if (block.offset != want.offset || block.length() != want.original.size() ||
        asChars(block.originalData) != want.original ||
        asChars(block.patchedData) != want.patched) {
      return false;
    }
  }
  return true;
}

void readPatch(std::string_view input) {
  const ReferencePatch expected = parseReferencePatch(input);

  auto data = std::make_shared<SparseData>(std::string(input), 0, input.size());
  MemoryHandle file(data);
  PatchHeader header;
  BlockList blocks;
  bool magic = false;
  bool complete = false;
  {
    AllocationWatch watch(allocationLimitFor(input.size()));
    BufferedReader in(file);
    magic = checkMagic(in);
    if (magic) complete = readHeader(in, header);
    if (complete) readBlocks(in, blocks);
  }
  FUZZ_CHECK(magic == expected.magic, "magic check");
  FUZZ_CHECK(complete == expected.headerComplete, "header completeness");
  if (!complete) return;
  FUZZ_CHECK(header.targetName == expected.targetName, "target name");
  FUZZ_CHECK(header.targetSize == expected.targetSize, "target size");
  FUZZ_CHECK(header.message == expected.message, "message");
  FUZZ_CHECK(sameBlocks(blocks, expected.blocks), "blocks");

  auto written = std::make_shared<SparseData>(std::string(), 0, 0);
  MemoryHandle out(written);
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
