// Packaging a patch with the executable into a self-applying executable.
#pragma once

#include <cstddef>
#include <string>

namespace varnel {

/// The number of bytes asked for by each read while copying into the output.
inline constexpr size_t COPY_CHUNK = 1024;

/// Writes `outputName`: the file `imagePath` whole, then the patch file
/// `patchName`, then the 4-byte position where the patch begins. Ends the run
/// through `failWith` on any failure.
void packageExecutable(const std::string& imagePath, const std::string& patchName,
                       const std::string& outputName);

}  // namespace varnel
