// One differing region of a file and the ordered list of such regions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>

#include "patch/bytes.h"

namespace varnel {

/// A region of the target: where it starts and its bytes before and after the
/// patch. Both arrays always have the same length, the block's length.
struct Block {
  uint32_t offset = 0;
  Bytes originalData;
  Bytes patchedData;

  /// The number of bytes the block covers.
  size_t length() const { return originalData.size(); }

  /// Drops the trailing positions at which both sides hold the same byte.
  void trimCommonTail();

  /// Exchanges the two sides, turning a patch into its undo.
  void reverse() { originalData.swap(patchedData); }
};

/// The blocks of one patch in the order they were added. A block enters only
/// through `append`, so every block in the list is empty or ends with a
/// position at which its two sides differ.
class BlockList {
 public:
  using const_iterator = std::list<Block>::const_iterator;
  using iterator = std::list<Block>::iterator;

  /// Moves `working`'s bytes into a new last block, then trims that block's
  /// common tail. `working` is left with empty arrays and its old offset.
  void append(Block& working);

  size_t size() const { return blocks_.size(); }
  bool empty() const { return blocks_.empty(); }
  void clear() { blocks_.clear(); }

  iterator begin() { return blocks_.begin(); }
  iterator end() { return blocks_.end(); }
  const_iterator begin() const { return blocks_.begin(); }
  const_iterator end() const { return blocks_.end(); }

 private:
  std::list<Block> blocks_;
};

}  // namespace varnel
