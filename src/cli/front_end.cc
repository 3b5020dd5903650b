#include "cli/front_end.h"

#include <new>
#include <stdexcept>

#include "apply/apply_patch.h"
#include "apply/check_patch.h"
#include "base/failure.h"
#include "cli/run_options.h"
#include "cli/usage.h"
#include "create/create_patch.h"
#include "platform/console.h"
#include "platform/env.h"
#include "selfapply/create_and_package.h"
#include "selfapply/extract.h"
#include "selfapply/temp_file_guard.h"

namespace varnel {
namespace {

/// Prints the line that ends a failed run, without needing memory for it.
void printFailure(std::string_view message) {
  platform::flushOut();
  platform::env().writeConsole(platform::Stream::kErr, "Error: ", false);
  platform::printErrorLine(message);
}

/// Finds the mode of this run and carries it out.
int runMode(const std::vector<std::string>& arguments) {
  const std::string imagePath = platform::env().executablePath().value_or(std::string());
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
      createAndPackage(imagePath, options->originalName, options->patchedName, options->messageName,
                       options->patchName);
      break;
    case Mode::kApply:
      applyPatch(options->patchName, ApplyOptions{options->reverse, options->wholeFileCheck});
      break;
    case Mode::kApplyEmbedded: {
      TempFileGuard patch(options->patchName);
      // A failed run keeps the patch it extracted, for the user to apply.
      patch.keep();
      applyPatch(patch.name(), options->reverse);
      break;
    }
    case Mode::kCheck: {
      const ApplyOptions apply{options->reverse, options->wholeFileCheck};
      // A self-applying executable is checked by the patch it carries,
      // copied out for the check and removed again, whatever the outcome.
      const std::string carried = extractEmbeddedPatch(options->checkName);
      if (carried.empty()) {
        checkPatch(options->checkName, apply);
      } else {
        TempFileGuard patch(carried);
        checkPatch(patch.name(), apply, options->checkName);
      }
      break;
    }
    case Mode::kCheckEmbedded: {
      TempFileGuard patch(options->patchName);
      checkPatch(patch.name(), ApplyOptions{options->reverse, true}, imagePath);
      break;
    }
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
