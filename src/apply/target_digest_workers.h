// The digests of one target's streams taken on a worker thread, beside the
// thread that reads the target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/digest.h"
#include "platform/worker.h"

namespace varnel {

/// Several digests of one target, fed in file order and taken on a worker.
/// Bytes that every stream takes (the target between blocks) are read
/// straight into one of a few large buffers taken in turn; bytes that one
/// stream takes alone (a block as a side makes it) are copied into an arena
/// beside the buffer. Each buffer goes to the worker as one task that takes
/// its pieces in order, every stream in turn on a few KiB at a time while
/// they are in the cache, and is reclaimed before it is read into again:
/// one hand-over every few MiB, not one per block or per stream.
class TargetDigestWorkers {
 public:
  /// The bytes of the target that a buffer holds: large enough that a
  /// hand-over, and the wake-up of a sleeping worker, is rare.
  static constexpr size_t kBufferBytes = size_t{2} << 20;

  /// The bytes of blocks that the arena beside a buffer holds.
  static constexpr size_t kArenaBytes = size_t{1} << 20;

  /// A stream's own bytes from this many on are taken in on the caller's
  /// thread, once the worker has caught up, rather than copied: where the
  /// blocks are most of the file, three copies of them cost more than the
  /// digests they would move (and the wait for the worker costs little, as
  /// the buffers then hold little).
  static constexpr size_t kCopiedBelow = 64 * 1024;

  /// Takes `streams` digests on `worker`, which it keeps.
  TargetDigestWorkers(std::unique_ptr<platform::Worker> worker, size_t streams);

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

  /// Takes in the `count` bytes at `bytes` in stream `stream` alone: a
  /// copy of them, or, when they are many, they themselves once the worker
  /// has caught up; either way they may change once this returns.
  void addOwn(size_t stream, const uint8_t* bytes, size_t count);

  /// The digest of every stream once all that was handed over has been
  /// taken in.
  std::vector<Digest128> finish();

 private:
  /// A run of bytes that one stream, or every stream, takes in.
  struct Piece {
    const uint8_t* bytes;
    size_t count;
    size_t stream;  ///< `kEveryStream` for the bytes every stream takes
  };

  static constexpr size_t kEveryStream = SIZE_MAX;

  /// A buffer of shared bytes, the arena beside it, and the pieces of both
  /// in the order they are taken in.
  struct Batch {
    std::unique_ptr<uint8_t[]> shared;
    size_t sharedUsed = 0;
    std::unique_ptr<uint8_t[]> arena;
    size_t arenaUsed = 0;
    std::vector<Piece> pieces;
    uint64_t ticket = 0;  ///< the task that takes in `pieces`; 0 for none
  };

  /// Appends a piece to `batch`, joined to the last one where it follows it.
  static void append(Batch& batch, const uint8_t* bytes, size_t count, size_t stream);

  /// Takes in `pieces` in order: the task of a batch.
  static void takeIn(const std::vector<Piece>& pieces, std::vector<DigestStream>& streams);

  /// Hands the current batch to the worker and takes the next in turn,
  /// waiting until the worker is done with it.
  void handOver();

  /// Hands over what the current batch holds and waits until the worker
  /// has taken in everything, so that the streams may be fed here.
  void settle();

  /// Waits until no task reads `batch`, and empties it.
  void reclaim(Batch& batch);

  std::vector<Batch> batches_;
  size_t current_ = 0;
  std::vector<DigestStream> streams_;
  std::unique_ptr<platform::Worker> worker_;
};

}  // namespace varnel
