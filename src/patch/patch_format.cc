#include "patch/patch_format.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/coding.h"
#include "base/failure.h"
#include "patch/digest_record.h"

namespace varnel {
namespace {

/// The most bytes read at once while the record lengths are walked: small
/// enough that the heads are still in the processor's cache when they are
/// looked at, right after the read copied them.
constexpr size_t kWalkBuffer = size_t{256} << 10;

/// Appends the length of `text` as a 32-bit integer, then its bytes.
void appendCountedString(std::string& out, std::string_view text) {
  uint8_t length[4];
  encodeFixed32(length, static_cast<uint32_t>(text.size()));
  out.append(reinterpret_cast<const char*>(length), sizeof length);
  out.append(text);
}

/// Writes one block record in `layout`: offset, length, original bytes,
/// patched bytes.
BufferedWriter& writeBlock(BufferedWriter& out, const Block& block, PatchLayout layout) {
  uint8_t head[RecordHead::kWideEncodedSize];
  RecordHead{block.offset, block.length()}.encodeTo(head, layout);
  out.put(head, RecordHead::encodedSize(layout));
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

/// Reads a 64-bit integer into `value`, like `readFixed32`.
BufferedReader& readFixed64(BufferedReader& in, uint64_t& value) {
  uint8_t encoded[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  in.get(encoded, sizeof encoded);
  value = decodeFixed64(encoded);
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
  const bool wide = layout == PatchLayout::kWide;
  out.append(wide ? kWidePatchMagic : kPatchMagic);
  appendCountedString(out, targetName);
  uint8_t size[8];
  if (wide) {
    encodeFixed64(size, targetSize);
  } else {
    encodeFixed32(size, static_cast<uint32_t>(targetSize));
  }
  out.append(reinterpret_cast<const char*>(size), wide ? 8 : 4);
  appendCountedString(out, message);
}

HeaderRead PatchHeader::decodeFrom(BufferedReader& in) {
  uint8_t magic[6];
  const size_t got = in.get(magic, sizeof magic);
  const bool isPatch = isPatchMagic(magic, got);
  layout = isPatch && std::memcmp(magic, kWidePatchMagic.data(), got) == 0 ? PatchLayout::kWide
                                                                           : PatchLayout::kNarrow;
  if (isPatch) {
    readCountedString(in, targetName);
    if (layout == PatchLayout::kWide) {
      readFixed64(in, targetSize);
    } else {
      uint32_t size = 0;
      readFixed32(in, size);
      targetSize = size;
    }
    readCountedString(in, message);
  }
  if (in.failed()) return HeaderRead::kUnreadable;
  return isPatch && !in.ended() ? HeaderRead::kWhole : HeaderRead::kNotAPatch;
}

PatchHeader readHeaderOrFail(BufferedReader& in) {
  PatchHeader header;
  switch (header.decodeFrom(in)) {
    case HeaderRead::kWhole:
      break;
    case HeaderRead::kUnreadable:
      failWith(failures::kPatchUnreadable);
    case HeaderRead::kNotAPatch:
      failWith(failures::kNotAPatch);
  }
  return header;
}

uint64_t PatchHeader::encodedSize() const {
  const uint64_t sizeField = layout == PatchLayout::kWide ? 8 : 4;
  return kPatchMagic.size() + 4 + uint64_t{targetName.size()} + sizeField + 4 +
         uint64_t{message.size()};
}

bool isPatchMagic(const uint8_t* bytes, size_t count) {
  return count == kPatchMagic.size() && (std::memcmp(bytes, kPatchMagic.data(), count) == 0 ||
                                         std::memcmp(bytes, kWidePatchMagic.data(), count) == 0);
}

BufferedWriter& writePatch(BufferedWriter& out, const PatchHeader& header, const BlockList& blocks,
                           const FileDigests* digests) {
  std::string encoded;
  header.encodeTo(encoded);
  out.put(encoded.data(), encoded.size());
  if (digests != nullptr) {
    uint8_t record[kWideDigestRecordSize];
    encodeDigestRecord(*digests, record, header.layout);
    out.put(record, digestRecordSize(header.layout));
  }
  for (const Block& block : blocks) writeBlock(out, block, header.layout);
  return out;
}

namespace {

/// `recordsEndExactly` for the records of `layout`, fixed at compile time
/// so that the walk over millions of tiny records carries no test of it.
template <PatchLayout layout>
bool recordsEndExactlyIn(platform::File& patch, uint64_t begin, uint64_t end, bool& failed) {
  constexpr size_t headSize = RecordHead::encodedSize(layout);
  failed = false;
  uint64_t position = begin;
  // Short records are walked through a buffer; long ones are skipped.
  const size_t capacity = static_cast<size_t>(std::min<uint64_t>(kWalkBuffer, end - begin));
  auto buffer = std::make_unique<uint8_t[]>(capacity);
  uint64_t bufferAt = begin;
  size_t buffered = 0;
  while (position < end) {
    if (end - position < headSize) return false;
    if (position < bufferAt || position + headSize > bufferAt + buffered) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(capacity, end - position));
      const int64_t got = patch.readAt(position, buffer.get(), want);
      if (got < 0 || static_cast<size_t>(got) < want) {
        failed = true;
        return false;
      }
      bufferAt = position;
      buffered = want;
    }
    // Every head that the buffer holds whole is walked before it is read
    // on; the buffer never reaches past `end`.
    // Counted from the buffer's start, so that the walk carries one number
    // from record to record.
    const uint8_t* const data = buffer.get();
    const uint64_t toEnd = end - bufferAt;
    uint64_t at = position - bufferAt;
    do {
      const uint64_t recordSize = RecordHead::decodeFrom(data + at, layout).recordSize(layout);
      if (recordSize > toEnd - at) return false;
      at += recordSize;
    } while (at + headSize <= buffered);
    position = bufferAt + at;
  }
  return true;
}

}  // namespace

bool recordsEndExactly(platform::File& patch, uint64_t begin, uint64_t end, bool& failed,
                       PatchLayout layout) {
  return layout == PatchLayout::kWide
             ? recordsEndExactlyIn<PatchLayout::kWide>(patch, begin, end, failed)
             : recordsEndExactlyIn<PatchLayout::kNarrow>(patch, begin, end, failed);
}

}  // namespace varnel
