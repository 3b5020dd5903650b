/*
 * Keeps one block of heap memory, where growth goes through grow, which checks the limit and picks
 * a capacity, to reserve, which alone allocates. The length changes only after that succeeds, so
 * an append or resize that throws leaves the contents intact.
 */
#include "base/bytes.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace varnel {

Bytes::Bytes(const Bytes& other) {
  append(other.data_, other.size_);
}

Bytes::Bytes(Bytes&& other) noexcept {
  swap(other);
}

Bytes& Bytes::operator=(const Bytes& other) {
  if (this != &other) {
    // The storage is kept for reuse; if append then throws, this array is left empty.
    size_ = 0;
    append(other.data_, other.size_);
  }
  return *this;
}

Bytes& Bytes::operator=(Bytes&& other) noexcept {
  if (this != &other) {
    // Without this, the source would end up holding the old storage instead of being empty.
    clear();
    swap(other);
  }
  return *this;
}

Bytes::~Bytes() {
  std::free(data_);
}

void Bytes::reserve(size_t capacity) {
  if (capacity <= capacity_) return;
  void* grown = std::realloc(data_, capacity);
  if (grown == nullptr) throw std::bad_alloc();
  data_ = static_cast<uint8_t*>(grown);
  capacity_ = capacity;
}

void Bytes::grow(size_t wanted) {
  if (wanted <= capacity_) return;
  if (wanted > kMaxArraySize) throw std::length_error("array longer than the address space allows");
  // Grow by half again so that growing piece by piece stays amortised O(1),
  // but never past the limit: close to it, only to what is wanted.
  const size_t grown = capacity_ / 2 <= kMaxArraySize - capacity_ ? capacity_ + capacity_ / 2 : 0;
  // From a capacity of 100, wanting 101 reserves 150, while wanting 400 reserves 400.
  reserve(grown > wanted ? grown : wanted);
}

void Bytes::resize(size_t length) {
  if (length > size_) {
    grow(length);
    // Bytes past the old length may be uninitialised or left over from before a truncation.
    std::memset(data_ + size_, 0, length - size_);
  }
  size_ = length;
}

void Bytes::append(const uint8_t* source, size_t count) {
  if (count == 0) return;
  // Growing may move the storage, so `source` must not point into this array.
  grow(grownLength(size_, count));
  std::memcpy(data_ + size_, source, count);
  size_ += count;
}

void Bytes::clear() {
  std::free(data_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

void Bytes::swap(Bytes& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
}

}  // namespace varnel
