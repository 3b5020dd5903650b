// The two passes over the target of a patch: checking every block against
// both of its sides, then writing the patched side in place.
#pragma once

#include "patch/block.h"
#include "platform/env.h"

namespace varnel {

/// What the target holds at the blocks of a patch.
enum class TargetState {
  kUnpatched,       ///< Every block holds its originalData: the patch may be written.
  kAlreadyPatched,  ///< Every block holds its patchedData, or there is no block at all.
  kMismatch,        ///< Some block holds neither side, or the blocks disagree.
};

/// Compares each block's range of `target` with both sides, in list order,
/// and stops at the first block after which neither side can hold for every
/// block. An empty block matches both sides. A non-empty block reaching past
/// the end of the target, or whose bytes cannot all be read, matches
/// neither. Touches only the blocks' bytes: one seek per non-empty block and
/// one comparison buffer at a time. Writes nothing.
TargetState checkTarget(platform::File& target, const BlockList& blocks);

/// Writes each block's patchedData at its offset in list order, printing the
/// block's line after its write, then forces the target to stable storage.
/// When a seek, write or the sync fails, every block touched so far gets its
/// originalData back (best effort) and the result is false.
bool writePatchedData(platform::File& target, const BlockList& blocks);

}  // namespace varnel
