#include "cli/modes.h"

#include "apply/apply_patch.h"
#include "apply/apply_set.h"
#include "apply/check_patch.h"
#include "apply/target_lookup.h"
#include "base/failure.h"
#include "create/create_patch.h"
#include "create/create_set.h"
#include "platform/env.h"
#include "selfapply/carried_patch.h"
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

/// Where a self-applying copy of a patch set started from `imagePath` with
/// `arguments` looks for the folder it patches: the first folder named on
/// its command line (one dropped onto it), else the first file named there
/// that exists (which only a set of one name takes), and its own folder.
TargetLookup setLookupFor(platform::Env& env, const std::vector<std::string>& arguments,
                          const std::string& imagePath) {
  TargetLookup lookup;
  lookup.imageFolder = folderOf(imagePath);
  const std::vector<std::string> names = fileArguments(arguments);
  for (const std::string& name : names) {
    if (env.listFolder(name)) {
      lookup.dropped = name;
      return lookup;
    }
  }
  for (const std::string& name : names) {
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

/// Whether the original and the patched name of `run` are both folders:
/// a run that makes a patch set.
bool bothFolders(const ModeRun& run) {
  for (const std::string& name : run.options.originalNames) {
    if (!run.env.listFolder(name)) return false;
  }
  return run.env.listFolder(run.options.patchedName).has_value();
}

/// How the patch of `run` is made: a set of folders, a file patch of
/// several versions, or an ordinary patch of one file.
enum class CreateKind { kFolders, kFileVersions, kOneFile };

/// The kind of patch that the names of `run` make.
CreateKind createKindOf(const ModeRun& run) {
  if (bothFolders(run)) return CreateKind::kFolders;
  return run.options.originalNames.size() > 1 ? CreateKind::kFileVersions : CreateKind::kOneFile;
}

/// Makes the patch of `kind` that `options` name, written to `destination`.
void createOfKind(platform::Env& env, CreateKind kind, const RunOptions& options,
                  const PatchDestination& destination) {
  switch (kind) {
    case CreateKind::kFolders:
      return createPatchSet(env, options.originalNames, options.patchedName, destination,
                            options.messageName);
    case CreateKind::kFileVersions:
      return createFileVersions(env, options.originalNames, options.patchedName, destination,
                                options.messageName);
    case CreateKind::kOneFile:
      return createPatch(env, options.originalName, options.patchedName, destination,
                         options.messageName);
  }
}

}  // namespace

void createMode(const ModeRun& run) {
  PatchDestination destination(run.options.patchName);
  destination.protectedNames = {run.imagePath};
  createOfKind(run.env, createKindOf(run), run.options, destination);
}

void createAndPackageMode(const ModeRun& run) {
  const RunOptions& options = run.options;
  // The patch goes into the output as it is made, after the image; the
  // progress line names the output.
  const CreateKind kind = createKindOf(run);
  const PatchWriter writePatch = [&](platform::File& out) {
    PatchDestination destination(options.patchName);
    destination.file = &out;
    createOfKind(run.env, kind, options, destination);
  };
  // Every version is an input the output must not be written over.
  std::vector<std::string> inputs = options.originalNames;
  inputs.insert(inputs.end(), {options.patchedName, options.messageName});
  packageExecutable(run.env, run.imagePath, options.patchName, inputs, writePatch);
}

void applyMode(const ModeRun& run) {
  const std::string& patchName = run.options.patchName;
  if (isPatchSetFile(run.env, patchName)) {
    return applyPatchSet(run.env, patchName, applyOptionsFor(run.options), run.options.versionName);
  }
  if (!carriesPatch(run.env, patchName)) {
    return applyPatch(run.env, patchName, applyOptionsFor(run.options));
  }
  CarriedPatchEnv env(run.env, patchName);
  if (isPatchSetFile(env, patchName)) {
    return applyPatchSet(env, patchName, applyOptionsFor(run.options), run.options.versionName);
  }
  applyPatch(env, patchName, applyOptionsFor(run.options));
}

void applyEmbeddedMode(const ModeRun& run) {
  CarriedPatchEnv env(run.env, run.imagePath);
  if (isPatchSetFile(env, run.imagePath)) {
    ApplyOptions apply = applyOptionsFor(run.options);
    apply.lookup = setLookupFor(run.env, run.arguments, run.imagePath);
    return applyPatchSet(env, run.imagePath, apply, run.options.versionName);
  }
  ApplyOptions apply = applyOptionsFor(run.options);
  apply.lookup = targetLookupFor(run.env, run.arguments, run.imagePath);
  applyPatch(env, run.imagePath, apply);
}

void checkMode(const ModeRun& run) {
  const ApplyOptions apply = applyOptionsFor(run.options);
  const std::string& checkName = run.options.checkName;
  if (isPatchSetFile(run.env, checkName)) {
    return checkPatchSet(run.env, checkName, apply, run.options.versionName);
  }
  if (!carriesPatch(run.env, checkName)) return checkPatch(run.env, checkName, apply);
  CarriedPatchEnv env(run.env, checkName);
  if (isPatchSetFile(env, checkName)) {
    return checkPatchSet(env, checkName, apply, run.options.versionName);
  }
  checkPatch(env, checkName, apply);
}

void checkEmbeddedMode(const ModeRun& run) {
  CarriedPatchEnv env(run.env, run.imagePath);
  if (isPatchSetFile(env, run.imagePath)) {
    ApplyOptions apply = applyOptionsFor(run.options);
    apply.lookup = setLookupFor(run.env, run.arguments, run.imagePath);
    return checkPatchSet(env, run.imagePath, apply, run.options.versionName);
  }
  ApplyOptions apply = applyOptionsFor(run.options);
  apply.lookup = targetLookupFor(run.env, run.arguments, run.imagePath);
  checkPatch(env, run.imagePath, apply);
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
