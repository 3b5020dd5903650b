// The run from start to end: embedded patch detection, the command line, the
// mode and its operation.
#pragma once

#include <string>
#include <vector>

#include "platform/env.h"

namespace varnel {

/// Runs the tool in `env` with `arguments` (those after the program's name)
/// and returns the exit status. Every operation of the run works through
/// `env`. Failures leave as `Failure`; memory running out becomes
/// `failures::kOutOfMemory`.
int runVarnel(platform::Env& env, const std::vector<std::string>& arguments);

/// The whole process in `env`: -1 for an empty argument vector, otherwise
/// the status of `runVarnel`, with a `Failure` printed as "Error: " and its
/// message. A run in a console window of its own then waits for Enter
/// before it ends.
int runProcess(platform::Env& env, int argc, char** argv);

}  // namespace varnel
