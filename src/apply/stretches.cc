#include "apply/stretches.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/fingerprint.h"
#include "patch/patch_format.h"

namespace varnel {
namespace {

/// The largest buffer through which short records are read. A stretch of
/// short records spans at most half the buffer, so that the bytes of one
/// stretch never need to move while it is read.
constexpr size_t kBufferSize = size_t{4} << 20;
/// A record longer than this is read piece by piece instead.
constexpr uint64_t kLongestShortRecord = size_t{1} << 20;
/// The most bytes of each side of a long record held at once.
constexpr uint32_t kLongPiece = uint32_t{1} << 20;
/// The most target bytes one stretch may span.
constexpr uint64_t kStretchSpan = uint64_t{1} << 20;
/// Blocks whose gap is at most this many bytes share a stretch: rewriting
/// the bytes between them costs less than another read and write.
constexpr uint64_t kGapWithinStretch = 4096;

/// A stretch of short records of at least this many is noted for the later
/// readings, which then need not walk its records to find where it ends.
constexpr size_t kNotedRecords = 64;

/// How much of the patch one read fetches into the buffer.
constexpr size_t kFillPiece = 256 * 1024;

}  // namespace

/// Sequential reading of a stretch of the patch file through one buffer.
/// Bytes viewed since the last `beginStretch` stay where they are until the
/// next one.
class StretchReader::Buffer {
 public:
  /// A buffer for the bytes from `begin` to `end`: small patches get a
  /// small one, in which any of their records fits.
  Buffer(platform::File& file, uint64_t begin, uint64_t end)
      : file_(file),
        capacity_(static_cast<size_t>(
            std::min<uint64_t>(kBufferSize, 2 * (end - begin) + 2 * RecordHead::kWideEncodedSize))),
        data_(std::make_unique<uint8_t[]>(capacity_)),
        fileAt_(begin),
        end_(end) {}

  /// The most patch bytes one stretch may span.
  size_t stretchBytes() const { return capacity_ / 2; }

  /// The file position of the next unconsumed byte.
  uint64_t position() const { return fileAt_ - (filled_ - start_); }

  /// Makes room for a stretch of up to `stretchBytes` from the position on.
  void beginStretch() {
    if (start_ <= capacity_ - stretchBytes()) return;
    std::memmove(data_.get(), data_.get() + start_, filled_ - start_);
    filled_ -= start_;
    start_ = 0;
  }

  /// The `count` bytes that begin `ahead` bytes past the position, or null
  /// when the file ends first. `ahead + count` must not exceed the room made
  /// by `beginStretch`.
  const uint8_t* view(size_t ahead, size_t count) {
    if (start_ + ahead + count > filled_ && !fill(start_ + ahead + count)) return nullptr;
    return data_.get() + start_ + ahead;
  }

  /// The bytes buffered from the position on, `heldBytes` of them; they
  /// stay where they are until the next `beginStretch`.
  const uint8_t* held() const { return data_.get() + start_; }
  size_t heldBytes() const { return filled_ - start_; }

  /// Moves the position `count` bytes on, past buffered bytes or not.
  void consume(uint64_t count) {
    if (count <= filled_ - start_) {
      start_ += static_cast<size_t>(count);
      return;
    }
    fileAt_ = position() + count;
    start_ = filled_ = 0;
  }

  bool failed() const { return failed_; }

 private:
  /// Reads on until the first `need` bytes of `data_` hold file bytes, a
  /// piece at a time, so that what is read is still in the processor's
  /// cache when it is looked at; false when the file ends first.
  bool fill(size_t need) {
    while (filled_ < need) {
      const uint64_t left = end_ - fileAt_;
      if (left == 0) return false;
      const size_t room = std::max(need - filled_, std::min(kFillPiece, capacity_ - filled_));
      const size_t want = static_cast<size_t>(std::min<uint64_t>(room, left));
      const int64_t got = file_.readAt(fileAt_, data_.get() + filled_, want);
      if (got <= 0 || static_cast<size_t>(got) < want) {
        // The file delivers less than it held when it was opened.
        failed_ = true;
        return false;
      }
      filled_ += want;
      fileAt_ += want;
    }
    return true;
  }

