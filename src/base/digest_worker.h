// The digest of a file taken on a worker of its own, beside the work of the
// thread that reads the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "base/digest.h"
#include "platform/worker.h"

namespace varnel {

/// Takes in pieces of memory in order, as `DigestStream` does, but digests
/// them on `worker`: `add` returns at once, and the caller leaves the piece
/// unchanged until it has reclaimed it (or settled the digest). Pieces of
/// 1 to 4 MiB make the hand-over cost nothing measurable; pieces below
/// 32 KiB are digested on the caller's thread.
class DigestWorker {
 public:
  /// Digests on `worker`, which it keeps.
  explicit DigestWorker(std::unique_ptr<platform::Worker> worker);

  /// Waits for the pieces handed over, which may still be read.
  ~DigestWorker();

  DigestWorker(const DigestWorker&) = delete;
  DigestWorker& operator=(const DigestWorker&) = delete;

  /// Hands over the next `count` bytes at `data`, which stay unchanged and
  /// alive until they are reclaimed.
  void add(const void* data, size_t count);

  /// Returns once no piece handed over overlaps the `count` bytes at
  /// `data`, so that the caller may write or free them.
  void reclaim(const void* data, size_t count);

  /// Returns once every piece handed over has been digested.
  void settle();

  /// The digest of every piece handed over so far; more may follow.
  Digest128 finish();

 private:
  /// A piece handed over and not yet known to be digested.
  struct Piece {
    const uint8_t* begin;
    const uint8_t* end;
    uint64_t ticket;
  };

  /// Waits for the task with `ticket` and forgets the pieces up to it.
  void waitFor(uint64_t ticket);

  std::unique_ptr<platform::Worker> worker_;
  /// Touched by the worker's tasks only, except while nothing is pending.
  std::unique_ptr<DigestStream> stream_;
  std::deque<Piece> pending_;
};

}  // namespace varnel
