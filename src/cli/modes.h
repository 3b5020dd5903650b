// The run modes, one sequence each: what a run does once its command line
// has chosen the mode. Each ends the run through `failWith` on any failure.
#pragma once

#include <string>
#include <vector>

#include "cli/run_options.h"
#include "platform/env.h"

namespace varnel {

/// What every mode may need besides its options: the environment it runs
/// in, the arguments it was started with (those after the program's name)
/// and the path of the running executable (empty when it cannot be found).
struct ModeRun {
  platform::Env& env;
  const RunOptions& options;
  const std::vector<std::string>& arguments;
  const std::string& imagePath;
};

/// Compares the original with the patched file and writes the patch under
/// the patch name, never over the running executable.
void createMode(const ModeRun& run);

/// Packages the running executable with the patch of the original and the
/// patched file under the patch name, the patch written into the output as
/// it is made: no temporary file.
void createAndPackageMode(const ModeRun& run);

/// Applies (or, with "--reverse", undoes) the named patch, or the patch the
/// named self-applying executable carries, read where it lies.
void applyMode(const ModeRun& run);

/// Applies or undoes the patch the running copy carries, read where it lies
/// in the copy's own file, looking for the target also among the files on
/// the command line and beside the copy.
void applyEmbeddedMode(const ModeRun& run);

/// Checks the named patch, or the patch the named self-applying executable
/// carries, read where it lies.
void checkMode(const ModeRun& run);

/// Checks the patch the running copy carries, read where it lies.
void checkEmbeddedMode(const ModeRun& run);

/// Carries out `mode` with `run`.
void runMode(Mode mode, const ModeRun& run);

}  // namespace varnel
