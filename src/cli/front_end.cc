#include "cli/front_end.h"

#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "apply/target_lookup.h"
#include "base/failure.h"
#include "cli/modes.h"
#include "cli/run_options.h"
#include "cli/usage.h"
#include "patch/patch_set.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/system_cause.h"
#include "selfapply/carried_patch.h"

namespace varnel {
namespace {

/// The environment variable that, set to anything but nothing, adds the
/// system's own reason under the line of a failure.
constexpr const char* kShowCauseVariable = "VARNEL_SHOW_CAUSE";

/// Prints the line that ends a failed run, without needing memory for it.
void printFailure(platform::Env& env, std::string_view message) {
  platform::flushOut(env);
  env.writeConsole(platform::Stream::kErr, "Error: ", false);
  platform::printErrorLine(env, message);
}

/// Under `kShowCauseVariable`, prints the failed system call behind
/// `failure`, when there was one, on a line of its own.
void printCause(platform::Env& env, const Failure& failure) {
  if (!failure.cause) return;
  const std::optional<std::string> show = env.environmentVariable(kShowCauseVariable);
  if (!show || show->empty()) return;
  platform::printErrorLine(env, "Cause: " + platform::describeSystemCause(failure.cause));
}

/// Whether the command line is one a self-applying copy is started with:
/// none at all, or "--reverse" alone. The plain tool has nothing to do then.
bool startedAsSelfApplying(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument != "--reverse") return false;
  }
  return true;
}

/// The index of the patch set the copy `imagePath` carries; nullopt when
/// it carries a single-file patch. Ends the run when the set cannot be
/// read or is not whole.
std::optional<PatchSet> carriedSet(platform::Env& env, const std::string& imagePath) {
  std::unique_ptr<platform::File> carried = openCarriedPatch(env, imagePath);
  if (!carried || !isPatchSet(*carried)) return std::nullopt;
  PatchSet set;
  switch (readPatchSet(*carried, set)) {
    case SetRead::kRead:
      break;
    case SetRead::kNotASet:
      failWith(failures::kNotAPatch);
    case SetRead::kUnreadable:
      failWith(failures::kPatchUnreadable);
  }
  return set;
}

/// Finds the mode of this run and carries it out.
int findAndRunMode(platform::Env& env, const std::vector<std::string>& arguments) {
  const std::string imagePath = env.executablePath().value_or(std::string());
  const bool embedded = carriesPatch(env, imagePath);
  // A program that cannot read its own file cannot tell whether it carries
  // a patch. Started as a self-applying copy is, it must not end as the
  // plain tool would, with the usage text and status 0 and nothing patched;
  // given a mode of the plain tool, it is that tool.
  if (!embedded && startedAsSelfApplying(arguments) && env.openForReading(imagePath) == nullptr) {
    failWith(failures::kPatchUnreadable);
  }
  if (arguments.empty() && !embedded) {
    printUsage(env);
    return 0;
  }
  if (embedded) {
    for (const std::string& argument : arguments) {
      if (!asksForCopyHelp(argument)) continue;
      if (const std::optional<PatchSet> set = carriedSet(env, imagePath)) {
        printSetCopyHelp(env, imagePath.substr(folderOf(imagePath).size()),
                         set->entries.size() / set->versions.size(), set->versions);
        return 0;
      }
      const PatchHeader header = carriedPatchHeader(env, imagePath);
      printCopyHelp(env, imagePath.substr(folderOf(imagePath).size()), header.targetName,
                    header.targetSize);
      return 0;
    }
  }
  std::optional<RunOptions> options = parseArguments(arguments, embedded);
  if (!options) {
    printUsage(env);
    return 0;
  }
  if (embedded) options->patchName = imagePath;
  runMode(chooseMode(*options, embedded), ModeRun{env, *options, arguments, imagePath});
  return 0;
}

}  // namespace

int runVarnel(platform::Env& env, const std::vector<std::string>& arguments) {
  try {
    return findAndRunMode(env, arguments);
  } catch (const std::bad_alloc&) {
    failWith(failures::kOutOfMemory);
  } catch (const std::length_error&) {
    // A string or array longer than the system can hold at all.
    failWith(failures::kOutOfMemory);
  }
}

int runProcess(platform::Env& env, int argc, char** argv) {
  if (argc < 1) return -1;
  int status = 0;
  try {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    status = runVarnel(env, arguments);
  } catch (const Failure& failure) {
    printFailure(env, failure.message);
    try {
      printCause(env, failure);
    } catch (const std::bad_alloc&) {
      // The cause is extra; the failure's own line is out already.
    }
    status = exitStatus(failure.status);
  } catch (const std::bad_alloc&) {
    // Memory is so short that not even the failure's message could be made.
    printFailure(env, failures::kOutOfMemory.message);
    status = exitStatus(failures::kOutOfMemory.status);
  }
  // Standard output is buffered; every run ends with all of it written.
  platform::flushOut(env);
  // Started from the desktop, the window would close before the last lines
  // could be read.
  platform::keepOwnConsoleOpen(env);
  return status;
}

}  // namespace varnel
