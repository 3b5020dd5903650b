// A growable array of bytes that owns its storage.
//
// Block data can reach hundreds of MiB in one array. The storage is grown with
// realloc, which for large arrays remaps pages instead of copying them, so an
// array that grows piece by piece never needs twice its size in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace varnel {

/// The most bytes one array can hold: every difference of two positions in
/// it must fit in a ptrdiff_t.
inline constexpr size_t kMaxArraySize = PTRDIFF_MAX;

/// `length + count`, the length of an array after `count` more bytes; throws
/// std::length_error when that exceeds kMaxArraySize instead of wrapping.
inline size_t grownLength(size_t length, size_t count) {
  if (length > kMaxArraySize || count > kMaxArraySize - length) {
    throw std::length_error("array longer than the address space allows");
  }
  return length + count;
}

class Bytes {
 public:
  Bytes() = default;
  Bytes(const Bytes& other);
  Bytes(Bytes&& other) noexcept;
  Bytes& operator=(const Bytes& other);
  Bytes& operator=(Bytes&& other) noexcept;
  ~Bytes();

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint8_t operator[](size_t index) const { return data_[index]; }

  /// Sets the length to `length`; new bytes are zero. Throws
  /// std::length_error above kMaxArraySize and std::bad_alloc when the memory
  /// cannot be had.
  void resize(size_t length);

  /// Shortens the array to `length` bytes; a `length` past the end leaves
  /// it as it is.
  void truncate(size_t length) { size_ = length < size_ ? length : size_; }

  /// Adds `count` bytes from `source` at the end; throws as `resize` does.
  void append(const uint8_t* source, size_t count);

  /// Releases the storage; the array becomes empty.
  void clear();

  /// Exchanges the contents of two arrays without copying.
  void swap(Bytes& other) noexcept;

  /// The bytes viewed as characters, for comparisons and tests.
  std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }

  friend bool operator==(const Bytes& a, const Bytes& b) { return a.view() == b.view(); }

 private:
  void reserve(size_t capacity);
  /// Makes room for at least `wanted` bytes, growing by half again at least.
  void grow(size_t wanted);

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace varnel
