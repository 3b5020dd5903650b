#include "patch/patch_format.h"

#include <cstring>

#include "base/coding.h"

namespace varnel {
namespace {

/// Writes the length of `text` as a 32-bit integer, then its bytes.
BufferedWriter& writeCountedString(BufferedWriter& out, std::string_view text) {
  writeFixed32(out, static_cast<uint32_t>(text.size()));
  return out.put(text.data(), text.size());
}

/// Writes one block record: offset, length, original bytes, patched bytes.
BufferedWriter& writeBlock(BufferedWriter& out, const Block& block) {
  writeFixed32(out, block.offset);
  writeFixed32(out, static_cast<uint32_t>(block.length()));
  out.put(block.originalData.data(), block.length());
  return out.put(block.patchedData.data(), block.length());
}

/// Reads a 32-bit integer into `value`; the bytes missing at the end of
/// the file count as zero.
BufferedReader& readFixed32(BufferedReader& in, uint32_t& value) {
  uint8_t encoded[4] = {0, 0, 0, 0};
  in.get(encoded, sizeof encoded);
  value = decodeFixed32(encoded);
  return in;
}

/// Reads a counted string. A length larger than the rest of the file is not
/// allocated: the string is left empty and the reader ends.
BufferedReader& readCountedString(BufferedReader& in, std::string& text) {
  uint32_t length = 0;
  readFixed32(in, length);
  text.clear();
  if (in.ended()) return in;
  if (length > in.remaining()) {
    in.markEnded();
    return in;
  }
  text.resize(length);
  in.get(text.data(), length);
  return in;
}

/// Reads one block record and appends it, trimmed, to `blocks`; false, with
/// nothing appended, when the record is cut short. A length whose two arrays
/// would not fit in the rest of the file is not allocated: the reader ends.
bool readBlock(BufferedReader& in, BlockList& blocks) {
  uint32_t offset = 0;
  uint32_t length = 0;
  readFixed32(in, offset);
  readFixed32(in, length);
  if (in.ended()) return false;
  if (2 * static_cast<uint64_t>(length) > in.remaining()) {
    in.markEnded();
    return false;
  }
  blocks.openBlock(offset);
  auto [original, patched] = blocks.growBlock(length);
  in.get(original, length);
  in.get(patched, length);
  if (in.ended()) {
    blocks.abandonBlock();
    return false;
  }
  blocks.closeBlock();
  return true;
}

}  // namespace

bool isPatchMagic(const uint8_t* bytes, size_t count) {
  return count == kPatchMagic.size() && std::memcmp(bytes, kPatchMagic.data(), count) == 0;
}

BufferedWriter& writePatch(BufferedWriter& out, const PatchHeader& header,
                           const BlockList& blocks) {
  out.put(kPatchMagic.data(), kPatchMagic.size());
  writeCountedString(out, header.targetName);
  writeFixed32(out, header.targetSize);
  writeCountedString(out, header.message);
  for (const Block& block : blocks) writeBlock(out, block);
  return out;
}

bool checkMagic(BufferedReader& in) {
  uint8_t bytes[6];
  size_t got = in.get(bytes, sizeof bytes);
  return isPatchMagic(bytes, got);
}

bool readHeader(BufferedReader& in, PatchHeader& header) {
  readCountedString(in, header.targetName);
  readFixed32(in, header.targetSize);
  readCountedString(in, header.message);
  return !in.ended();
}

void readBlocks(BufferedReader& in, BlockList& blocks) {
  while (readBlock(in, blocks)) {
  }
}

}  // namespace varnel
