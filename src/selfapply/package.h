// Packaging a patch with the executable into a self-applying executable.
#pragma once

#include <string>
#include <vector>

#include "platform/env.h"

namespace varnel {

/// Writes `outputName`: the file `imagePath` whole, then the patch file
/// `patchName`, all three files of `env`, then the trailer with the position
/// where the patch begins, copied inside the system where it can, else
/// `platform::kCopyPiece` bytes per read. The output takes the name only once
/// it is complete, and never when the name leads to one of the two inputs or
/// to a file of `protectedNames`. Ends the run through `failWith` on any
/// failure, with an earlier file under the name left as it was.
void packageExecutable(platform::Env& env, const std::string& imagePath,
                       const std::string& patchName, const std::string& outputName,
                       const std::vector<std::string>& protectedNames = {});

}  // namespace varnel
