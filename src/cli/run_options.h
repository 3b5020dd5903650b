// Reading the command line into the options of one run and choosing its mode.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace varnel {

/// What the command line says. A name counts only when it is non-empty.
struct RunOptions {
  /// The last "--original"; `originalNames` holds every one, in order.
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
  /// Leaves out the line of each block written ("--quiet").
  bool quiet = false;
  /// Every "--original" given: the versions of a patch set.
  std::vector<std::string> originalNames = {};
  /// The version of a patch set to run with ("--folder-version"): its label or
  /// its position among the originals it was made from, from 1.
  std::string versionName = {};
};

/// The ways a run can go.
enum class Mode { kCreate, kCreateAndPackage, kApply, kApplyEmbedded, kCheck, kCheckEmbedded };

/// Reads `arguments` (those after the program's name) in order. Option names
/// match exactly; anything else is ignored. When `embedded`, only "--reverse",
/// "--check" (which takes no value there), "--quiet" and "--folder-version"
/// are looked at.
/// Returns nullopt when "--help" is met; ends the run through `failWith`
/// with the option's missing-value failure (`failures::kNoOriginalName` and
/// its kin) when an option that takes a value is the last argument.
std::optional<RunOptions> parseArguments(const std::vector<std::string>& arguments, bool embedded);

/// The arguments of a run with a carried patch that may name files dropped
/// onto the executable: every non-empty one that does not begin with "--"
/// (an option of this or of another build, never a file) and is not the
/// value of "--folder-version", in order.
std::vector<std::string> fileArguments(const std::vector<std::string>& arguments);

/// Picks the mode for `options`: a name to check makes it a check whatever
/// else is given; otherwise ends the run with `failures::kNoPatchFile`
/// without a patch name and with `failures::kOneCreateName` when only one
/// of the two create names is given.
Mode chooseMode(const RunOptions& options, bool embedded);

}  // namespace varnel
