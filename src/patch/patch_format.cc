#include "patch/patch_format.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/coding.h"
#include "patch/digest_record.h"

namespace varnel {
namespace {

/// The most bytes read at once while the record lengths are walked.
constexpr size_t kWalkBuffer = size_t{4} << 20;

/// Appends the length of `text` as a 32-bit integer, then its bytes.
void appendCountedString(std::string& out, std::string_view text) {
  uint8_t length[4];
  encodeFixed32(length, static_cast<uint32_t>(text.size()));
  out.append(reinterpret_cast<const char*>(length), sizeof length);
  out.append(text);
}

/// Writes one block record: offset, length, original bytes, patched bytes.
BufferedWriter& writeBlock(BufferedWriter& out, const Block& block) {
  uint8_t head[RecordHead::kEncodedSize];
  RecordHead{block.offset, static_cast<uint32_t>(block.length())}.encodeTo(head);
  out.put(head, sizeof head);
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

}  // namespace

void PatchHeader::encodeTo(std::string& out) const {
  out.append(kPatchMagic);
  appendCountedString(out, targetName);
  uint8_t size[4];
  encodeFixed32(size, targetSize);
  out.append(reinterpret_cast<const char*>(size), sizeof size);
  appendCountedString(out, message);
}

uint64_t PatchHeader::encodedSize() const {
  return kPatchMagic.size() + 4 + uint64_t{targetName.size()} + 4 + 4 + uint64_t{message.size()};
}

bool isPatchMagic(const uint8_t* bytes, size_t count) {
  return count == kPatchMagic.size() && std::memcmp(bytes, kPatchMagic.data(), count) == 0;
}

BufferedWriter& writePatch(BufferedWriter& out, const PatchHeader& header, const BlockList& blocks,
                           const FileDigests* digests) {
  std::string encoded;
  header.encodeTo(encoded);
  out.put(encoded.data(), encoded.size());
  if (digests != nullptr) {
    uint8_t record[kDigestRecordSize];
    encodeDigestRecord(*digests, record);
    out.put(record, sizeof record);
  }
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

bool recordsEndExactly(platform::File& patch, uint64_t begin, uint64_t end, bool& failed) {
  failed = false;
  uint64_t position = begin;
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
    const uint64_t recordSize =
        RecordHead::decodeFrom(buffer.get() + (position - bufferAt)).recordSize();
    if (recordSize > end - position) return false;
    position += recordSize;
  }
  return true;
}

}  // namespace varnel
