#include "apply/target_passes.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "apply/block_line.h"
#include "apply/spool.h"
#include "apply/target_digest.h"
#include "base/fingerprint.h"
#include "base/small_copy.h"
#include "platform/console.h"

namespace varnel {
namespace {

/// Room for the target bytes of the largest stretch.
constexpr size_t kWindow = size_t{1} << 20;

/// The smallest target whose digests are taken on workers: below it,
/// starting the threads costs about what they save.
constexpr uint64_t kDigestsOnWorkersFrom = uint64_t{4} << 20;

/// A buffer for the target bytes of any stretch within a target of `size`.
std::unique_ptr<uint8_t[]> windowFor(uint64_t size) {
  return std::make_unique<uint8_t[]>(
      static_cast<size_t>(std::min<uint64_t>(kWindow - 1, size) + 1));
}

/// memcmp for the tiny blocks that most patches are made of,
/// where a library call costs more than the bytes.
bool sameBytes(const uint8_t* a, const uint8_t* b, size_t count) {
  if (count > 16) return std::memcmp(a, b, count) == 0;
  for (size_t i = 0; i < count; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

/// How the write of one stretch went.
enum class StretchWrite { kDone, kWriteFailed, kNotKept };

/// Puts the patched side of every piece of `stretch` into the target, once
/// `spool` keeps what the range to be written holds now. A stretch of one
/// piece gets that piece's bytes; otherwise the pieces are laid over the
/// range as read and the whole is written back, so that the bytes between
/// blocks keep what they hold.
StretchWrite writeStretch(platform::File& target, const Stretch& stretch, uint8_t* window,
                          Spool& spool) {
  const uint64_t span = stretch.end - stretch.begin;
  if (span == 0) return StretchWrite::kDone;
  const auto length = static_cast<size_t>(span);
  // The range is read straight into the spool where it has room for it, so
  // that a stretch of one piece needs no copy of what it holds.
  uint8_t* room = spool.room(length);
  if (target.readAt(stretch.begin, room ? room : window, length) != static_cast<int64_t>(length)) {
    return StretchWrite::kWriteFailed;
  }
  if (room) {
    spool.keepRoom(stretch.begin, length);
  } else if (!spool.keep(stretch.begin, window, length)) {
    return StretchWrite::kNotKept;
  }
  PieceCursor cursor(stretch);
  BlockPiece piece{};
  if (stretch.nonEmptyPieces == 1) {
    while (cursor.next(piece) && piece.count == 0) {
    }
    return target.writeAt(piece.position(), piece.patched, piece.count)
               ? StretchWrite::kDone
               : StretchWrite::kWriteFailed;
  }
  if (room) std::memcpy(window, room, length);
  while (cursor.next(piece)) {
    // An empty block can lie anywhere, also before the stretch.
    if (piece.count == 0) continue;
    copySmall(window + (piece.position() - stretch.begin), piece.patched, piece.count);
  }
  return target.writeAt(stretch.begin, window, length) ? StretchWrite::kDone
                                                       : StretchWrite::kWriteFailed;
}

/// Block lines gathered for one write to standard output: a patch can have
/// millions of blocks, and a call per line would cost more than the writes.
class LineBatch {
 public:
  /// A batch printed to the console of `env`.
  explicit LineBatch(platform::Env& env) : env_(env) {}

  /// Adds the line of a block at `offset` of `length` bytes.
  void add(uint64_t offset, uint64_t length) {
    if (used_ + kLongestLine > sizeof text_) flush();
    used_ += formatBlockLine(text_ + used_, offset, length);
  }

  /// Prints the lines gathered so far.
  void flush() {
    platform::printOut(env_, std::string_view(text_, used_));
    used_ = 0;
  }

 private:
  static constexpr size_t kLongestLine = 48;
  platform::Env& env_;
  char text_[256 * 1024];
  size_t used_ = 0;
};

/// Prints the line of every block, from the records read once more; false
/// when they are no longer what the first pass read, or a stop came.
bool printBlockLines(platform::Env& env, const PatchRecords& records, const StretchLedger& ledger,
                     LineBatch& lines) {
  StretchReader reader =
      StretchReader::verifying(records.file, records.begin, records.end, records.reverse, ledger,
                               StretchReader::Sides::kNone, records.layout);
  Stretch stretch;
  while (!env.stopRequested() && reader.next(stretch)) {
    PieceCursor cursor(stretch);
    BlockPiece piece{};
    while (cursor.next(piece)) {
      if (piece.endsBlock) lines.add(piece.blockOffset, piece.blockLength);
    }
  }
  lines.flush();
  return !reader.failed() && !reader.changed() && !env.stopRequested();
}

/// A fingerprint of the patch's bytes before its records (magic, names,
/// message); nullopt when they cannot be read.
std::optional<uint64_t> headFingerprint(const PatchRecords& records, uint8_t* window) {
  Fingerprint fingerprint;
  for (uint64_t at = 0; at < records.begin;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(records.begin - at, kWindow));
    if (records.file.readAt(at, window, want) != static_cast<int64_t>(want)) return std::nullopt;
    fingerprint.add(window, want);
    at += want;
  }
  return fingerprint.value();
}

/// Writes every stretch that the records hold, each kept in `spool` first,
/// until one fails or a stop comes.
WriteOutcome writeStretches(platform::Env& env, platform::File& target, const PatchRecords& records,
                            const StretchLedger& ledger, uint8_t* window, Spool& spool) {
  StretchReader reader =
      StretchReader::verifying(records.file, records.begin, records.end, records.reverse, ledger,
                               StretchReader::Sides::kPatched, records.layout);
  Stretch stretch;
  while (!env.stopRequested() && reader.next(stretch)) {
    switch (writeStretch(target, stretch, window, spool)) {
      case StretchWrite::kDone:
        break;
      case StretchWrite::kWriteFailed:
        return WriteOutcome::kTargetUnwritable;
      case StretchWrite::kNotKept:
        return WriteOutcome::kNotKept;
    }
  }
  // A patch that stopped delivering, or no longer holds what was checked,
  // cannot be written on.
  if (reader.failed() || reader.changed()) return WriteOutcome::kTargetUnwritable;
  return WriteOutcome::kWritten;
}

/// Gives the target back what `spool` kept, then syncs it. Results are not
/// looked at: this runs only on the way out of a failed or stopped pass and
/// does what it can.
void putBack(platform::File& target, Spool& spool) {
  spool.putBack(target);
  target.sync();
}

/// Holds the stop requests of an environment back for as long as it lives.
class StopHold {
 public:
  explicit StopHold(platform::Env& env) : env_(env) { env_.holdStops(true); }
  ~StopHold() { env_.holdStops(false); }
  StopHold(const StopHold&) = delete;
  StopHold& operator=(const StopHold&) = delete;

 private:
  platform::Env& env_;
};

/// Whether every byte of the `count` bytes at `held` is the byte of one of
/// the two sides at its place: a block torn between its sides.
bool eachByteOfASide(const uint8_t* held, const uint8_t* original, const uint8_t* patched,
                     size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (held[i] != original[i] && held[i] != patched[i]) return false;
  }
  return true;
}

/// What the walk over the blocks found, before the digests are weighed.
struct BlockFindings {
  bool anyBlock = false;
  bool matchesOriginal = true;
  bool matchesPatched = true;
  bool hopeless = false;  ///< A byte of a block holds neither side (with digests).
  bool patchFailed = false;
};

/// Compares every block with both sides, as `checkTarget` says; with
/// `digests`, feeds them the target's ranges as the stretches come.
BlockFindings compareBlocks(platform::File& target, uint64_t size, const PatchRecords& records,
                            StretchLedger& ledger, InOrderDigests* digests) {
  StretchReader reader = StretchReader::recording(records.file, records.begin, records.end,
                                                  records.reverse, ledger, records.layout);
  auto window = windowFor(size);
  // The range as the to side makes it; only the digests need it.
  std::unique_ptr<uint8_t[]> toSide;
  if (digests) toSide = windowFor(size);
  BlockFindings found;
  Stretch stretch;
  while (reader.next(stretch)) {
    found.anyBlock = true;
    // Bytes that are not in the file, or cannot be read, hold neither side.
    uint64_t readable = stretch.begin;
    if (stretch.end > stretch.begin && stretch.begin < size) {
      const size_t want = static_cast<size_t>(std::min(stretch.end, size) - stretch.begin);
      const int64_t got = target.readAt(stretch.begin, window.get(), want);
      if (got > 0) readable += static_cast<uint64_t>(got);
    }
    const uint64_t span = stretch.end - stretch.begin;
    const bool digesting =
        digests && span > 0 && readable == stretch.end && digests->follows(stretch.begin);
    if (digesting) {
      digests->addAsIs(stretch.begin, window.get(), static_cast<size_t>(span));
      copySmall(toSide.get(), window.get(), static_cast<size_t>(span));
    }
    PieceCursor cursor(stretch);
    BlockPiece piece{};
    while (cursor.next(piece)) {
      if (piece.count == 0) continue;
      const uint64_t at = piece.position();
      // Without the sum, which a block near the top of 64 bits wraps.
      if (at < stretch.begin || at > readable || piece.count > readable - at) {
        found.matchesOriginal = found.matchesPatched = false;
        if (digests) {
          found.hopeless = true;
          return found;
        }
      } else {
        uint8_t* held = window.get() + (at - stretch.begin);
        const bool isOriginal =
            (found.matchesOriginal || digests) && sameBytes(held, piece.original, piece.count);
        if (!isOriginal) found.matchesOriginal = false;
        if (found.matchesPatched && !sameBytes(held, piece.patched, piece.count)) {
          found.matchesPatched = false;
        }
        if (digests && !isOriginal) {
          if (!eachByteOfASide(held, piece.original, piece.patched, piece.count)) {
            found.hopeless = true;
            return found;
          }
          // The from digest sees the original side wherever a block lies.
          copySmall(held, piece.original, piece.count);
        }
        if (digesting) {
          copySmall(toSide.get() + (at - stretch.begin), piece.patched, piece.count);
        }
      }
      if (!digests && !found.matchesOriginal && !found.matchesPatched) return found;
    }
    if (digesting) digests->addSides(window.get(), toSide.get(), static_cast<size_t>(span));
  }
  found.patchFailed = reader.failed();
  return found;
}

}  // namespace

TargetState checkTarget(platform::File& target, const PatchRecords& records, StretchLedger& ledger,
                        const FileDigests* digests, std::optional<Digest128>* fileDigest,
                        platform::Env* workers) {
  if (fileDigest != nullptr) fileDigest->reset();
  const uint64_t size = target.size();
  const bool withFile = digests != nullptr && fileDigest != nullptr;
  std::optional<InOrderDigests> inOrder;
  if (digests != nullptr) {
    inOrder.emplace(target, size, withFile, size >= kDigestsOnWorkersFrom ? workers : nullptr);
  }
  const BlockFindings found =
      compareBlocks(target, size, records, ledger, inOrder ? &*inOrder : nullptr);
  if (found.patchFailed) return TargetState::kPatchUnreadable;
  if (found.hopeless) {
    // The walk stopped early; the file's own digest still says which file
    // it is.
    if (withFile) *fileDigest = digestAsIs(target, size);
    return TargetState::kMismatch;
  }
  if (digests == nullptr) {
    if (!found.anyBlock || found.matchesPatched) return TargetState::kAlreadyPatched;
    return found.matchesOriginal ? TargetState::kUnpatched : TargetState::kMismatch;
  }

  std::optional<TargetDigests> proof = inOrder->finish();
  if (!proof && inOrder->outOfOrder()) {
    bool patchFailed = false;
    proof = digestsWindowByWindow(target, size, records, ledger, withFile, patchFailed);
    if (patchFailed) return TargetState::kPatchUnreadable;
  }
  if (proof && withFile) *fileDigest = proof->asIs;
  if (!found.anyBlock || found.matchesPatched) return TargetState::kAlreadyPatched;
  // Bytes that cannot be read prove nothing: the file is not shown to be
  // the patch's own.
  const bool ours = proof && proof->from == digests->original;
  if (!ours) return found.matchesOriginal ? TargetState::kOtherFile : TargetState::kMismatch;
  // The file is the patch's own; what the patch would make of it must then
  // be the file it promises, or the patch contradicts itself.
  if (proof->to != digests->patched) return TargetState::kContradictory;
  return found.matchesOriginal ? TargetState::kUnpatched : TargetState::kInterrupted;
}

WriteOutcome writePatchedData(platform::Env& env, platform::File& target,
                              const PatchRecords& records, const StretchLedger& ledger,
                              bool printLines) {
  auto window = windowFor(std::max(target.size(), records.begin));
  auto lines = std::make_unique<LineBatch>(env);
  StopHold hold(env);
  Spool spool(env);
  WriteOutcome outcome = WriteOutcome::kWritten;
  try {
    const std::optional<uint64_t> head = headFingerprint(records, window.get());
    outcome = writeStretches(env, target, records, ledger, window.get(), spool);
    auto fine = [&] { return outcome == WriteOutcome::kWritten && !env.stopRequested(); };
    if (fine() && !target.sync()) outcome = WriteOutcome::kTargetUnwritable;
    // Only a target that is whole and on stable storage gets its lines, so
    // that how fast they are read never keeps the target half written. A
    // patch found changed meanwhile, here or in its head, was not the one
    // applied to the end: the target gets its bytes back.
    if (fine() && printLines && !printBlockLines(env, records, ledger, *lines)) {
      outcome = WriteOutcome::kTargetUnwritable;
    }
    if (fine() && headFingerprint(records, window.get()) != head) {
      outcome = WriteOutcome::kTargetUnwritable;
    }
  } catch (...) {
    // Whatever ends the run here (memory running out) must not leave the
    // target half patched.
    putBack(target, spool);
    throw;
  }
  if (outcome != WriteOutcome::kWritten || env.stopRequested()) {
    putBack(target, spool);
    if (outcome == WriteOutcome::kWritten) outcome = WriteOutcome::kTargetUnwritable;
  }
  return outcome;
}

}  // namespace varnel
