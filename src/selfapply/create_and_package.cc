/*
 * Builds a patch in a temporary file held by a guard, then packages that finished file by name.
 */
#include "selfapply/create_and_package.h"

#include <optional>
#include <utility>

#include "create/create_patch.h"
#include "base/failure.h"
#include "platform/env.h"
#include "selfapply/package.h"
#include "selfapply/temp_file_guard.h"

namespace varnel {

void createAndPackage(const std::string& imagePath, const std::string& originalName,
                      const std::string& patchedName, const std::string& messageName,
                      const std::string& outputName) {
  std::optional<platform::TempFile> temp = platform::env().createTempFile();
  if (!temp) failWith(failures::kPatchUnwritable);
  // A patch that was not completed is no use to anyone: it goes.
  TempFileGuard patch(std::move(*temp));
  PatchDestination destination(patch.name());
  destination.file = patch.file();
  createPatch(originalName, patchedName, destination, messageName);
  // Closed first, because packaging is given the patch's name and not the open file.
  patch.close();
  // Reached only when createPatch returns; a failure thrown there leaves the guard in force.
  patch.keep();
  packageExecutable(imagePath, patch.name(), outputName, {originalName, patchedName, messageName});
}

}  // namespace varnel
