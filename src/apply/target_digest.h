// The digests the checking pass takes of a whole target: the target as it
// is, and as each side of a patch would make it, front to back. Taken on
// the reads of the blocks while they come in file order, window by window
// (the records read again for each window) when they do not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "apply/patch_records.h"
#include "apply/stretches.h"
#include "apply/target_digest_workers.h"
#include "base/digest.h"
#include "platform/env.h"

namespace varnel {

/// The digests that the checking pass takes of a whole target, front to
/// back: the target as each side of the patch would make it (`from`, every
/// block's range laid over with the side this run needs first; `to`, with
/// the side it writes), and, when asked for, as it is.
struct WholeDigests {
  DigestStream from;
  DigestStream to;
  DigestStream asIs;
  bool withFile = false;

  /// Feeds the same target bytes to all three: bytes no block lies on.
  void feedPlain(const uint8_t* bytes, size_t count);

  /// Feeds a range as it is and as each side makes it.
  void feedRange(const uint8_t* held, const uint8_t* fromSide, const uint8_t* toSide, size_t count);
};

/// What the whole-target digests came to.
struct TargetDigests {
  Digest128 from{};
  Digest128 to{};
  std::optional<Digest128> asIs;  ///< Only when the file as it is was asked for.
};

/// The digests taken while the checking pass walks the stretches, which
/// works while they come in file order without overlap (as every patch the
/// tool makes stores them). The bytes between the stretches are read here.
class InOrderDigests {
 public:
  /// Digests `target`, of `size` bytes, which must outlive this; the file
  /// as it is too when `withFile`. With `env`, the digests are taken on a
  /// worker it starts, where it gives one with a thread of its own; else
  /// on the caller's thread.
  InOrderDigests(platform::File& target, uint64_t size, bool withFile,
                 platform::Env* env = nullptr);

  /// Whether a range from `begin` on can still be taken in: false once a
  /// range came out of file order, or a byte could not be read.
  bool follows(uint64_t begin);

  /// Takes in the target up to `begin`, then, for the digest of the file
  /// as it is, the `count` bytes at `held` that it holds from there. Only
  /// after `follows(begin)`; `addSides` must follow for the same range.
  void addAsIs(uint64_t begin, const uint8_t* held, size_t count);

  /// Takes in the range of the last `addAsIs` as the from side and the to
  /// side make it.
  void addSides(const uint8_t* fromSide, const uint8_t* toSide, size_t count);

  /// Some stretch came out of file order: the digests must be taken
  /// another way.
  bool outOfOrder() const { return !inOrder_; }

  /// The digests, the rest of the target read too; nullopt when a byte of
  /// it could not be read, or the stretches were out of order.
  std::optional<TargetDigests> finish();

 private:
  /// Reads and takes in the target from where the last range ended up to
  /// `position`.
  void readUpTo(uint64_t position);

  platform::File& target_;
  uint64_t size_;
  WholeDigests sums_;
  /// The digests on a worker, in the order from, to, as is; null when
  /// they are taken on the caller's thread, in `sums_`.
  std::unique_ptr<TargetDigestWorkers> workers_;
  std::unique_ptr<uint8_t[]> gap_;
  uint64_t done_ = 0;
  bool inOrder_ = true;
  bool readable_ = true;
};

/// The digests of a whole target of `size` bytes whose blocks are not
/// stored in file order (or overlap), taken window by window in bounded
/// memory: each window of the target is read once, then every record is
/// read again (checked against `ledger`, as the checking pass recorded it)
/// and the pieces that lie in the window laid over it in record order, so
/// that a later block covers an earlier one as the writing pass would make
/// it. A stretch of the target that no block touches is read and taken in
/// at once. Sets `patchFailed` when the patch stops delivering what the
/// checking pass read; nullopt when that happens or a byte of the target
/// cannot be read.
std::optional<TargetDigests> digestsWindowByWindow(platform::File& target, uint64_t size,
                                                   const PatchRecords& records,
                                                   const StretchLedger& ledger, bool withFile,
                                                   bool& patchFailed);

/// The digest of the whole target of `size` bytes as it is, read front to
/// back; nullopt when a byte of it cannot be read.
std::optional<Digest128> digestAsIs(platform::File& target, uint64_t size);

}  // namespace varnel
