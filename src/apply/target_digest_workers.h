// The digests of one target's streams taken on worker threads, one thread
// per stream, beside the thread that reads the target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/digest.h"
#include "platform/worker.h"

namespace varnel {

/// Several digests of one target, each on a worker of its own, fed in file
/// order. Bytes that every stream takes (the target between blocks) are
/// read straight into one of a few large buffers taken in turn; bytes that
/// one stream takes alone (a block as a side makes it) are copied into that
/// stream's arena beside the buffer. Each buffer goes to every stream as
/// one task that digests its pieces in order, and is reclaimed before it
/// is read into again: a hand-over every few MiB, not one per block.
class TargetDigestWorkers {
 public:
  /// The bytes of the target that a buffer holds: large enough that a
  /// hand-over, and the wake-up of a sleeping worker, is rare.
  static constexpr size_t kBufferBytes = size_t{2} << 20;

  /// The bytes of blocks that each stream's arena beside a buffer holds.
  static constexpr size_t kArenaBytes = size_t{512} << 10;

  /// Digests one stream on each of `workers`, which it keeps.
  explicit TargetDigestWorkers(std::vector<std::unique_ptr<platform::Worker>> workers);

  /// Waits for the tasks handed over, which may still read the buffers.
  ~TargetDigestWorkers();

  TargetDigestWorkers(const TargetDigestWorkers&) = delete;
  TargetDigestWorkers& operator=(const TargetDigestWorkers&) = delete;

  /// Where the next bytes that every stream takes are to be put, with room
  /// for `room` of them (at least one, at most `want`); `addShared` must
  /// follow before any other call.
  uint8_t* sharedRoom(size_t want, size_t& room);

  /// Takes in the `count` bytes put where `sharedRoom` said, in every stream.
  void addShared(size_t count);

  /// Takes in a copy of the `count` bytes at `bytes` in stream `stream` alone.
  void addOwn(size_t stream, const uint8_t* bytes, size_t count);

  /// The digest of every stream, in the order of the workers, once all
  /// that was handed over has been taken in.
  std::vector<Digest128> finish();

 private:
  /// A run of bytes that one stream takes in.
  struct Piece {
    const uint8_t* bytes;
    size_t count;
  };

  /// What one stream takes from a buffer: its own bytes, and the pieces in
  /// the order it takes them in.
  struct Lane {
    std::unique_ptr<uint8_t[]> arena;
    size_t arenaUsed = 0;
    std::vector<Piece> pieces;
    uint64_t ticket = 0;  ///< the task that digests `pieces`; 0 for none
  };

  /// A buffer of shared bytes with each stream's lane beside it.
  struct Batch {
    std::unique_ptr<uint8_t[]> shared;
    size_t sharedUsed = 0;
    std::vector<Lane> lanes;
  };

  /// Appends a piece to `lane`, joined to the last one where it follows it.
  static void append(Lane& lane, const uint8_t* bytes, size_t count);

  /// Hands the current batch to every stream and takes the next in turn,
  /// waiting until the workers are done with it.
  void handOver();

  /// Waits until no task reads `batch`, and empties it.
  void reclaim(Batch& batch);

  std::vector<Batch> batches_;
  size_t current_ = 0;
  std::vector<std::unique_ptr<DigestStream>> streams_;
  std::vector<std::unique_ptr<platform::Worker>> workers_;
};

}  // namespace varnel
