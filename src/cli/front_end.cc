#include "cli/front_end.h"

#include <new>
#include <stdexcept>

#include "apply/apply_patch.h"
#include "base/failure.h"
#include "cli/run_options.h"
#include "cli/usage.h"
#include "create/create_patch.h"
#include "platform/console.h"
#include "platform/env.h"
#include "selfapply/extract.h"
#include "selfapply/own_image.h"
#include "selfapply/package.h"

namespace varnel {
namespace {

/// Creates the patch in a private temporary file and packages it with the
/// running executable under the name the user gave with "--patch".
void createAndPackage(const RunOptions& options, const std::string& imagePath) {
  platform::Env& env = platform::env();
  std::optional<platform::TempFile> temp = env.createTempFile();
  if (!temp) failWith(failures::kPatchUnwritable);
  PatchDestination destination(temp->name);
  destination.file = temp->file.get();
  try {
    createPatch(options.originalName, options.patchedName, destination, options.messageName);
  } catch (...) {
    // A patch that was not completed is no use to anyone: it goes.
    temp->file.reset();
    env.removeFile(temp->name);
    throw;
  }
  temp->file.reset();
  packageExecutable(imagePath, temp->name, options.patchName,
                    {options.originalName, options.patchedName, options.messageName});
  env.removeFile(temp->name);
}

/// Prints the line that ends a failed run, without needing memory for it.
void printFailure(std::string_view message) {
  platform::flushOut();
  platform::env().writeConsole(platform::Stream::kErr, "Error: ", false);
  platform::printErrorLine(message);
}

/// Finds the mode of this run and carries it out.
int runMode(const std::vector<std::string>& arguments) {
  const std::string imagePath = ownImagePath();
  const std::string extracted = extractEmbeddedPatch(imagePath);
  const bool embedded = !extracted.empty();
  if (arguments.empty() && !embedded) {
    printUsage();
    return 0;
  }
  std::optional<RunOptions> options = parseArguments(arguments, embedded);
  if (!options) {
    printUsage();
    return 0;
  }
  if (embedded) options->patchName = extracted;
  switch (chooseMode(*options, embedded)) {
    case Mode::kCreate: {
      PatchDestination destination(options->patchName);
      destination.protectedNames = {imagePath};
      createPatch(options->originalName, options->patchedName, destination, options->messageName);
      break;
    }
    case Mode::kCreateAndPackage:
      createAndPackage(*options, imagePath);
      break;
    case Mode::kApply:
      applyPatch(options->patchName, options->reverse);
      break;
    case Mode::kApplyEmbedded:
      applyPatch(options->patchName, options->reverse);
      platform::env().removeFile(options->patchName);
      break;
  }
  return 0;
}

}  // namespace

int runVarnel(const std::vector<std::string>& arguments) {
  try {
    return runMode(arguments);
  } catch (const std::bad_alloc&) {
    failWith(failures::kOutOfMemory);
  } catch (const std::length_error&) {
    // A string or array longer than the system can hold at all.
    failWith(failures::kOutOfMemory);
  }
}

int runProcess(int argc, char** argv) {
  if (argc < 1) return -1;
  int status = 0;
  try {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    status = runVarnel(arguments);
  } catch (const Failure& failure) {
    printFailure(failure.message);
    status = exitStatus(failure.status);
  } catch (const std::bad_alloc&) {
    // Memory is so short that not even the failure's message could be made.
    printFailure(failures::kOutOfMemory.message);
    status = exitStatus(failures::kOutOfMemory.status);
  }
  // Standard output is buffered; every run ends with all of it written.
  platform::flushOut();
  return status;
}

}  // namespace varnel
