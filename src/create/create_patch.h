// Patch creation: comparing two files of equal size and writing the patch.
#pragma once

#include <string>

namespace varnel {

/// Compares `originalName` with `patchedName` and writes the patch, with the
/// contents of `messageName` (if given) as its message, to `patchName`.
/// Prints its progress; ends the run through `failWith` on any failure.
void createPatch(const std::string& originalName, const std::string& patchedName,
                 const std::string& patchName, const std::string& messageName);

}  // namespace varnel
