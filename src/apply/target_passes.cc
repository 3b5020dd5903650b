#include "apply/target_passes.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "apply/block_line.h"
#include "platform/console.h"

namespace varnel {
namespace {

/// Room for the target bytes of the largest stretch.
constexpr size_t kWindow = size_t{1} << 20;

/// A buffer for the target bytes of any stretch within a target of `size`.
std::unique_ptr<uint8_t[]> windowFor(uint64_t size) {
  return std::make_unique<uint8_t[]>(static_cast<size_t>(std::min<uint64_t>(kWindow, size + 1)));
}

/// Which side of the blocks a writing pass puts in place.
enum class Side { kOriginal, kPatched };

const uint8_t* sideOf(const BlockPiece& piece, Side side) {
  return side == Side::kPatched ? piece.patched : piece.original;
}

/// memcmp and memcpy for the tiny blocks that most patches are made of,
/// where a library call costs more than the bytes.
bool sameBytes(const uint8_t* a, const uint8_t* b, size_t count) {
  if (count > 16) return std::memcmp(a, b, count) == 0;
  for (size_t i = 0; i < count; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

void copyBytes(uint8_t* to, const uint8_t* from, size_t count) {
  if (count > 16) {
    std::memcpy(to, from, count);
    return;
  }
  for (size_t i = 0; i < count; ++i) to[i] = from[i];
}

/// Puts `side` of every piece of `stretch` into the target. Pieces that
/// cover the stretch without a gap are written as they are; otherwise the
/// stretch is read, the pieces laid over it, and the whole written back, so
/// that the bytes between blocks keep what they hold.
bool writeStretch(platform::File& target, const Stretch& stretch, Side side, uint8_t* window) {
  const uint64_t span = stretch.end - stretch.begin;
  if (span == 0) return true;
  PieceCursor cursor(stretch);
  BlockPiece piece{};
  if (stretch.touching == 1) {
    while (cursor.next(piece) && piece.count == 0) {
    }
    return target.writeAt(piece.position(), sideOf(piece, side), piece.count);
  }
  if (stretch.covered != span && target.readAt(stretch.begin, window, static_cast<size_t>(span)) !=
                                     static_cast<int64_t>(span)) {
    return false;
  }
  while (cursor.next(piece)) {
    // An empty block can lie anywhere, also before the stretch.
    if (piece.count == 0) continue;
    copyBytes(window + (piece.position() - stretch.begin), sideOf(piece, side), piece.count);
  }
  return target.writeAt(stretch.begin, window, static_cast<size_t>(span));
}

/// Block lines gathered for one write to standard output: a patch can have
/// millions of blocks, and a call per line would cost more than the writes.
class LineBatch {
 public:
  /// Adds the line of a block at `offset` of `length` bytes.
  void add(uint32_t offset, uint64_t length) {
    if (used_ + kLongestLine > sizeof text_) flush();
    used_ += formatBlockLine(text_ + used_, offset, length);
  }

  /// Prints the lines gathered so far.
  void flush() {
    platform::printOut(std::string_view(text_, used_));
    used_ = 0;
  }

 private:
  static constexpr size_t kLongestLine = 48;
  char text_[64 * 1024];
  size_t used_ = 0;
};

/// Puts back the original side of the first `count` stretches, reading them
/// from the patch once more, then syncs. Results are not looked at: this
/// runs only on the way out of a failed or stopped pass and does what it
/// can; a stretch that the patch no longer holds as it was cannot be put
/// back from it and ends the repair.
void restore(platform::File& target, const PatchRecords& records, const StretchLedger& ledger,
             size_t count, uint8_t* window) {
  StretchReader reader =
      StretchReader::verifying(records.file, records.begin, records.end, records.reverse, ledger,
                               StretchReader::Sides::kOriginal);
  Stretch stretch;
  for (size_t i = 0; i < count && reader.next(stretch); ++i) {
    writeStretch(target, stretch, Side::kOriginal, window);
  }
  target.sync();
}

/// Holds stop requests back for as long as it lives.
class StopHold {
 public:
  StopHold() { platform::env().holdStops(true); }
  ~StopHold() { platform::env().holdStops(false); }
  StopHold(const StopHold&) = delete;
  StopHold& operator=(const StopHold&) = delete;
};

/// The digest of a whole target taken front to back, with the ranges of the
/// blocks laid over with their original side: the bytes between the blocks
/// are read here, those of the blocks come from the checking pass.
class TargetDigest {
 public:
  TargetDigest(platform::File& target, uint64_t size) : target_(target), size_(size) {}

  /// Takes in the target's bytes up to `begin`, then the `count` bytes at
  /// `bytes`, which stand for the target from `begin` on. A range that does
  /// not follow the ones before makes the digest unusable.
  void add(uint64_t begin, const uint8_t* bytes, size_t count) {
    if (!usable_ || begin < done_) {
      usable_ = false;
      return;
    }
    readUpTo(begin);
    if (!usable_) return;
    stream_.update(bytes, count);
    done_ = begin + count;
  }

  /// Whether the target's digest, the rest read too, is `expected`.
  bool is(const Digest128& expected) {
    readUpTo(size_);
    return usable_ && stream_.finish() == expected;
  }

 private:
  void readUpTo(uint64_t position) {
    if (position <= done_) return;
    if (!gap_) gap_ = std::make_unique<uint8_t[]>(kWindow);
    while (usable_ && done_ < position) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kWindow, position - done_));
      if (target_.readAt(done_, gap_.get(), want) != static_cast<int64_t>(want)) {
        usable_ = false;  // bytes that cannot be read prove nothing
        return;
      }
      stream_.update(gap_.get(), want);
      done_ += want;
    }
  }

