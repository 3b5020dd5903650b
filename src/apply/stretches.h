// The block records of a patch, read from the file in stretches: each
// stretch is the work that one read and one write of the target can do.
//
// Small records are read through one large buffer and grouped while their
// blocks follow one another closely in the target, so that thousands of tiny
// blocks cost one read and one write. A record too long for the buffer comes
// in pieces of bounded size, both of its sides at once. Either way memory
// stays bounded, whatever the size of the patch.
//
// The passes over the target read the patch again and again; a fingerprint
// of every stretch, taken in the first pass, tells whether a later pass sees
// the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "patch/patch_format.h"
#include "platform/env.h"

namespace varnel {

/// The part of one block that a stretch holds: all of a short block, or one
/// piece of a long one. Both sides have `count` bytes.
struct BlockPiece {
  uint64_t blockOffset;  ///< Where the whole block starts in the target.
  uint64_t blockLength;  ///< The whole block's length, trimmed.
  uint64_t start;        ///< Where in the block this piece starts.
  uint32_t count;        ///< The piece's length.
  const uint8_t* original;
  const uint8_t* patched;
  bool endsBlock;  ///< This is the block's last piece.

  /// Where the piece starts in the target.
  uint64_t position() const { return blockOffset + start; }
};

/// Blocks or pieces of blocks that lie in ascending order without overlap,
/// close enough together to be read and written as one range of the target:
/// whole short records side by side in the patch, or one piece of a long
/// record. Walk its pieces with a `PieceCursor`.
struct Stretch {
  uint64_t begin = 0;         ///< The first target byte touched.
  uint64_t end = 0;           ///< One past the last target byte touched; begin when none.
  size_t nonEmptyPieces = 0;  ///< Pieces that touch the target.

  // Short records: their bytes as stored, back to back, and the trimmed
  // length of each, found once as the stretch was read.
  const uint8_t* records = nullptr;
  size_t recordsSize = 0;
  const uint32_t* trims = nullptr;
  bool reverse = false;
  PatchLayout layout = PatchLayout::kNarrow;

  // A long record: the one piece.
  bool isLong = false;
  BlockPiece longPiece{};
};

/// Walks the pieces of a stretch in order.
///
/// What it needs of the stretch is copied in, not read through a
/// reference: the callers write bytes between pieces, and a write through a
/// byte pointer could otherwise change any field, so that each would be
/// loaded again for every one of millions of tiny records.
class PieceCursor {
 public:
  explicit PieceCursor(const Stretch& stretch)
      : records_(stretch.records),
        recordsSize_(stretch.isLong ? 0 : stretch.recordsSize),
        trims_(stretch.trims),
        wide_(stretch.layout == PatchLayout::kWide),
        reverse_(stretch.reverse),
        long_(stretch.isLong ? &stretch.longPiece : nullptr) {}

  /// The next piece; false after the last.
  bool next(BlockPiece& piece) {
    if (long_ != nullptr) {
      piece = *long_;
      long_ = nullptr;
      return true;
    }
    if (done_ >= recordsSize_) return false;
    const uint8_t* record = records_ + done_;
    const PatchLayout layout = wide_ ? PatchLayout::kWide : PatchLayout::kNarrow;
    const auto [offset, stored] = RecordHead::decodeFrom(record, layout);
    // A short record is whole in the stretch, so its length fits memory.
    const auto length = static_cast<size_t>(stored);
    const uint8_t* original = record + RecordHead::encodedSize(layout);
    const uint8_t* patched = original + length;
    const auto trimmed = trims_ != nullptr
                             ? trims_[record_]
                             : static_cast<uint32_t>(trimmedLength(original, patched, length));
    if (reverse_) std::swap(original, patched);
    piece = BlockPiece{offset, trimmed, 0, trimmed, original, patched, true};
    done_ += RecordHead::encodedSize(layout) + 2 * length;
    ++record_;
    return true;
  }

