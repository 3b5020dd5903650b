// The comparison scan: two equal-size byte streams in, the blocks of their
// differences out.
//
// The rules work pair by pair: a differing pair opens a block; every pair
// after it is taken into the block until kEqualRunThatEndsBlock equal pairs in a row have
// been seen, which finishes the block and drops those equal pairs again. The
// collector gets the same result many bytes at a time: it skips equal
// stretches with wide compares and passes whole ranges of pairs on to a sink,
// which keeps the blocks in a list or writes them out as they come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "patch/block.h"
#include "patch/record_head.h"
#include "platform/env.h"

namespace varnel {

/// The number of equal pairs in a row that finishes an open block.
inline constexpr unsigned kEqualRunThatEndsBlock = 8;

/// The chunk in which each input file is read during the scan.
inline constexpr size_t kScanChunkSize = 256 * 1024;

/// Receives the blocks of a scan as they are found, in ascending order. Every
/// block it is given is trimmed: at least one pair long, its last pair
/// differing. A block that lies wholly in one piece of the scan arrives in
/// one `addBlock`; a longer one arrives as `openBlock`, one or more
/// `addPairs` and `closeBlock`. The bytes passed are valid only during the
/// call.
class BlockSink {
 public:
  virtual ~BlockSink() = default;

  /// A whole block of `count` pairs at `offset`: `original[i]` with
  /// `patched[i]`.
  virtual void addBlock(uint64_t offset, const uint8_t* original, const uint8_t* patched,
                        size_t count);

  /// Starts a block at `offset` whose pairs follow through `addPairs`.
  virtual void openBlock(uint64_t offset) = 0;

  /// Adds the next `count` pairs to the open block.
  virtual void addPairs(const uint8_t* original, const uint8_t* patched, size_t count) = 0;

  /// Ends the open block.
  virtual void closeBlock() = 0;

  /// Where the sink will copy the next original bytes it is given, if it
  /// knows; the scan places its read chunks to suit that copy.
  virtual const uint8_t* originalPlace() const { return nullptr; }

  /// Where the sink will copy the next patched bytes it is given, if it knows.
  virtual const uint8_t* patchedPlace() const { return nullptr; }

  /// The layout in which the sink takes whole block records ready-made
  /// through `addRecords`; none for a sink that takes blocks alone.
  virtual std::optional<PatchLayout> recordLayout() const { return std::nullopt; }

  /// Takes `count` bytes of whole records, in `recordLayout()`, of the blocks
  /// that come next in order. Called only between blocks, and only when the
  /// sink has a record layout.
  virtual void addRecords(const uint8_t* records, size_t count);
};

/// A sink that keeps the blocks in a list.
class BlockListSink final : public BlockSink {
 public:
  explicit BlockListSink(BlockList& blocks) : blocks_(blocks) {}

  void addBlock(uint64_t offset, const uint8_t* original, const uint8_t* patched,
                size_t count) override;
  void openBlock(uint64_t offset) override { blocks_.openBlock(offset); }
  void addPairs(const uint8_t* original, const uint8_t* patched, size_t count) override {
    blocks_.addPairs(original, patched, count);
  }
  void closeBlock() override { blocks_.closeBlock(); }
  const uint8_t* originalPlace() const override { return blocks_.originalEnd(); }
  const uint8_t* patchedPlace() const override { return blocks_.patchedEnd(); }

 private:
  BlockList& blocks_;
};

/// A sink that drops every block, for a scan whose totals alone matter.
class DiscardingSink final : public BlockSink {
 public:
  void addBlock(uint64_t, const uint8_t*, const uint8_t*, size_t) override {}
  void openBlock(uint64_t) override {}
  void addPairs(const uint8_t*, const uint8_t*, size_t) override {}
  void closeBlock() override {}
};

/// Groups the differences of two byte streams, fed piece by piece in step,
/// into blocks handed to a sink.
///
/// The equal pairs after a block's last difference are not known to belong
/// to it until the next difference comes; they are held back (at most
/// kEqualRunThatEndsBlock - 1 of them, copied out of a piece that ends, one side only
/// since both sides are the same) and passed on only then. The sink thus
/// sees each block already trimmed.
class BlockCollector {
 public:
  /// A collector that hands the blocks it finds to `sink`, the first pair
  /// it is fed being the one at `position` of the inputs.
  explicit BlockCollector(BlockSink& sink, uint64_t position = 0)
      : sink_(sink), position_(position) {}

  /// Takes in the next `count` pairs: `original[i]` with `patched[i]`.
  void feed(const uint8_t* original, const uint8_t* patched, size_t count);

  /// Finishes a block that is still open after the last pair.
  void finish();

  /// The total length of the finished blocks, each measured after trimming.
  uint64_t byteTotal() const { return byteTotal_; }

  /// The number of finished blocks.
  uint64_t blockCount() const { return blockCount_; }

  /// The sink the blocks go to.
  const BlockSink& sink() const { return sink_; }
  BlockSink& sink() { return sink_; }

  /// Whether a block is open after the pairs fed so far.
  bool blockOpen() const { return open_; }

  /// Passes over the next `count` pairs, which another collector has
  /// scanned into `blockCount` whole blocks of `byteTotal` bytes: they
  /// begin and end with no block open, and none must be open here.
  void countScanned(uint64_t count, uint64_t byteTotal, uint64_t blockCount) {
    position_ += count;
    byteTotal_ += byteTotal;
    blockCount_ += blockCount;
  }

 private:
  /// Scans the pairs from `index` on for the end of the open block, counting
  /// the equal run, until that run reaches kEqualRunThatEndsBlock or the pairs run out;
  /// returns the index after the last pair scanned.
  size_t scanBlockEnd(const uint8_t* original, const uint8_t* patched, size_t index, size_t count);

  /// Passes the held-back equal pairs to the sink, which must be open.
  void releaseHeld();

  /// Ends the open block at the sink and counts it.
  void finishBlock();

  BlockSink& sink_;
  bool open_ = false;      ///< a block is being collected
  bool sinkOpen_ = false;  ///< the sink has been told of it through `openBlock`
  unsigned equalRun_ = 0;
  uint64_t offset_ = 0;       ///< where the open block starts
  uint64_t blockLength_ = 0;  ///< pairs of the open block passed on or about to be
  uint8_t held_[kEqualRunThatEndsBlock] = {};
  unsigned heldCount_ = 0;  ///< equal pairs held back from earlier pieces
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

/// Has both files let go of the buffers they may still be reading (a
/// digest taken beside the scan) when it goes, however the scan ends; a
/// scan declares it after its buffers.
struct SettleBothOnExit {
  platform::File& original;
  platform::File& patched;
  ~SettleBothOnExit() {
    original.settle();
    patched.settle();
  }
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
