// Patch application: checking the target and writing the patched bytes.
#pragma once

#include <string>

#include "apply/target_lookup.h"
#include "platform/env.h"

namespace varnel {

/// How a patch is applied.
struct ApplyOptions {
  /// The patch is undone instead.
  bool reverse = false;
  /// A patch that carries the digests of its files is written only into
  /// the file it was made for; false writes it into any file whose blocks
  /// hold the original side (the check of the blocks alone).
  bool wholeFileCheck = true;
  /// Leaves out the line of each block written.
  bool quiet = false;
  /// Where a self-applying copy looks for its target besides the stored name.
  TargetLookup lookup;
};

/// Applies the patch in `patchName` to the file it names (or to the file that
/// `options.lookup` finds for that name), or undoes it when `reverse`, all
/// of it in `env`. Every check precedes the first write; ends the run
/// through `failWith` on any failure.
void applyPatch(platform::Env& env, const std::string& patchName, const ApplyOptions& options);

/// `applyPatch` with the whole-file check and the stored target name.
inline void applyPatch(platform::Env& env, const std::string& patchName, bool reverse,
                       bool quiet = false) {
  ApplyOptions options;
  options.reverse = reverse;
  options.quiet = quiet;
  applyPatch(env, patchName, options);
}

}  // namespace varnel
