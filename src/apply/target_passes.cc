#include "apply/target_passes.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "apply/block_line.h"
#include "platform/console.h"

namespace varnel {
namespace {

/// The most bytes of the target compared in one read. Blocks can be hundreds
/// of MiB; comparing them piece by piece keeps memory at the patch itself.
constexpr size_t kComparePiece = size_t{1} << 20;

/// Reads the block's range of `target` after one seek, piece by piece, and
/// clears each flag whose side differs from it. False when the range cannot
/// be read whole.
bool compareRange(platform::File& target, const Block& block, bool& matchesOriginal,
                  bool& matchesPatched) {
  const size_t length = block.length();
  if (static_cast<uint64_t>(block.offset) + length > target.size()) return false;
  if (!target.seek(block.offset)) return false;
  Bytes buffer;
  buffer.resize(std::min(length, kComparePiece));
  for (size_t done = 0; done < length && (matchesOriginal || matchesPatched);) {
    const size_t piece = std::min(buffer.size(), length - done);
    if (target.read(buffer.data(), piece) != static_cast<int64_t>(piece)) return false;
    if (std::memcmp(buffer.data(), block.originalData.data() + done, piece) != 0) {
      matchesOriginal = false;
    }
    if (std::memcmp(buffer.data(), block.patchedData.data() + done, piece) != 0) {
      matchesPatched = false;
    }
    done += piece;
  }
  return true;
}

/// Writes `data` at `offset`; an empty array touches nothing.
bool writeAt(platform::File& target, uint32_t offset, ByteView data) {
  if (data.empty()) return true;
  return target.seek(offset) && target.write(data.data(), data.size());
}

/// Puts back the originalData of the blocks in [first, last), whatever
/// became of earlier attempts, then syncs. Results are not looked at: this
/// runs only on the way to a failure and does what it can.
void restore(platform::File& target, BlockList::const_iterator first,
             BlockList::const_iterator last) {
  for (auto it = first; it != last; ++it) {
    const Block block = *it;
    writeAt(target, block.offset, block.originalData);
  }
  target.sync();
}

}  // namespace

TargetState checkTarget(platform::File& target, const BlockList& blocks) {
  if (blocks.empty()) return TargetState::kAlreadyPatched;
  bool matchesOriginal = true;
  bool matchesPatched = true;
  for (const Block& block : blocks) {
    if (block.length() == 0) continue;
    // Bytes that are not in the file hold neither side.
    if (!compareRange(target, block, matchesOriginal, matchesPatched)) {
      matchesOriginal = matchesPatched = false;
    }
    if (!matchesOriginal && !matchesPatched) return TargetState::kMismatch;
  }
  return matchesPatched ? TargetState::kAlreadyPatched : TargetState::kUnpatched;
}

bool writePatchedData(platform::File& target, const BlockList& blocks) {
  auto it = blocks.begin();
  try {
    for (; it != blocks.end(); ++it) {
      const Block block = *it;
      if (!writeAt(target, block.offset, block.patchedData)) {
        // The failed write may have changed part of its block too.
        restore(target, blocks.begin(), std::next(it));
        return false;
      }
      platform::printLine(blockLine(block));
    }
  } catch (...) {
    // Whatever ends the run here (memory for a line running out) must not
    // leave the target half patched.
    restore(target, blocks.begin(), it == blocks.end() ? it : std::next(it));
    throw;
  }
  if (target.sync()) return true;
  restore(target, blocks.begin(), blocks.end());
  return false;
}

}  // namespace varnel
