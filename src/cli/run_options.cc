/*
 * Turns raw arguments into a `RunOptions` and that into a `Mode`. `parseArguments` walks the
 * arguments once, with a shorter set of options for an embedded run, and `chooseMode` then works
 * only from the filled fields. An embedded parse leaves `patchName` empty, so unless it checks,
 * the caller must set that field before `chooseMode`. `fileArguments` reads the same arguments on
 * its own and has to skip the same option value.
 */
#include "cli/run_options.h"

#include <string_view>

#include "base/failure.h"

namespace varnel {
namespace {

/// The option that names the version of a set, which a self-applying copy
/// reads too.
constexpr std::string_view kVersionOption = "--folder-version";

/// An option that takes the next argument as its value.
struct ValueOption {
  std::string_view name;
  // A pointer to member lets one loop store the value of whichever row matched.
  std::string RunOptions::*field;
  Failure missing;  ///< the failure when no value follows
};

constexpr ValueOption kValueOptions[] = {
    {"--original", &RunOptions::originalName, failures::kNoOriginalName},
    {"--patched", &RunOptions::patchedName, failures::kNoPatchedName},
    {"--patch", &RunOptions::patchName, failures::kNoPatchName},
    {"--message", &RunOptions::messageName, failures::kNoMessageName},
    {"--check", &RunOptions::checkName, failures::kNoCheckName},
    {kVersionOption, &RunOptions::versionName, failures::kNoVersionName},
};

}  // namespace

std::optional<RunOptions> parseArguments(const std::vector<std::string>& arguments, bool embedded) {
  RunOptions options;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--quiet") options.quiet = true;
    if (embedded) {
      if (argument == "--reverse") options.reverse = true;
      if (argument == "--check") options.check = true;
      if (argument == kVersionOption) {
        if (i + 1 == arguments.size()) failWith(failures::kNoVersionName);
        // Stepping over the value keeps it from being read as an option: "--folder-version
        // --reverse" stores "--reverse" and leaves `reverse` false.
        options.versionName = arguments[++i];
      }
      // Embedded runs never reach the table below, so a trailing "--patch" is ignored instead of
      // ending the run.
      continue;
    }
    if (argument == "--help") return std::nullopt;
    bool matched = false;
    for (const ValueOption& option : kValueOptions) {
      if (argument != option.name) continue;
      if (i + 1 == arguments.size()) failWith(option.missing);
      options.*option.field = arguments[++i];
      if (option.field == &RunOptions::originalName) options.originalNames.push_back(arguments[i]);
      matched = true;
      break;
    }
    if (matched) continue;
    if (argument == "--executable") options.executable = true;
    if (argument == "--reverse") options.reverse = true;
    if (argument == "--no-whole-file-check") options.wholeFileCheck = false;
  }
  return options;
}

std::vector<std::string> fileArguments(const std::vector<std::string>& arguments) {
  std::vector<std::string> names;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == kVersionOption) {
      ++i;  // its value names a version, never a file
      continue;
    }
    // Only the start is compared, so "-x" stays a file name while "--" is dropped.
    if (!argument.empty() && argument.rfind("--", 0) != 0) names.push_back(argument);
  }
  return names;
}

Mode chooseMode(const RunOptions& options, bool embedded) {
  // Both checks come before the patch name test because a check needs no patch name.
  if (embedded && options.check) return Mode::kCheckEmbedded;
  if (!embedded && !options.checkName.empty()) return Mode::kCheck;
  if (options.patchName.empty()) failWith(failures::kNoPatchFile);
  if (embedded) return Mode::kApplyEmbedded;
  bool haveOriginal = !options.originalName.empty();
  bool havePatched = !options.patchedName.empty();
  if (haveOriginal != havePatched) failWith(failures::kOneCreateName);
  if (!haveOriginal) return Mode::kApply;
  return options.executable ? Mode::kCreateAndPackage : Mode::kCreate;
}

}  // namespace varnel
