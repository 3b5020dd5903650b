// Patch application: checking the target and writing the patched bytes.
#pragma once

#include <string>

#include "apply/apply_options.h"
#include "platform/env.h"

namespace varnel {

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
