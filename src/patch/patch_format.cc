#include "patch/patch_format.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/coding.h"

namespace varnel {
namespace {

/// The most bytes read at once while the record lengths are walked.
constexpr size_t kWalkBuffer = size_t{4} << 20;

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

uint64_t recordsBegin(const PatchHeader& header) {
  return kPatchMagic.size() + 4 + uint64_t{header.targetName.size()} + 4 + 4 +
         uint64_t{header.message.size()};
}

bool recordsEndExactly(platform::File& patch, uint64_t begin, uint64_t end, bool& failed) {
  failed = false;
  uint64_t position = begin;
  uint8_t header[kRecordHeaderSize];
  // Short records are walked through a buffer; long ones are skipped.
  const size_t capacity = static_cast<size_t>(std::min<uint64_t>(kWalkBuffer, end - begin));
  auto buffer = std::make_unique<uint8_t[]>(capacity);
  uint64_t bufferAt = begin;
  size_t buffered = 0;
  while (position < end) {
    if (end - position < kRecordHeaderSize) return false;
    if (position < bufferAt || position + kRecordHeaderSize > bufferAt + buffered) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(capacity, end - position));
      const int64_t got = patch.readAt(position, buffer.get(), want);
      if (got < 0 || static_cast<size_t>(got) < want) {
        failed = true;
        return false;
      }
      bufferAt = position;
      buffered = want;
    }
    std::memcpy(header, buffer.get() + (position - bufferAt), kRecordHeaderSize);
    const uint64_t recordSize = kRecordHeaderSize + 2 * uint64_t{decodeFixed32(header + 4)};
    if (recordSize > end - position) return false;
    position += recordSize;
  }
  return true;
}

}  // namespace varnel
