#include "create/patch_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/small_copy.h"

namespace varnel {

PatchStream::PatchStream(platform::File& out, platform::File& patchedSource, size_t bufferSize)
    : out_(out),
      source_(patchedSource),
      capacity_(std::max<size_t>(bufferSize, 4 * RecordHead::kWideEncodedSize)),
      buffer_(std::make_unique<uint8_t[]>(capacity_)),
      staged_(std::make_unique<uint8_t[]>(capacity_ / 2)) {}

void PatchStream::writeHeader(const PatchHeader& header) {
  std::string encoded;
  header.encodeTo(encoded);
  layout_ = header.layout;
  recordHead_ = RecordHead::encodedSize(layout_);
  put(encoded.data(), encoded.size());
}

void PatchStream::encodeHead(uint8_t* out, uint64_t offset, uint64_t length) const {
  RecordHead{offset, length}.encodeTo(out, layout_);
}

void PatchStream::reserveDigestRecord() {
  // Placeholder bytes; they never reach a finished patch, since `finish`
  // refuses one whose record was not filled in.
  const uint8_t placeholder[kWideDigestRecordSize] = {};
  const size_t size = digestRecordSize(layout_);
  if (size > capacity_ - used_) writeOut(used_);
  digestPosition_ = flushed_ + used_;
  put(placeholder, size);
  digestReserved_ = true;
}

void PatchStream::fillDigestRecord(const FileDigests& digests) {
  digests_ = digests;
  digestFilled_ = true;
}

void PatchStream::addBlock(uint64_t offset, const uint8_t* original, const uint8_t* patched,
                           size_t count) {
  // Called for each of millions of tiny blocks: the record is built in the
  // buffer with no call, and everything else is left to `addBlockSlowly`.
  const size_t record = recordHead_ + 2 * count;
  if (record > capacity_ - used_) {
    addBlockSlowly(offset, original, patched, count);
    return;
  }
  uint8_t* at = buffer_.get() + used_;
  encodeHead(at, offset, count);
  copySmall(at + recordHead_, original, count);
  copySmall(at + recordHead_ + count, patched, count);
  used_ += record;
}

void PatchStream::addBlockSlowly(uint64_t offset, const uint8_t* original, const uint8_t* patched,
                                 size_t count) {
  const size_t record = recordHead_ + 2 * count;
  writeOut(used_);
  if (record <= capacity_ - used_) {
    uint8_t* at = buffer_.get() + used_;
    encodeHead(at, offset, count);
    copySmall(at + recordHead_, original, count);
    copySmall(at + recordHead_ + count, patched, count);
    used_ += record;
    return;
  }
  // More than the whole buffer holds: the head, then each side in turn.
  uint8_t head[RecordHead::kWideEncodedSize];
  encodeHead(head, offset, count);
  put(head, recordHead_);
  put(original, count);
  put(patched, count);
}

void PatchStream::openBlock(uint64_t offset) {
  offset_ = offset;
  length_ = 0;
  long_ = false;
  if (capacity_ - used_ < recordHead_) writeOut(used_);
  recordStart_ = used_;
  used_ += recordHead_;
}

void PatchStream::addPairs(const uint8_t* original, const uint8_t* patched, size_t count) {
  if (!long_) {
    const uint64_t grown = length_ + count;
    // The whole record, both sides, must fit the buffer from its head on.
    const bool fits = recordHead_ + 2 * grown <= capacity_;
    if (fits && recordHead_ + 2 * grown > capacity_ - recordStart_) {
      // Room is made by writing out the records before this one.
      writeOut(recordStart_);
      recordStart_ = 0;
    }
    if (fits) {
      std::memcpy(buffer_.get() + used_, original, count);
      std::memcpy(staged_.get() + length_, patched, count);
      used_ += count;
      length_ = grown;
      return;
    }
    beginLongRecord();
  }
  put(original, count);
  scanned_.update(patched, count);
  length_ += count;
}

void PatchStream::closeBlock() {
  if (long_) {
    endLongRecord();
    return;
  }
  encodeHead(buffer_.get() + recordStart_, offset_, length_);
  std::memcpy(buffer_.get() + used_, staged_.get(), length_);
  used_ += length_;
}

bool PatchStream::finish() {
  if (digestReserved_ && !digestFilled_) writeFailed_ = true;
  uint8_t record[kWideDigestRecordSize];
  const size_t recordSize = digestRecordSize(layout_);
  if (digestReserved_) encodeDigestRecord(digests_, record, layout_);
  // Still in the buffer, the record is filled in there; otherwise over the
  // placeholder in the file, after everything else is out.
  const bool buffered = digestReserved_ && digestPosition_ >= flushed_;
  if (buffered) std::memcpy(buffer_.get() + (digestPosition_ - flushed_), record, recordSize);
  writeOut(used_);
  if (digestReserved_ && !buffered && !writeFailed_ &&
      !out_.writeAt(digestPosition_, record, recordSize)) {
    writeFailed_ = true;
  }
  return !writeFailed_;
}

void PatchStream::put(const void* data, size_t count) {
  if (count == 0) return;
  if (count >= capacity_ / 4) {
    // Many bytes at once go to the file from where they are, uncopied.
    writeOut(used_);
    if (!writeFailed_ && !out_.write(data, count)) writeFailed_ = true;
    flushed_ += count;
    return;
  }
  if (count > capacity_ - used_) writeOut(used_);
  std::memcpy(buffer_.get() + used_, data, count);
  used_ += count;
}

void PatchStream::writeOut(size_t count) {
  if (count == 0) return;
  if (!writeFailed_ && !out_.write(buffer_.get(), count)) writeFailed_ = true;
  flushed_ += count;
  std::memmove(buffer_.get(), buffer_.get() + count, used_ - count);
  used_ -= count;
}

void PatchStream::beginLongRecord() {
  // The length is not known yet; it is written over the zero at the end.
  encodeHead(buffer_.get() + recordStart_, offset_, 0);
  headPosition_ = flushed_ + recordStart_;
  long_ = true;
  // The patched bytes so far are staged; from here on they are only
  // digested, to be read from the file again at the end.
  scanned_ = DigestStream();
  scanned_.update(staged_.get(), length_);
}

void PatchStream::endLongRecord() {
  long_ = false;
  writeOut(used_);
  uint8_t head[RecordHead::kWideEncodedSize];
  encodeHead(head, offset_, length_);
  if (!writeFailed_ && !out_.writeAt(headPosition_, head, recordHead_)) {
    writeFailed_ = true;
  }
  if (writeFailed_ || sourceFailed_) return;
  copyPatchedSide();
  flushed_ += length_;
}

void PatchStream::copyPatchedSide() {
  // The buffer is empty here. The bytes are digested in it on their way to
  // the file, so the digest speaks for the very bytes written, at no read
  // of its own.
  DigestStream copied;
  for (uint64_t done = 0; done < length_;) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(capacity_, length_ - done));
    if (source_.readAt(offset_ + done, buffer_.get(), piece) != static_cast<int64_t>(piece)) {
      sourceFailed_ = true;
      return;
    }
    copied.update(buffer_.get(), piece);
    if (!out_.write(buffer_.get(), piece)) {
      writeFailed_ = true;
      return;
    }
    done += piece;
  }
  if (copied.finish() != scanned_.finish()) sourceFailed_ = true;
}

}  // namespace varnel
