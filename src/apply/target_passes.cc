#include "apply/target_passes.h"

#include <cstring>
#include <iterator>

#include "apply/block_line.h"
#include "platform/console.h"

namespace varnel {
namespace {

/// Whether `buffer` holds exactly the bytes of `side`; both have the same size.
bool holds(const Bytes& buffer, const Bytes& side) {
  return std::memcmp(buffer.data(), side.data(), buffer.size()) == 0;
}

/// Writes `data` at `offset`; an empty array touches nothing.
bool writeAt(platform::File& target, uint32_t offset, const Bytes& data) {
  if (data.empty()) return true;
  return target.seek(offset) && target.write(data.data(), data.size());
}

/// Puts back the originalData of the blocks in [first, last), whatever
/// became of earlier attempts, then syncs. Results are not looked at: this
/// runs only on the way to a failure and does what it can.
void restore(platform::File& target, BlockList::const_iterator first,
             BlockList::const_iterator last) {
  for (auto it = first; it != last; ++it) writeAt(target, it->offset, it->originalData);
  target.sync();
}

}  // namespace

TargetState checkTarget(platform::File& target, const BlockList& blocks) {
  if (blocks.empty()) return TargetState::kAlreadyPatched;
  bool matchesOriginal = true;
  bool matchesPatched = true;
  for (const Block& block : blocks) {
    const size_t length = block.length();
    if (length == 0) continue;
    bool readWhole = false;
    if (static_cast<uint64_t>(block.offset) + length <= target.size()) {
      Bytes buffer;
      buffer.resize(length);
      readWhole = target.seek(block.offset) &&
                  target.read(buffer.data(), length) == static_cast<int64_t>(length);
      if (readWhole) {
        if (matchesOriginal && !holds(buffer, block.originalData)) matchesOriginal = false;
        if (matchesPatched && !holds(buffer, block.patchedData)) matchesPatched = false;
      }
    }
    // Bytes that are not in the file hold neither side.
    if (!readWhole) matchesOriginal = matchesPatched = false;
    if (!matchesOriginal && !matchesPatched) return TargetState::kMismatch;
  }
  return matchesPatched ? TargetState::kAlreadyPatched : TargetState::kUnpatched;
}

bool writePatchedData(platform::File& target, const BlockList& blocks) {
  for (auto it = blocks.begin(); it != blocks.end(); ++it) {
    if (!writeAt(target, it->offset, it->patchedData)) {
      // The failed write may have changed part of its block too.
      restore(target, blocks.begin(), std::next(it));
      return false;
    }
    platform::printLine(blockLine(*it));
  }
  if (target.sync()) return true;
  restore(target, blocks.begin(), blocks.end());
  return false;
}

}  // namespace varnel
