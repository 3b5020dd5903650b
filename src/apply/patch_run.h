// The start that applying and checking a patch share: the patch opened and
// checked as a whole, the direction said, and the file it is run on named.
#pragma once

#include <string>

#include "apply/apply_options.h"
#include "apply/opened_patch.h"
#include "platform/env.h"

namespace varnel {

/// Whether a run writes the target or only looks at it.
enum class PatchRunKind {
  kApply,  ///< Shows the patch's message before it goes on.
  kCheck,  ///< Writes nothing and shows no message.
};

/// A patch opened for a run, with the name its target is opened under.
struct PatchRun {
  OpenedPatch patch;
  std::string targetName;
};

/// Opens the patch `patchName` in `env` as `openPatch` does, printing
/// `shownName` for it (the patch's own name when empty); for an apply shows
/// its message, then ends the run with `failures::kPatchUnreadable` when
/// the patch was cut or its bytes before the blocks changed meanwhile; when `options.reverse`
/// prints "Reversing patch data... DONE"; then prints "Patch for file " with the name that
/// `options.lookup` finds for the stored one, and the size the patch records. Ends the run through
/// `failWith` as `openPatch` does.
PatchRun startPatchRun(platform::Env& env, PatchRunKind kind, const std::string& patchName,
                       const ApplyOptions& options, const std::string& shownName = {});

}  // namespace varnel