  platform::File& target_;
  uint64_t size_;
  DigestStream stream_;
  std::unique_ptr<uint8_t[]> gap_;
  uint64_t done_ = 0;
  bool usable_ = true;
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

}  // namespace

TargetState checkTarget(platform::File& target, const PatchRecords& records, StretchLedger& ledger,
                        const Digest128* original) {
  StretchReader reader =
      StretchReader::recording(records.file, records.begin, records.end, records.reverse, ledger);
  const uint64_t size = target.size();
  auto window = windowFor(size);
  std::optional<TargetDigest> digest;
  if (original != nullptr) digest.emplace(target, size);
  bool anyBlock = false;
  bool matchesOriginal = true;
  bool matchesPatched = true;
  Stretch stretch;
  while (reader.next(stretch)) {
    anyBlock = true;
    // Bytes that are not in the file, or cannot be read, hold neither side.
    uint64_t readable = stretch.begin;
    if (stretch.end > stretch.begin && stretch.begin < size) {
      const size_t want = static_cast<size_t>(std::min(stretch.end, size) - stretch.begin);
      const int64_t got = target.readAt(stretch.begin, window.get(), want);
      if (got > 0) readable += static_cast<uint64_t>(got);
    }
    PieceCursor cursor(stretch);
    BlockPiece piece{};
    while (cursor.next(piece)) {
      if (piece.count == 0) continue;
      const uint64_t at = piece.position();
      if (at < stretch.begin || at + piece.count > readable) {
        matchesOriginal = matchesPatched = false;
        if (digest) return TargetState::kMismatch;
      } else {
        uint8_t* held = window.get() + (at - stretch.begin);
        const bool isOriginal = sameBytes(held, piece.original, piece.count);
        if (!isOriginal) matchesOriginal = false;
        if (matchesPatched && !sameBytes(held, piece.patched, piece.count)) {
          matchesPatched = false;
        }
        if (digest && !isOriginal) {
          if (!eachByteOfASide(held, piece.original, piece.patched, piece.count)) {
            return TargetState::kMismatch;
          }
          // The digest sees the original side wherever a block lies.
          copyBytes(held, piece.original, piece.count);
        }
      }
      if (!digest && !matchesOriginal && !matchesPatched) return TargetState::kMismatch;
    }
    if (digest && stretch.end > stretch.begin) {
      digest->add(stretch.begin, window.get(), static_cast<size_t>(stretch.end - stretch.begin));
    }
  }
  if (reader.failed()) return TargetState::kPatchUnreadable;
  if (!anyBlock || matchesPatched) return TargetState::kAlreadyPatched;
  if (!digest) return TargetState::kUnpatched;
  const bool ours = digest->is(*original);
  if (matchesOriginal) return ours ? TargetState::kUnpatched : TargetState::kOtherFile;
  return ours ? TargetState::kInterrupted : TargetState::kMismatch;
}

bool writePatchedData(platform::File& target, const PatchRecords& records,
                      const StretchLedger& ledger) {
  platform::Env& env = platform::env();
  auto window = windowFor(target.size());
  auto lines = std::make_unique<LineBatch>();
  StopHold hold;
  size_t touched = 0;
  bool written = true;
  try {
    StretchReader reader =
        StretchReader::verifying(records.file, records.begin, records.end, records.reverse, ledger,
                                 StretchReader::Sides::kPatched);
    Stretch stretch;
    while (!env.stopRequested() && reader.next(stretch)) {
      touched = reader.count();
      if (!writeStretch(target, stretch, Side::kPatched, window.get())) {
        written = false;
        break;
      }
      PieceCursor cursor(stretch);
      BlockPiece piece{};
      while (cursor.next(piece)) {
        if (piece.endsBlock) lines->add(piece.blockOffset, piece.blockLength);
      }
    }
    // A patch that stopped delivering, or no longer holds what was checked,
    // cannot be written on.
    if (reader.failed() || reader.changed()) written = false;
    if (written && !env.stopRequested()) written = target.sync();
    lines->flush();
  } catch (...) {
    // Whatever ends the run here (memory running out) must not leave the
    // target half patched.
    restore(target, records, ledger, touched, window.get());
    throw;
  }
  const bool stopped = env.stopRequested();
  if (!written || stopped) restore(target, records, ledger, touched, window.get());
  return written && !stopped;
}

}  // namespace varnel
