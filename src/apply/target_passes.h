// The two passes over the target of a patch: checking every block against
// both of its sides, then writing the side that the run wants in place.
// Both read the patch's records anew, in stretches (apply/stretches.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "apply/patch_records.h"
#include "apply/stretches.h"
#include "base/digest.h"
#include "patch/digest_record.h"
#include "platform/env.h"

namespace varnel {

/// What the target holds at the blocks of a patch.
enum class TargetState {
  kUnpatched,        ///< Every block holds its original side: the patch may be written.
  kAlreadyPatched,   ///< Every block holds its patched side, or there is no block at all.
  kMismatch,         ///< Some block holds neither side, or the blocks disagree.
  kOtherFile,        ///< Every block holds its original side, but the file is not the one
                     ///< the patch was made for: its digest differs.
  kInterrupted,      ///< The blocks hold a mix of both sides, byte by byte, and the file is
                     ///< the one the patch was made for: a run was cut short on it.
  kContradictory,    ///< The file is the one the patch was made for, but written with the
                     ///< patch it would not be the file the patch promises: the patch is
                     ///< damaged.
  kPatchUnreadable,  ///< The patch stopped delivering its records.
};

/// The line said before a target left partly patched is finished, in each
/// direction.
inline constexpr std::string_view kInterruptedApplyLine =
    "File is partly patched by an interrupted run; finishing the patch";
inline constexpr std::string_view kInterruptedUndoLine =
    "File is partly patched by an interrupted run; undoing the patch";

/// Compares each block's range of `target` with both sides, in record order.
/// An empty block matches both sides; a non-empty block reaching past the
/// end of the target, or whose bytes cannot be read, matches neither.
/// Reads blocks that lie close together with one read, writes nothing, and
/// notes in `ledger` what the writing pass must find again.
///
/// Without `digests` (the digests of the whole files a patch carries, with
/// the roles of the run: `original` before this run writes, `patched`
/// after) it stops at the first block after which neither side can hold for
/// every block. With them, the whole target is read once and digested in
/// file order twice, on the same reads: once with every block's range taken
/// as its original side, which tells whether the file is the patch's own
/// (also when its blocks are a mix of both sides), and once with every
/// block's range taken as its patched side (later records over earlier
/// ones, as the writing pass leaves it), which must then be the patched
/// digest, or the patch contradicts itself. It then stops only at a byte of
/// a block that holds neither side. Blocks stored out of file order are
/// digested window by window, in bounded memory, the records read again for
/// each window.
///
/// With `digests` and `fileDigest`, `*fileDigest` gets the digest of the
/// target as it is (no side laid over it) whenever every byte of the target
/// could be read, whatever the state; otherwise it is left empty.
///
/// With `workers`, the digests of a large target are taken on workers it
/// starts, beside the reads; the state is the same either way.
TargetState checkTarget(platform::File& target, const PatchRecords& records, StretchLedger& ledger,
                        const FileDigests* digests = nullptr,
                        std::optional<Digest128>* fileDigest = nullptr,
                        platform::Env* workers = nullptr);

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
/// prints each block's line to the console of `env`, from the records read
/// once more. The stop requests of `env` wait until the pass is over. When a write or the sync
/// fails, the patch no longer holds what `checkTarget` saw (while writing, or while the lines are
/// printed), or a stop request came, every range written gets back the bytes it held, never read
/// from the patch again; the run then ends for the stop, or the outcome says what failed.
WriteOutcome writePatchedData(platform::Env& env, platform::File& target,
                              const PatchRecords& records, const StretchLedger& ledger,
                              bool printLines = true);

}  // namespace varnel
