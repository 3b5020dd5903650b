/*
 * Forwards file calls to an inner file with positions shifted by `begin_`. The sequential position
 * is the inner file's own, so `read`, `write` and `copyFrom` go on from wherever that file stands,
 * and moving it directly moves the window too. Both constructors therefore seek to the window's
 * start.
 */
#include "patch/file_window.h"

#include <utility>

namespace varnel {

FileWindow::FileWindow(platform::File& inner, uint64_t begin, std::optional<uint64_t> length)
    : inner_(inner), begin_(begin), length_(length) {
  inner_.seek(begin_);
}

// `inner_` refers to the object `owned_` holds, so `owned_` must stay declared before it: members
// are initialised in declaration order.
FileWindow::FileWindow(std::unique_ptr<platform::File> inner, uint64_t begin, uint64_t length)
    : owned_(std::move(inner)), inner_(*owned_), begin_(begin), length_(length) {
  inner_.seek(begin_);
}

size_t FileWindow::inside(uint64_t position, size_t count) const {
  if (!length_) return count;
  if (position >= *length_) return 0;
  // Cannot wrap, since positions at or past the end returned above. In a window of 11 bytes, 32
  // bytes asked for at position 6 become 5.
  const uint64_t left = *length_ - position;
  return left < count ? static_cast<size_t>(left) : count;
}

int64_t FileWindow::read(void* buffer, size_t count) {
  const uint64_t position = tell();
  const size_t wanted = inside(position, count);
  if (wanted == 0) return 0;
  return inner_.read(buffer, wanted);
}

bool FileWindow::write(const void* buffer, size_t count) {
  return inside(tell(), count) == count && inner_.write(buffer, count);
}

bool FileWindow::seek(uint64_t position) {
  return inner_.seek(begin_ + position);
}

int64_t FileWindow::readAt(uint64_t position, void* buffer, size_t count) {
  const size_t wanted = inside(position, count);
  if (wanted == 0) return 0;
  return inner_.readAt(begin_ + position, buffer, wanted);
}

bool FileWindow::writeAt(uint64_t position, const void* buffer, size_t count) {
  return inside(position, count) == count && inner_.writeAt(begin_ + position, buffer, count);
}

platform::CopyEnd FileWindow::copyFrom(platform::File& source, uint64_t position, uint64_t count) {
  // Testing the position first keeps the subtraction from wrapping; a copy that does not fit fails
  // before a byte moves.
  if (length_ && (tell() > *length_ || count > *length_ - tell())) {
    return platform::CopyEnd::kWriteFailed;
  }
  return inner_.copyFrom(source, position, count);
}

void FileWindow::startWriteBack() {
  inner_.startWriteBack();
}

uint64_t FileWindow::tell() const {
  const uint64_t position = inner_.tell();
  return position > begin_ ? position - begin_ : 0;
}

uint64_t FileWindow::size() const {
  if (length_) return *length_;
  const uint64_t whole = inner_.size();
  return whole > begin_ ? whole - begin_ : 0;
}

bool FileWindow::sync() {
  return inner_.sync();
}

bool FileWindow::close() {
  return owned_ ? owned_->close() : true;
}

}  // namespace varnel
