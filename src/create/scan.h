// The comparison scan: two equal-size byte streams in, the blocks of their
// differences out.
//
// The rules work pair by pair: a differing pair opens a block; every pair
// after it is taken into the block until kMergeGap equal pairs in a row have
// been seen, which finishes the block (the append to the list drops those
// equal pairs again). The collector gets the same result many bytes at a
// time: it skips equal stretches with wide compares and appends whole ranges
// of pairs to the open block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "patch/block.h"
#include "platform/env.h"

namespace varnel {

/// The number of equal pairs in a row that finishes an open block.
inline constexpr unsigned kMergeGap = 8;

/// The chunk in which each input file is read during the scan.
inline constexpr size_t kScanChunkSize = 256 * 1024;

/// Groups the differences of two byte streams, fed piece by piece in step,
/// into blocks appended to a list.
class BlockCollector {
 public:
  /// A collector that appends the blocks it finishes to `blocks`.
  explicit BlockCollector(BlockList& blocks) : blocks_(blocks) {}

  /// Takes in the next `count` pairs: `original[i]` with `patched[i]`.
  void feed(const uint8_t* original, const uint8_t* patched, size_t count);

  /// Finishes a block that is still open after the last pair.
  void finish();

  /// The total length of the finished blocks, each measured after trimming.
  uint64_t byteTotal() const { return byteTotal_; }

  /// The number of finished blocks.
  uint64_t blockCount() const { return blockCount_; }

  /// Where the next original byte taken into the open block will be stored;
  /// null while no block is open.
  const uint8_t* originalTarget() const { return open_ ? blocks_.originalEnd() : nullptr; }

  /// Where the next patched byte taken into the open block will be stored;
  /// null while no block is open.
  const uint8_t* patchedTarget() const { return open_ ? blocks_.patchedEnd() : nullptr; }

 private:
  /// Takes pairs from `index` on into the open block until the equal run
  /// reaches kMergeGap or the pairs run out; returns the index after the last
  /// pair taken.
  size_t extendBlock(const uint8_t* original, const uint8_t* patched, size_t index, size_t count);

  /// Appends the working block to the list and closes it.
  void finishBlock();

  BlockList& blocks_;
  bool open_ = false;
  unsigned equalRun_ = 0;
  uint64_t position_ = 0;
  uint64_t byteTotal_ = 0;
  uint64_t blockCount_ = 0;
};

/// Reports how many bytes of each file have been compared so far.
using ScanProgress = std::function<void(uint64_t done)>;

/// How a scan ended.
enum class ScanEnd {
  kComplete,       ///< every byte of both files was compared
  kOriginalShort,  ///< the original file delivered fewer bytes than its size
  kPatchedShort,   ///< the patched file delivered fewer bytes than its size
};

/// Reads the first `size` bytes of both files from their current positions
/// in chunks of `chunkSize` bytes and feeds them to `collector`, then
/// finishes it. A read that comes up short (end of file or read error) ends
/// the scan after the pairs that both reads delivered and says which file
/// came short. `progress` is called after every chunk.
ScanEnd scanFiles(platform::File& original, platform::File& patched, uint64_t size,
                  BlockCollector& collector, size_t chunkSize = kScanChunkSize,
                  const ScanProgress& progress = {});

}  // namespace varnel
