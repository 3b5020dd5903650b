// One differing region of a file and the ordered list of such regions.
//
// A patch from a stranger can hold millions of tiny records, so the list
// keeps its blocks compactly: the bytes of every block side by side in two
// arrays, one per side, and twelve bytes of bookkeeping per block. A block
// therefore costs little more memory than its record in the patch file, plus
// the slack of the growing arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"

namespace varnel {

/// `bytes` viewed as characters, for comparisons and tests.
inline std::string_view asChars(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

/// A region of the target: where it starts and its bytes before and after the
/// patch. Both sides always have the same length, the block's length. The
/// bytes belong to the list the block was read from.
struct Block {
  uint64_t offset = 0;
  std::span<const uint8_t> originalData;
  std::span<const uint8_t> patchedData;

  /// The number of bytes the block covers.
  size_t length() const { return originalData.size(); }
};

/// `length` less the trailing positions at which the two sides agree: a
/// block ends where its sides last differ.
inline size_t trimmedLength(const uint8_t* original, const uint8_t* patched, size_t length) {
  while (length > 0 && original[length - 1] == patched[length - 1]) --length;
  return length;
}

/// The blocks of one patch in the order they were added. Every block enters
/// trimmed: its trailing positions at which both sides hold the same byte are
/// dropped, so every block is empty or ends with a position at which its two
/// sides differ.
///
/// A block is built in place: `openBlock`, then `addPairs` any number of
/// times, then `closeBlock`, which trims it and makes it part of the list. Only one block can be
/// open at a time.
class BlockList {
 public:
  class const_iterator;

  /// Starts a new last block at `offset`. It is not part of the list until
  /// it is closed.
  void openBlock(uint64_t offset);

  /// Adds `count` pairs to the open block: `original[i]` with `patched[i]`.
  /// Throws std::length_error when the arrays or the block would grow past
  /// what they can count, std::bad_alloc when the memory cannot be had; the
  /// open block is then as it was.
  void addPairs(const uint8_t* original, const uint8_t* patched, size_t count);

  /// Trims the open block's common tail, adds it to the list and returns its
  /// length after trimming.
  size_t closeBlock();

  /// Adds a whole block with a copy of the two sides, which must have the
  /// same length, then trims it.
  void append(uint64_t offset, std::string_view original, std::string_view patched);

  /// Where the next original byte added to the open block will be stored.
  const uint8_t* originalEnd() const { return original_.data() + original_.size(); }

  /// Where the next patched byte added to the open block will be stored.
  const uint8_t* patchedEnd() const { return patched_.data() + patched_.size(); }

  /// The number of blocks.
  size_t size() const { return entries_.size(); }
  bool empty() const { return size() == 0; }

  /// Removes every block.
  void clear();

  const_iterator begin() const;
  const_iterator end() const;

 private:
  /// The bookkeeping of one block; its bytes follow those of the block
  /// before it in both arrays.
  /// The offset is kept as two halves, so that an entry takes twelve bytes.
  struct Entry {
    uint32_t offsetLow;
    uint32_t offsetHigh;
    uint32_t length;

    uint64_t offset() const { return uint64_t{offsetHigh} << 32 | offsetLow; }
  };

  /// The end of both arrays after `count` more pairs in the open block;
  /// throws std::length_error when that end or the block's length would not
  /// fit.
  size_t openLengthAfter(size_t count) const;

  Bytes original_;
  Bytes patched_;
  std::vector<Entry> entries_;
  bool open_ = false;
  uint64_t openOffset_ = 0;
  size_t openStart_ = 0;
};

/// Walks the blocks in list order; yields each block by value.
class BlockList::const_iterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Block;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = Block;

  const_iterator() = default;

  Block operator*() const;
  const_iterator& operator++();
  const_iterator operator++(int) {
    const_iterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const const_iterator& a, const const_iterator& b) {
    return a.index_ == b.index_;
  }

 private:
  friend class BlockList;
  const_iterator(const BlockList* list, size_t index, size_t start)
      : list_(list), index_(index), start_(start) {}

  const BlockList* list_ = nullptr;
  size_t index_ = 0;
  size_t start_ = 0;  // where this block's bytes begin in both arrays
};

}  // namespace varnel
