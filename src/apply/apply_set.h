// Applying, undoing and checking a patch set (patch/patch_set.h) under the
// current folder, as one transaction: every file is checked with the
// digests of its whole files before any is written, and a run that fails
// or is stopped while writing puts back every file it wrote.
#pragma once

#include <string>

#include "apply/apply_patch.h"
#include "patch/patch_set.h"
#include "platform/env.h"

namespace varnel {

/// Whether the file `name` of `env` opens with the magic of a patch set.
bool isPatchSetFile(platform::Env& env, const std::string& name);

/// Reads the set in `setName` and checks every entry's patch whole, as a
/// run does before it opens any file of the folder, and returns its index;
/// prints nothing. Ends the run through `failWith` when the set cannot be
/// read (`failures::kPatchUnreadable`) or is not whole (`failures::kNotAPatch`).
PatchSet readWholeSet(platform::Env& env, const std::string& setName);

/// Applies the set in `setName` to the files it names under the current
/// folder (undoes it with `options.reverse`), all of them in `env`. All
/// files in the state the run starts from: each is written in turn and
/// flushed. All already in the state it would leave: the run ends as a
/// single file already patched does. A mix of both, and of files half
/// written, each proven by its digests to be the set's own file: the run
/// finishes every file with the line of an interrupted run. Any file
/// missing, of another size or another version: its line, that failure,
/// nothing written. Ends the run through `failWith` on any failure.
/// A set made from several versions of the folder is run with the version
/// `versionName` names (its label or its position from 1); without one, an
/// apply takes the first version that every file of the folder fits and an
/// undo is refused (`failures::kUnknownVersion`), nothing written. A
/// self-applying copy (`options.lookup`) runs it in a folder dropped onto
/// it, or, when the set names one file, on a file dropped onto it.
void applyPatchSet(platform::Env& env, const std::string& setName, const ApplyOptions& options,
                   const std::string& versionName = {});

/// Reads the set in `setName` and every file it names, prints a line per
/// file (its name, its size and its state) and the state of the whole
/// folder, and ends as `applyPatchSet` with `options` would, writing
/// nothing and showing no message.
void checkPatchSet(platform::Env& env, const std::string& setName, const ApplyOptions& options,
                   const std::string& versionName = {});

}  // namespace varnel
