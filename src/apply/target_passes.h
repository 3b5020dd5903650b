// The two passes over the target of a patch: checking every block against
// both of its sides, then writing the side that the run wants in place.
// Both read the patch's records anew, in stretches (apply/stretches.h).
#pragma once

#include <cstdint>

#include "apply/stretches.h"
#include "platform/env.h"

namespace varnel {

/// The block records of an open patch file and the direction of the run.
struct PatchRecords {
  platform::File& file;
  uint64_t begin;  ///< Where the first record starts.
  uint64_t end;    ///< Where the last record ends: the end of the file.
  bool reverse;    ///< The two sides of every block trade places.
};

/// What the target holds at the blocks of a patch.
enum class TargetState {
  kUnpatched,        ///< Every block holds its original side: the patch may be written.
  kAlreadyPatched,   ///< Every block holds its patched side, or there is no block at all.
  kMismatch,         ///< Some block holds neither side, or the blocks disagree.
  kPatchUnreadable,  ///< The patch stopped delivering its records.
};

/// Compares each block's range of `target` with both sides, in record order,
/// and stops at the first block after which neither side can hold for every
/// block. An empty block matches both sides; a non-empty block reaching past
/// the end of the target, or whose bytes cannot be read, matches neither.
/// Reads blocks that lie close together with one read, writes nothing, and
/// notes in `ledger` what the writing pass must find again.
TargetState checkTarget(platform::File& target, const PatchRecords& records, StretchLedger& ledger);

/// How a writing pass ended. Whenever it is not `kWritten`, every range
/// written has been given back the bytes it held before the pass (best
/// effort) and the target synced.
enum class WriteOutcome {
  kWritten,           ///< Every block written and on stable storage.
  kTargetUnwritable,  ///< A write or the sync failed, the patch changed, or a stop came.
  kNotKept,           ///< What the target held could not be kept for putting back.
};

/// Writes each block's patched side in record order, each range of the
/// target kept (apply/spool.h) before it is overwritten, then forces the
/// target to stable storage. Only then, unless `printLines` is false, it
/// prints each block's line, from the records read once more. Stop requests
/// wait until the pass is over. When a write or the sync fails, the patch no
/// longer holds what `checkTarget` saw (while writing, or while the lines
/// are printed), or a stop request came, every range written gets back the
/// bytes it held, never read from the patch again; the run then ends for
/// the stop, or the outcome says what failed.
WriteOutcome writePatchedData(platform::File& target, const PatchRecords& records,
                              const StretchLedger& ledger, bool printLines = true);

}  // namespace varnel