  platform::File& file_;
  size_t capacity_;
  std::unique_ptr<uint8_t[]> data_;
  size_t start_ = 0;   ///< Index of the position in `data_`.
  size_t filled_ = 0;  ///< Bytes of `data_` that hold file bytes.
  uint64_t fileAt_;    ///< The file position of `data_[filled_]`.
  uint64_t end_;
  bool failed_ = false;
};

StretchReader::StretchReader(platform::File& patch, uint64_t begin, uint64_t end, bool reverse,
                             const StretchLedger& ledger, StretchLedger* notes, Sides sides,
                             PatchLayout layout)
    : patch_(patch),
      end_(end),
      reverse_(reverse),
      ledger_(ledger),
      notes_(notes),
      sides_(sides),
      layout_(layout),
      recordHead_(RecordHead::encodedSize(layout)),
      buffer_(std::make_unique<Buffer>(patch, begin, end)) {}

StretchReader::~StretchReader() = default;

bool StretchReader::next(Stretch& stretch) {
  stretch = Stretch{};
  stretch.reverse = reverse_;
  stretch.layout = layout_;
  if (failed_ || changed_) return false;
  const bool more = inLong_ ? nextLongPiece(stretch) : nextShort(stretch);
  if (buffer_->failed()) failed_ = true;
  if (!more && !failed_ && !changed_ && notes_ == nullptr &&
      fingerprintIndex_ != ledger_.fingerprints.size() && buffer_->position() >= end_) {
    changed_ = true;  // fewer stretches than before
  }
  return more && !failed_ && !changed_;
}

bool StretchReader::nextShort(Stretch& stretch) {
  if (notes_ == nullptr && noteIndex_ < ledger_.shortStretches.size() &&
      ledger_.shortStretches[noteIndex_].stretch == index_) {
    return nextNoted(stretch, ledger_.shortStretches[noteIndex_++]);
  }
  return layout_ == PatchLayout::kWide ? nextShortIn<PatchLayout::kWide>(stretch)
                                       : nextShortIn<PatchLayout::kNarrow>(stretch);
}

template <PatchLayout layout>
bool StretchReader::nextShortIn(Stretch& stretch) {
  constexpr size_t kHead = RecordHead::encodedSize(layout);
  buffer_->beginStretch();
  const size_t room = buffer_->stretchBytes();
  // Every record has at least a head, so a stretch holds at most this many.
  // Left uninitialised, the array costs memory only where stretches of many
  // records write it.
  // (A plain new[]: the web build's library has no make_unique_for_overwrite.)
  if (!trims_) trims_.reset(new uint32_t[room / kHead + 1]);
  const uint64_t position = buffer_->position();
  const uint64_t left = position < end_ ? end_ - position : 0;
  // The records are walked where they lie in the buffer; it is read on
  // only when the next record is not in it yet.
  const uint8_t* base = buffer_->held();
  size_t held = buffer_->heldBytes();
  auto have = [&](size_t count) {
    if (count <= held) return true;
    if (buffer_->view(0, count) == nullptr) return false;
    base = buffer_->held();
    held = buffer_->heldBytes();
    return true;
  };
  // Kept in locals, not in `stretch` or members, so that the stores of the
  // trimmed lengths need not be taken as changing them.
  uint32_t* const trims = trims_.get();
  size_t scanned = 0;
  size_t records = 0;
  uint64_t begin = 0;
  uint64_t lastEnd = 0;
  size_t nonEmpty = 0;
  while (scanned < left) {
    // The head of the next record must fit in the room of the stretch too:
    // past it lies the end of the buffer.
    if (scanned + kHead > room) break;
    if (!have(scanned + kHead)) {
      failed_ = true;
      return false;
    }
    const auto [offset, stored] = RecordHead::decodeFrom(base + scanned, layout);
    const uint64_t recordSize = RecordHead{offset, stored}.recordSize(layout);
    if (recordSize > kLongestShortRecord) {
      if (scanned > 0) break;
      buffer_->consume(kHead);
      if (!startLong(offset, stored)) return false;
      return nextLongPiece(stretch);
    }
    const auto length = static_cast<size_t>(stored);
    const size_t next = scanned + static_cast<size_t>(recordSize);
    if (next > room) break;
    if (!have(next)) {
      failed_ = true;
      return false;
    }
    const uint8_t* original = base + scanned + kHead;
    const auto trimmed = static_cast<uint32_t>(trimmedLength(original, original + length, length));
    trims[records] = trimmed;
    if (trimmed > 0) {
      const uint64_t end = offset + trimmed;
      if (nonEmpty > 0) {
        // A block before the last one's end wraps around to a large gap.
        if (offset - lastEnd > kGapWithinStretch || end - begin > kStretchSpan) break;
      } else {
        begin = offset;
      }
      lastEnd = end;
      ++nonEmpty;
    }
    ++records;
    scanned = next;
  }
  if (scanned == 0) return false;
  if (nonEmpty > 0) {
    stretch.begin = begin;
    stretch.end = lastEnd;
  }
  stretch.nonEmptyPieces = nonEmpty;
  stretch.records = base;
  stretch.recordsSize = scanned;
  stretch.trims = trims;
  if (notes_ != nullptr && records >= kNotedRecords) {
    notes_->shortStretches.push_back(ShortStretchNote{index_, stretch.begin, stretch.end,
                                                      static_cast<uint32_t>(scanned),
                                                      static_cast<uint32_t>(nonEmpty)});
  }
  Fingerprint fingerprint;
  fingerprint.add(stretch.records, scanned);
  buffer_->consume(scanned);
  ++index_;
  return noteOrCheck(fingerprint.value());
}

bool StretchReader::nextNoted(Stretch& stretch, const ShortStretchNote& note) {
  buffer_->beginStretch();
  const uint64_t position = buffer_->position();
  const uint64_t left = position < end_ ? end_ - position : 0;
  // The same bytes as before lie where they lay, so a stretch that no
  // longer fits is a patch that changed.
  if (note.bytes == 0 || note.bytes > buffer_->stretchBytes() || note.bytes > left) {
    changed_ = true;
    return false;
  }
  const uint8_t* records = buffer_->view(0, note.bytes);
  if (records == nullptr) {
    failed_ = true;
    return false;
  }
  // Bytes of the same fingerprint group as they grouped before: the stretch
  // spans what it spanned then.
  stretch.begin = note.begin;
  stretch.end = note.end;
  stretch.nonEmptyPieces = note.nonEmpty;
  stretch.records = records;
  stretch.recordsSize = note.bytes;
  Fingerprint fingerprint;
  fingerprint.add(records, note.bytes);
  buffer_->consume(note.bytes);
  ++index_;
  return noteOrCheck(fingerprint.value());
}

bool StretchReader::startLong(uint64_t offset, uint64_t length) {
  longData_ = buffer_->position();
  if (length > (end_ - longData_) / 2) {
    failed_ = true;
    return false;
  }
  buffer_->consume(2 * length);
  if (!originalPiece_) {
    originalPiece_ = std::make_unique<uint8_t[]>(kLongPiece);
    patchedPiece_ = std::make_unique<uint8_t[]>(kLongPiece);
  }
  uint64_t trimmed = 0;
  if (notes_ == nullptr) {
    if (longIndex_ >= ledger_.longTrims.size()) {
      changed_ = true;
      return false;
    }
    trimmed = ledger_.longTrims[longIndex_];
    if (trimmed > length) {
      changed_ = true;
      return false;
    }
  } else {
    // The common tail is found from the end, a piece at a time; usually the
    // last piece already holds a difference.
    for (uint64_t left = length; left > 0 && trimmed == 0;) {
      const auto count = static_cast<uint32_t>(std::min<uint64_t>(left, kLongPiece));
      const uint64_t at = longData_ + (left - count);
      if (patch_.readAt(at, originalPiece_.get(), count) != count ||
          patch_.readAt(at + length, patchedPiece_.get(), count) != count) {
        failed_ = true;
        return false;
      }
      const size_t kept = trimmedLength(originalPiece_.get(), patchedPiece_.get(), count);
      if (kept > 0) trimmed = left - count + kept;
      left -= count;
    }
    notes_->longTrims.push_back(trimmed);
  }
  ++longIndex_;
  inLong_ = true;
  longOffset_ = offset;
  longStored_ = length;
  longTrimmed_ = trimmed;
  longDone_ = 0;
  return true;
}

bool StretchReader::nextLongPiece(Stretch& stretch) {
  const auto count =
      static_cast<uint32_t>(std::min<uint64_t>(longTrimmed_ - longDone_, kLongPiece));
  const uint64_t at = longData_ + longDone_;
  // The halves of the record as stored; with `reverse` the first half is
  // the side this run writes.
  const Sides firstHalf = reverse_ ? Sides::kPatched : Sides::kOriginal;
  const Sides secondHalf = reverse_ ? Sides::kOriginal : Sides::kPatched;
  uint8_t* first = sides_ == Sides::kBoth || sides_ == firstHalf ? originalPiece_.get() : nullptr;
  uint8_t* second = sides_ == Sides::kBoth || sides_ == secondHalf ? patchedPiece_.get() : nullptr;
  if ((first != nullptr && patch_.readAt(at, first, count) != count) ||
      (second != nullptr && patch_.readAt(at + longStored_, second, count) != count)) {
    failed_ = true;
    return false;
  }
  const bool last = longDone_ + count == longTrimmed_;
  stretch.isLong = true;
  stretch.nonEmptyPieces = count > 0 ? 1 : 0;
  stretch.longPiece = BlockPiece{longOffset_,
                                 longTrimmed_,
                                 longDone_,
                                 count,
                                 reverse_ ? second : first,
                                 reverse_ ? first : second,
                                 last};
  stretch.begin = longOffset_ + longDone_;
  stretch.end = stretch.begin + count;
  longDone_ += count;
  if (last) inLong_ = false;
  ++index_;
  // One fingerprint per half, each with where the piece lies in the record.
  auto fingerprintOf = [&](const uint8_t* half) {
    Fingerprint fingerprint;
    fingerprint.addNumber(longOffset_);
    fingerprint.addNumber(longStored_);
    fingerprint.addNumber(longTrimmed_);
    fingerprint.addNumber(stretch.longPiece.start);
    if (half != nullptr) fingerprint.add(half, count);
    return fingerprint.value();
  };
  return noteOrCheck(fingerprintOf(first), first != nullptr) &&
         noteOrCheck(fingerprintOf(second), second != nullptr);
}

bool StretchReader::noteOrCheck(uint64_t fingerprint, bool read) {
  if (notes_ != nullptr) {
    notes_->fingerprints.push_back(fingerprint);
  } else if (fingerprintIndex_ >= ledger_.fingerprints.size() ||
             (read && ledger_.fingerprints[fingerprintIndex_] != fingerprint)) {
    changed_ = true;
    return false;
  }
  ++fingerprintIndex_;
  return true;
}

}  // namespace varnel
