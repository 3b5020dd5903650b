// The create-and-package mode: a new patch, packaged with the running
// executable into a self-applying executable.
#pragma once

#include <string>

namespace varnel {

/// Compares `originalName` with `patchedName`, writes the patch (with the
/// contents of `messageName`, if given, as its message) into a private
/// temporary file, printing the progress of patch creation with that file's
/// name, and packages it with the executable `imagePath` under
/// `outputName`. The temporary patch is removed at the end, and when its
/// creation fails; when packaging fails it stays, complete. Ends the run
/// through `failWith` on any failure.
void createAndPackage(const std::string& imagePath, const std::string& originalName,
                      const std::string& patchedName, const std::string& messageName,
                      const std::string& outputName);

}  // namespace varnel
