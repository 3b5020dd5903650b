/*
 * Digests a whole target front to back in up to three streams, two with patch blocks laid over the
 * bytes and one, on request, of the bytes as held. `InOrderDigests` takes the ranges in as its
 * caller walks them, reads the gaps between them itself, and feeds either its own streams or a
 * worker's. `digestsWindowByWindow` needs no order among the records, at the price of reading them
 * again for each window it lays out. In both, a short read of the target yields no digests at all.
 */
#include "apply/target_digest.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/small_copy.h"

namespace varnel {
namespace {

/// The most bytes of the target read at once.
constexpr size_t kWindow = size_t{1} << 20;

/// The places of the streams among the digests' workers.
constexpr size_t kFromStream = 0;
constexpr size_t kToStream = 1;
constexpr size_t kAsIsStream = 2;

/// Feeds `count` bytes at `bytes` to `stream`: the one place where the
/// checking pass hands bytes of the target, as it is or as a side would make
/// it, to a digest on its own thread (`TargetDigestWorkers` feeds those on a
/// worker).
void feedDigest(DigestStream& stream, const uint8_t* bytes, size_t count) {
  stream.update(bytes, count);
}

}  // namespace

void WholeDigests::feedPlain(const uint8_t* bytes, size_t count) {
  feedDigest(from, bytes, count);
  feedDigest(to, bytes, count);
  if (withFile) feedDigest(asIs, bytes, count);
}

void WholeDigests::feedRange(const uint8_t* held, const uint8_t* fromSide, const uint8_t* toSide,
                             size_t count) {
  feedDigest(from, fromSide, count);
  feedDigest(to, toSide, count);
  if (withFile) feedDigest(asIs, held, count);
}

InOrderDigests::InOrderDigests(platform::File& target, uint64_t size, bool withFile,
                               platform::Env* env)
    : target_(target), size_(size) {
  sums_.withFile = withFile;
  if (env == nullptr) return;
  std::unique_ptr<platform::Worker> worker = env->startWorker();
  // Where the tasks would run inside the hand-over, the copies into the
  // arena would be all that changes.
  if (!worker->threaded()) return;
  // The as-is stream has the last place, so leaving it out keeps from at 0 and to at 1.
  workers_ = std::make_unique<TargetDigestWorkers>(std::move(worker), withFile ? 3 : 2);
}

// `done_` is the end of what has been taken in. After a range 6..8 it is 8: a begin of 8 passes,
// while 2 clears `inOrder_` for good, since bytes already digested cannot be taken back. An
// overlap fails the same way.
bool InOrderDigests::follows(uint64_t begin) {
  if (begin < done_) inOrder_ = false;
  return inOrder_ && readable_;
}

void InOrderDigests::addAsIs(uint64_t begin, const uint8_t* held, size_t count) {
  readUpTo(begin);
  if (!readable_) return;
  if (workers_) {
    if (sums_.withFile) workers_->addOwn(kAsIsStream, held, count);
  } else if (sums_.withFile) {
    feedDigest(sums_.asIs, held, count);
  }
  // Moves on even when the as-is stream is off, because `addSides` gets no position and relies on
  // this step. Without it the range would be read again as a gap.
  done_ = begin + count;
}

void InOrderDigests::addSides(const uint8_t* fromSide, const uint8_t* toSide, size_t count) {
  if (!readable_) return;
  if (workers_) {
    workers_->addOwn(kFromStream, fromSide, count);
    workers_->addOwn(kToStream, toSide, count);
    return;
  }
  feedDigest(sums_.from, fromSide, count);
  feedDigest(sums_.to, toSide, count);
}

std::optional<TargetDigests> InOrderDigests::finish() {
  // Once a range came out of order the result is dropped anyway, so the tail is not read.
  if (inOrder_) readUpTo(size_);
  if (!inOrder_ || !readable_) return std::nullopt;
  if (workers_) {
    const std::vector<Digest128> found = workers_->finish();
    TargetDigests digests{found[kFromStream], found[kToStream], std::nullopt};
    if (sums_.withFile) digests.asIs = found[kAsIsStream];
    return digests;
  }
  TargetDigests digests{sums_.from.finish(), sums_.to.finish(), std::nullopt};
  if (sums_.withFile) digests.asIs = sums_.asIs.finish();
  return digests;
}

// Feeds the gap to every stream in use, since no block changes it. Positions at or before `done_`
// need no read.
void InOrderDigests::readUpTo(uint64_t position) {
  if (position <= done_) return;
  if (workers_) {
    while (readable_ && done_ < position) {
      size_t room = 0;
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kWindow, position - done_));
      // `room` comes back as the space to fill in this round, and the loop goes round again until
      // `position` is reached. The read lands directly in the workers' buffer, so `gap_` is not
      // needed here.
      uint8_t* into = workers_->sharedRoom(want, room);
      if (target_.readAt(done_, into, room) != static_cast<int64_t>(room)) {
        readable_ = false;  // bytes that cannot be read prove nothing
        return;
      }
      workers_->addShared(room);
      done_ += room;
    }
    return;
  }
  // Allocated at the first gap and kept for later ones; ranges that leave no gap never need it.
  if (!gap_) gap_ = std::make_unique<uint8_t[]>(kWindow);
  while (readable_ && done_ < position) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kWindow, position - done_));
    if (target_.readAt(done_, gap_.get(), want) != static_cast<int64_t>(want)) {
      readable_ = false;  // bytes that cannot be read prove nothing
      return;
    }
    sums_.feedPlain(gap_.get(), want);
    done_ += want;
  }
}

