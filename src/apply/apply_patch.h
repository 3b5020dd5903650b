// Patch application: checking the target and writing the patched bytes.
#pragma once

#include <string>

namespace varnel {

/// Applies the patch in `patchName` to the file it names, or undoes it when
/// `reverse`; `quiet` leaves out the line of each block. Every check
/// precedes the first write; ends the run through `failWith` on any failure.
void applyPatch(const std::string& patchName, bool reverse, bool quiet = false);

}  // namespace varnel