 private:
  const uint8_t* records_;
  size_t recordsSize_;
  const uint32_t* trims_;
  bool wide_;
  bool reverse_;
  const BlockPiece* long_;  ///< The one piece of a long record, until it is walked.
  size_t done_ = 0;
  size_t record_ = 0;  ///< Index of the next short record in the stretch.
};

/// Where a stretch of many short records lay, as the first reading found
/// it: a later reading whose bytes have the same fingerprint takes the
/// stretch as a whole instead of walking its records to group them again.
struct ShortStretchNote {
  uint64_t stretch;   ///< The stretch's index among all stretches read.
  uint64_t begin;     ///< `Stretch::begin`.
  uint64_t end;       ///< `Stretch::end`.
  uint32_t bytes;     ///< `Stretch::recordsSize`.
  uint32_t nonEmpty;  ///< `Stretch::nonEmptyPieces`.
};

/// What the first reading of a patch's records noted, for the later ones.
struct StretchLedger {
  /// In stretch order: one per stretch of short records, two per piece of a
  /// long record (one for each half of the record, which are read apart).
  std::vector<uint64_t> fingerprints;
  std::vector<uint64_t> longTrims;  ///< The trimmed length of each long record.
  /// In stretch order, the stretches of short records that hold enough
  /// records to be worth noting (a few bytes against thousands).
  std::vector<ShortStretchNote> shortStretches;
};

/// Reads the block records of an open patch file from `begin` to `end`.
/// With `reverse`, the two sides of every block trade places.
class StretchReader {
 public:
  /// A reader that notes in `ledger` what the later passes must find again.
  static StretchReader recording(platform::File& patch, uint64_t begin, uint64_t end, bool reverse,
                                 StretchLedger& ledger, PatchLayout layout = PatchLayout::kNarrow) {
    return StretchReader(patch, begin, end, reverse, ledger, &ledger, Sides::kBoth, layout);
  }

  /// Which sides of the blocks a reader must deliver; with `kNone`, only
  /// where the blocks lie and how long they are.
  enum class Sides { kBoth, kOriginal, kPatched, kNone };

  /// A reader that checks every stretch against what `ledger` noted. Of
  /// long records it reads only `sides`; the other side of their pieces is
  /// null.
  static StretchReader verifying(platform::File& patch, uint64_t begin, uint64_t end, bool reverse,
                                 const StretchLedger& ledger, Sides sides,
                                 PatchLayout layout = PatchLayout::kNarrow) {
    return StretchReader(patch, begin, end, reverse, ledger, nullptr, sides, layout);
  }

  ~StretchReader();
  StretchReader(const StretchReader&) = delete;
  StretchReader& operator=(const StretchReader&) = delete;

  /// Reads the next stretch; false at the end of the records, or when the
  /// patch cannot be read (`failed`) or differs from the ledger (`changed`).
  /// The stretch's bytes stay valid until the next call.
  bool next(Stretch& stretch);

  /// The patch stopped delivering before its end (a read error, a cut).
  bool failed() const { return failed_; }

  /// A verifying reader found a stretch, or a number of stretches, other
  /// than the ledger noted.
  bool changed() const { return changed_; }

  /// Stretches read so far.
  size_t count() const { return index_; }

 private:
  class Buffer;

  StretchReader(platform::File& patch, uint64_t begin, uint64_t end, bool reverse,
                const StretchLedger& ledger, StretchLedger* notes, Sides sides, PatchLayout layout);

  bool nextShort(Stretch& stretch);
  /// `nextShort` for the records of `layout`.
  template <PatchLayout layout>
  bool nextShortIn(Stretch& stretch);
  /// Takes the stretch that `note` describes, checked by its fingerprint
  /// alone; its pieces are trimmed as they are walked.
  bool nextNoted(Stretch& stretch, const ShortStretchNote& note);
  bool nextLongPiece(Stretch& stretch);
  bool startLong(uint64_t offset, uint64_t length);
  /// Notes the fingerprint of what was just read (a recording reader) or
  /// tells whether it is the one noted next (a verifying reader, which
  /// passes `read` false for a part it did not read); false on a mismatch.
  bool noteOrCheck(uint64_t fingerprint, bool read = true);

  platform::File& patch_;
  uint64_t end_;
  bool reverse_;
  const StretchLedger& ledger_;
  StretchLedger* notes_;  ///< Where a recording reader notes; null when verifying.
  Sides sides_;
  PatchLayout layout_;
  size_t recordHead_;  ///< The bytes of a record head in `layout_`.
  size_t fingerprintIndex_ = 0;
  std::unique_ptr<Buffer> buffer_;
  /// The trimmed length of each short record of the current stretch.
  std::unique_ptr<uint32_t[]> trims_;
  std::unique_ptr<uint8_t[]> originalPiece_;
  std::unique_ptr<uint8_t[]> patchedPiece_;
  size_t index_ = 0;
  size_t longIndex_ = 0;
  size_t noteIndex_ = 0;  ///< The next of `ledger_.shortStretches` to meet.
  bool failed_ = false;
  bool changed_ = false;

  // The long record being read piece by piece.
  bool inLong_ = false;
  uint64_t longData_ = 0;  ///< Where its original side starts in the patch.
  uint64_t longOffset_ = 0;
  uint64_t longStored_ = 0;
  uint64_t longTrimmed_ = 0;
  uint64_t longDone_ = 0;
};

}  // namespace varnel