std::optional<TargetDigests> digestsWindowByWindow(platform::File& target, uint64_t size,
                                                   const PatchRecords& records,
                                                   const StretchLedger& ledger, bool withFile,
                                                   bool& patchFailed) {
  // Cleared first, so that nullopt with this still false means that the target could not be read.
  patchFailed = false;
  // Gives min(kWindow, size + 1) without overflow for a huge size: 10 gives 11, and 0 gives 1, so
  // the buffers are never empty.
  const size_t room = static_cast<size_t>(std::min<uint64_t>(kWindow - 1, size) + 1);
  auto held = std::make_unique<uint8_t[]>(room);
  auto fromSide = std::make_unique<uint8_t[]>(room);
  auto toSide = std::make_unique<uint8_t[]>(room);
  WholeDigests sums;
  sums.withFile = withFile;
  uint64_t at = 0;
  while (at < size) {
    const uint64_t windowEnd = std::min<uint64_t>(size, at + room);
    const auto length = static_cast<size_t>(windowEnd - at);
    if (target.readAt(at, held.get(), length) != static_cast<int64_t>(length)) return std::nullopt;
    // Both sides start as the held bytes, so whatever no piece covers stays as it is.
    copySmall(fromSide.get(), held.get(), length);
    copySmall(toSide.get(), held.get(), length);
    // The first byte past the window that a block touches.
    uint64_t nextTouched = size;
    StretchReader reader =
        StretchReader::verifying(records.file, records.begin, records.end, records.reverse, ledger,
                                 StretchReader::Sides::kBoth, records.layout);
    Stretch stretch;
    while (reader.next(stretch)) {
      if (stretch.end <= at) continue;
      // Records may be stored in any order, so a stretch past the window does not end the walk; a
      // later one may still lie inside it.
      if (stretch.begin >= windowEnd) {
        nextTouched = std::min(nextTouched, stretch.begin);
        continue;
      }
      PieceCursor cursor(stretch);
      BlockPiece piece{};
      while (cursor.next(piece)) {
        if (piece.count == 0) continue;
        const uint64_t begin = piece.position();
        const uint64_t end = begin + piece.count;
        // With a window ending at 1000, a piece 990..1020 sets this to 1000, so the next window
        // starts right there, while a piece 3000..3010 sets it to 3000 and lets the bytes between
        // be read plainly.
        if (end > windowEnd) nextTouched = std::min(nextTouched, std::max(begin, windowEnd));
        const uint64_t lo = std::max(begin, at);
        const uint64_t hi = std::min(end, windowEnd);
        if (lo >= hi) continue;
        const auto count = static_cast<size_t>(hi - lo);
        // Only the overlap is copied. For a window from 100 and a piece 90..110, `lo` is 100: the
        // copy starts at byte 0 of the window and byte 10 of the piece.
        copySmall(fromSide.get() + (lo - at), piece.original + (lo - begin), count);
        copySmall(toSide.get() + (lo - at), piece.patched + (lo - begin), count);
      }
    }
    // Asked only after the reader has run to its end, and before the window is fed, so bytes from
    // a changed patch never reach the digests.
    if (reader.failed() || reader.changed()) {
      patchFailed = true;
      return std::nullopt;
    }
    sums.feedRange(held.get(), fromSide.get(), toSide.get(), length);
    at = windowEnd;
    // No piece touches the bytes up to `nextTouched`, so they go to the streams without another
    // walk over the records. If nothing lies ahead it equals `size`, and this finishes the target.
    while (at < nextTouched) {
      const auto want = static_cast<size_t>(std::min<uint64_t>(room, nextTouched - at));
      if (target.readAt(at, held.get(), want) != static_cast<int64_t>(want)) return std::nullopt;
      sums.feedPlain(held.get(), want);
      at += want;
    }
  }
  TargetDigests digests{sums.from.finish(), sums.to.finish(), std::nullopt};
  if (withFile) digests.asIs = sums.asIs.finish();
  return digests;
}

std::optional<Digest128> digestAsIs(platform::File& target, uint64_t size) {
  const size_t room = static_cast<size_t>(std::min<uint64_t>(kWindow - 1, size) + 1);
  auto bytes = std::make_unique<uint8_t[]>(room);
  DigestStream stream;
  // A size of 0 skips the loop and gives the digest of no bytes, not nullopt.
  for (uint64_t at = 0; at < size;) {
    const auto want = static_cast<size_t>(std::min<uint64_t>(room, size - at));
    if (target.readAt(at, bytes.get(), want) != static_cast<int64_t>(want)) return std::nullopt;
    feedDigest(stream, bytes.get(), want);
    at += want;
  }
  return stream.finish();
}

}  // namespace varnel
