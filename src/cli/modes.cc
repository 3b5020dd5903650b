#include "cli/modes.h"

#include <optional>
#include <utility>

#include "apply/apply_patch.h"
#include "apply/check_patch.h"
#include "apply/target_lookup.h"
#include "base/failure.h"
#include "cli/temp_file_guard.h"
#include "create/create_patch.h"
#include "platform/env.h"
#include "selfapply/extract.h"
#include "selfapply/package.h"

namespace varnel {
namespace {

/// Where a self-applying copy started from `imagePath` with `arguments`
/// looks for its target: the first file named on its command line that
/// exists (a file dropped onto it), and its own folder.
TargetLookup targetLookupFor(platform::Env& env, const std::vector<std::string>& arguments,
                             const std::string& imagePath) {
  TargetLookup lookup;
  lookup.imageFolder = folderOf(imagePath);
  for (const std::string& name : fileArguments(arguments)) {
    if (env.openForReading(name)) {
      lookup.dropped = name;
      break;
    }
  }
  return lookup;
}

/// How the run that `options` describe applies or checks a patch.
ApplyOptions applyOptionsFor(const RunOptions& options) {
  ApplyOptions apply;
  apply.reverse = options.reverse;
  apply.wholeFileCheck = options.wholeFileCheck;
  apply.quiet = options.quiet;
  return apply;
}

}  // namespace

void createMode(const ModeRun& run) {
  PatchDestination destination(run.options.patchName);
  destination.protectedNames = {run.imagePath};
  createPatch(run.env, run.options.originalName, run.options.patchedName, destination,
              run.options.messageName);
}

void createAndPackageMode(const ModeRun& run) {
  const RunOptions& options = run.options;
  std::optional<platform::TempFile> temp = run.env.createTempFile();
  if (!temp) failWith(failures::kPatchUnwritable);
  // A patch that was not completed is no use to anyone: it goes.
  TempFileGuard patch(run.env, std::move(*temp));
  PatchDestination destination(patch.name());
  destination.file = patch.file();
  createPatch(run.env, options.originalName, options.patchedName, destination, options.messageName);
  patch.close();
  patch.keep();
  packageExecutable(run.env, run.imagePath, patch.name(), options.patchName,
                    {options.originalName, options.patchedName, options.messageName});
}

void applyMode(const ModeRun& run) {
  applyPatch(run.env, run.options.patchName, applyOptionsFor(run.options));
}

void applyEmbeddedMode(const ModeRun& run) {
  TempFileGuard patch(run.env, run.options.patchName);
  // A failed run keeps the patch it extracted, for the user to apply.
  patch.keep();
  ApplyOptions apply = applyOptionsFor(run.options);
  apply.lookup = targetLookupFor(run.env, run.arguments, run.imagePath);
  applyPatch(run.env, patch.name(), apply);
}

void checkMode(const ModeRun& run) {
  const ApplyOptions apply = applyOptionsFor(run.options);
  const std::string carried = extractEmbeddedPatch(run.env, run.options.checkName);
  if (carried.empty()) {
    checkPatch(run.env, run.options.checkName, apply);
  } else {
    TempFileGuard patch(run.env, carried);
    checkPatch(run.env, patch.name(), apply, run.options.checkName);
  }
}

void checkEmbeddedMode(const ModeRun& run) {
  TempFileGuard patch(run.env, run.options.patchName);
  ApplyOptions apply = applyOptionsFor(run.options);
  apply.lookup = targetLookupFor(run.env, run.arguments, run.imagePath);
  checkPatch(run.env, patch.name(), apply, run.imagePath);
}

void runMode(Mode mode, const ModeRun& run) {
  switch (mode) {
    case Mode::kCreate:
      return createMode(run);
    case Mode::kCreateAndPackage:
      return createAndPackageMode(run);
    case Mode::kApply:
      return applyMode(run);
    case Mode::kApplyEmbedded:
      return applyEmbeddedMode(run);
    case Mode::kCheck:
      return checkMode(run);
    case Mode::kCheckEmbedded:
      return checkEmbeddedMode(run);
  }
}

}  // namespace varnel
