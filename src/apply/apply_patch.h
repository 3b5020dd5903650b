// Patch application: checking the target and writing the patched bytes.
#pragma once

#include <string>

namespace varnel {

/// Applies the patch in `patchName` to the file it names, or undoes it when
/// `reverse`. Every check precedes the first write; ends the run through
/// `failWith` on any failure.
void applyPatch(const std::string& patchName, bool reverse);

}  // namespace varnel
