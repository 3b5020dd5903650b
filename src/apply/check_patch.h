// The read-only check of a patch: what it holds and what applying it to its
// target would do, with nothing written.
#pragma once

#include <string>

#include "apply/apply_options.h"

namespace varnel {

/// Reads the patch in `patchName` and the file it names, in `env`, prints the patch's
/// lines, what it holds and the state of the target in words, and ends as
/// applying it with `options` would: returns where the apply would write,
/// ends the run through `failWith` with the apply's failure otherwise. Writes nothing and shows no
/// message. `shownName` is the name printed for the patch (that of the self-applying executable
/// carrying it); the patch's own name when empty.
void checkPatch(platform::Env& env, const std::string& patchName, const ApplyOptions& options,
                const std::string& shownName = {});

}  // namespace varnel
