/*
 * Stores the bytes of the blocks at the tail of two parallel arrays. `openBlock` marks where the
 * new bytes begin, `addPairs` grows both arrays together, and `closeBlock` cuts the common tail
 * and adds the entry. An entry holds no start position, so iteration finds it by summing the
 * lengths before it.
 */
#include "patch/block.h"

#include <stdexcept>

namespace varnel {

void BlockList::openBlock(uint64_t offset) {
  open_ = true;
  openOffset_ = offset;
  openStart_ = original_.size();
}

size_t BlockList::openLengthAfter(size_t count) const {
  const size_t end = grownLength(original_.size(), count);
  // The patch file counts a block's length in 32 bits.
  if (end - openStart_ > UINT32_MAX) throw std::length_error("block longer than 4 GiB");
  return end;
}

void BlockList::addPairs(const uint8_t* original, const uint8_t* patched, size_t count) {
  openLengthAfter(count);
  const size_t start = original_.size();
  original_.append(original, count);
  try {
    patched_.append(patched, count);
  } catch (...) {
    // Without this the sides would differ in length and later pairs would be misaligned.
    original_.truncate(start);
    throw;
  }
}

size_t BlockList::closeBlock() {
  if (!open_) return 0;
  // With one pair stored earlier, `openStart_` is 1; "12zz" against "1Xzz" trims to 2, so `kept`
  // is 3 and the next block starts there.
  const size_t kept =
      openStart_ + trimmedLength(original_.data() + openStart_, patched_.data() + openStart_,
                                 original_.size() - openStart_);
  original_.truncate(kept);
  patched_.truncate(kept);
  const Entry entry{static_cast<uint32_t>(openOffset_), static_cast<uint32_t>(openOffset_ >> 32),
                    static_cast<uint32_t>(kept - openStart_)};
  entries_.push_back(entry);
  open_ = false;
  return entry.length;
}

void BlockList::append(uint64_t offset, std::string_view original, std::string_view patched) {
  openBlock(offset);
  addPairs(reinterpret_cast<const uint8_t*>(original.data()),
           reinterpret_cast<const uint8_t*>(patched.data()), original.size());
  closeBlock();
}

void BlockList::clear() {
  original_.clear();
  patched_.clear();
  entries_.clear();
  open_ = false;
}

BlockList::const_iterator BlockList::begin() const {
  return const_iterator(this, 0, 0);
}

BlockList::const_iterator BlockList::end() const {
  // Equality compares the index alone, so the start position can stay 0 here.
  return const_iterator(this, size(), 0);
}

Block BlockList::const_iterator::operator*() const {
  const Entry& e = list_->entries_[index_];
  return Block{e.offset(),
               {list_->original_.data() + start_, e.length},
               {list_->patched_.data() + start_, e.length}};
}

BlockList::const_iterator& BlockList::const_iterator::operator++() {
  start_ += list_->entries_[index_].length;
  ++index_;
  return *this;
}

}  // namespace varnel
