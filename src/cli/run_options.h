// Reading the command line into the options of one run and choosing its mode.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace varnel {

/// What the command line says. A name counts only when it is non-empty.
struct RunOptions {
  std::string originalName;
  std::string patchedName;
  std::string patchName;
  std::string messageName;
  bool executable = false;
  bool reverse = false;
  bool quiet = false;  ///< Leave out the line of each block written.
};

/// The four ways a run can go.
enum class Mode { kCreate, kCreateAndPackage, kApply, kApplyEmbedded };

/// Reads `arguments` (those after the program's name) in order. Option names
/// match exactly; anything else is ignored. When `embedded`, only "--reverse"
/// and "--quiet" are looked at. Returns nullopt when "--help" is met; ends the run with
/// status 1 when an option that takes a value is the last argument.
std::optional<RunOptions> parseArguments(const std::vector<std::string>& arguments, bool embedded);

/// Picks the mode for `options`; ends the run with status 2 without a patch
/// name and with status 3 when only one of the two create names is given.
Mode chooseMode(const RunOptions& options, bool embedded);

}  // namespace varnel
