// Patch application: checking the target and writing the patched bytes.
#pragma once

#include <string>

#include "apply/target_lookup.h"

namespace varnel {

/// Applies the patch in `patchName` to the file it names (or to the file that
/// `lookup` finds for that name), or undoes it when `reverse`. Every check
/// precedes the first write; ends the run through `failWith` on any failure.
void applyPatch(const std::string& patchName, bool reverse, const TargetLookup& lookup = {});

}  // namespace varnel
