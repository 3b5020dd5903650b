#include "base/buffered_io.h"

#include <algorithm>
#include <cstring>

namespace varnel {
namespace {

constexpr size_t kBufferSize = 64 * 1024;

}  // namespace

BufferedWriter::BufferedWriter(platform::File& file)
    : file_(file), buffer_(std::make_unique<uint8_t[]>(kBufferSize)) {}

BufferedWriter& BufferedWriter::put(const void* data, size_t count) {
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

bool BufferedWriter::flush() {
  if (used_ > 0) {
    if (ok_ && !file_.write(buffer_.get(), used_)) ok_ = false;
    used_ = 0;
  }
  return ok_;
}

BufferedReader::BufferedReader(platform::File& file)
    : file_(file),
      buffer_(std::make_unique<uint8_t[]>(kBufferSize)),
      remaining_(file.size() > file.tell() ? file.size() - file.tell() : 0) {}

size_t BufferedReader::get(void* out, size_t count) {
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

}  // namespace varnel
