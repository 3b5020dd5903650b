// Packaging a patch with the executable into a self-applying executable,
// written in one pass: the image, the patch as it is made, the trailer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/env.h"

namespace varnel {

/// Writes a whole patch into `out`, an empty file positioned at its start,
/// and leaves the position at the patch's end; ends the run through
/// `failWith` when it cannot.
using PatchWriter = std::function<void(platform::File& out)>;

/// Writes `outputName` of `env`: the file `imagePath` whole (a signed image
/// without its signature), then the patch that `writePatch` writes into
/// the output after the image, then the trailer with the position where the
/// patch begins. The output takes the name only once it is complete, and
/// never when the name leads to the image, to a file of `protectedNames`
/// or to a console stream; that is refused before the patch is begun. Ends
/// the run through `failWith` on any failure, with an earlier file under
/// the name left as it was (an output that must be written directly is
/// left empty instead).
void packageExecutable(platform::Env& env, const std::string& imagePath,
                       const std::string& outputName,
                       const std::vector<std::string>& protectedNames,
                       const PatchWriter& writePatch);

}  // namespace varnel
