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
  /// The patch or self-applying executable to check ("--check").
  std::string checkName;
  /// A self-applying run checks instead of applying ("--check" alone there).
  bool check = false;
  /// False with "--no-whole-file-check": a patch is written into any file
  /// whose blocks hold the original side, whatever the rest of it holds.
  bool wholeFileCheck = true;
};

/// The ways a run can go.
enum class Mode { kCreate, kCreateAndPackage, kApply, kApplyEmbedded, kCheck, kCheckEmbedded };

/// Reads `arguments` (those after the program's name) in order. Option names
/// match exactly; anything else is ignored. When `embedded`, only "--reverse"
/// and "--check" (which takes no value there) are looked at. Returns nullopt when "--help" is met;
/// ends the run with status 1 when an option that takes a value is the last argument.
std::optional<RunOptions> parseArguments(const std::vector<std::string>& arguments, bool embedded);

/// Picks the mode for `options`: a name to check makes it a check whatever
/// else is given; otherwise ends the run with status 2 without a patch name
/// and with status 3 when only one of the two create names is given.
Mode chooseMode(const RunOptions& options, bool embedded);

}  // namespace varnel
