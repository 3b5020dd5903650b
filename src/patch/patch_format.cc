#include "patch/patch_format.h"

#include <algorithm>
#include <cstring>

#include "patch/coding.h"

namespace varnel {
namespace {

constexpr size_t kBufferSize = 64 * 1024;

}  // namespace

PatchWriter::PatchWriter(platform::File& file)
    : file_(file), buffer_(std::make_unique<uint8_t[]>(kBufferSize)) {}

PatchWriter& PatchWriter::put(const void* data, size_t count) {
  // An empty array may have no storage at all; memcpy must not see its null.
  if (count == 0) return *this;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (count <= kBufferSize - used_) {
    std::memcpy(buffer_.get() + used_, bytes, count);
    used_ += count;
    return *this;
  }
  flush();
  if (count >= kBufferSize) {
    if (ok_ && !file_.write(bytes, count)) ok_ = false;
  } else {
    std::memcpy(buffer_.get(), bytes, count);
    used_ = count;
  }
  return *this;
}

bool PatchWriter::flush() {
  if (used_ > 0) {
    if (ok_ && !file_.write(buffer_.get(), used_)) ok_ = false;
    used_ = 0;
  }
  return ok_;
}

PatchReader::PatchReader(platform::File& file)
    : file_(file),
      buffer_(std::make_unique<uint8_t[]>(kBufferSize)),
      remaining_(file.size() > file.tell() ? file.size() - file.tell() : 0) {}

size_t PatchReader::get(void* out, size_t count) {
  // Once ended, nothing more is read: bytes left unread after a length that
  // overran the file are not a failure to deliver.
  if (ended_) return 0;
  auto* bytes = static_cast<uint8_t*>(out);
  size_t done = 0;
  while (done < count && !ended_) {
    if (begin_ == end_) {
      if (count - done >= kBufferSize) {
        // Large arrays go straight to their destination.
        size_t wanted = count - done;
        int64_t got = file_.read(bytes + done, wanted);
        size_t delivered = got > 0 ? static_cast<size_t>(got) : 0;
        done += delivered;
        if (delivered < wanted) ended_ = true;
        break;
      }
      int64_t got = file_.read(buffer_.get(), kBufferSize);
      if (got <= 0) {
        ended_ = true;
        break;
      }
      begin_ = 0;
      end_ = static_cast<size_t>(got);
    }
    size_t take = std::min(count - done, end_ - begin_);
    std::memcpy(bytes + done, buffer_.get() + begin_, take);
    begin_ += take;
    done += take;
  }
  if (done < count) {
    ended_ = true;
    if (done < remaining_) failed_ = true;
  }
  remaining_ -= std::min<uint64_t>(remaining_, done);
  return done;
}

bool isPatchMagic(const uint8_t* bytes, size_t count) {
  return count == kPatchMagic.size() && std::memcmp(bytes, kPatchMagic.data(), count) == 0;
}

PatchWriter& writeFixed32(PatchWriter& out, uint32_t value) {
  uint8_t encoded[4];
  encodeFixed32(encoded, value);
  return out.put(encoded, sizeof encoded);
}

PatchWriter& writeCountedString(PatchWriter& out, std::string_view text) {
  writeFixed32(out, static_cast<uint32_t>(text.size()));
  return out.put(text.data(), text.size());
}

PatchWriter& writeBlock(PatchWriter& out, const Block& block) {
  writeFixed32(out, block.offset);
  writeFixed32(out, static_cast<uint32_t>(block.length()));
  out.put(block.originalData.data(), block.length());
  return out.put(block.patchedData.data(), block.length());
}

PatchWriter& writePatch(PatchWriter& out, const PatchHeader& header, const BlockList& blocks) {
  out.put(kPatchMagic.data(), kPatchMagic.size());
  writeCountedString(out, header.targetName);
  writeFixed32(out, header.targetSize);
  writeCountedString(out, header.message);
  for (const Block& block : blocks) writeBlock(out, block);
  return out;
}

bool checkMagic(PatchReader& in) {
  uint8_t bytes[6];
  size_t got = in.get(bytes, sizeof bytes);
  return isPatchMagic(bytes, got);
}

PatchReader& readFixed32(PatchReader& in, uint32_t& value) {
  uint8_t encoded[4] = {0, 0, 0, 0};
  in.get(encoded, sizeof encoded);
  value = decodeFixed32(encoded);
  return in;
}

PatchReader& readCountedString(PatchReader& in, std::string& text) {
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

bool readBlock(PatchReader& in, BlockList& blocks) {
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

bool readHeader(PatchReader& in, PatchHeader& header) {
  readCountedString(in, header.targetName);
  readFixed32(in, header.targetSize);
  readCountedString(in, header.message);
  return !in.ended();
}

void readBlocks(PatchReader& in, BlockList& blocks) {
  while (readBlock(in, blocks)) {
  }
}

}  // namespace varnel
