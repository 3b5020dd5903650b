/*
 * Prints the help texts line by line on the environment's output. The plain tool's text is a fixed
 * table, while the two texts of a self-applying copy, for a single file and for a set, are put
 * together from what the copy carries. All three open with the same two heading lines, taken from
 * the table. `asksForCopyHelp` prints nothing and only tells whether an argument calls for such a
 * text.
 */
#include "cli/usage.h"

#include <string>
#include <string_view>

#include "platform/console.h"

namespace varnel {
namespace {

// The copy texts print entries 0 and 1 by index, so the title and its rule must stay first.
// Neighbouring literals without a comma between them form one entry, which is how long lines are
// wrapped here; a comma lost elsewhere would merge two printed lines.
constexpr std::string_view kUsageLines[] = {
    "Varnel v1.0",
    "===================================",
    "This program creates or applies a patch to a binary file.",
    "",
    "Usage:",
    "\tvarnel [--original <fn> --patched <fn>] --patch <fn> [--message <fn>] [--executable] "
    "[--reverse] [--quiet]",
    "\tvarnel --check <fn> [--reverse]",
    "",
    "Parameters:",
    "\t--original <fn>\tName of unpatched file to create patch from.",
    "\t--patched <fn>\tName of patched file to create patch from.",
    "\t--patch <fn>\tName of patch file to apply or create.",
    "\t--message <fn>\tName of file to include as message in patch.",
    "\t--executable\tPackage patch with executable.",
    "\t--reverse\tReverses (undoes) a patch during application.",
    "\t--quiet\tLeaves out the line of each block during application.",
    "\t--check <fn>\tName of patch file or self-applying executable to check, writing nothing.",
    "\t--no-whole-file-check\tApply even if the rest of the file is not the one the patch was "
    "made for.",
    "\t--folder-version <v>\tVersion of the folder or file a patch of several versions is run "
    "on.",
    "\t--help\tDisplay this message.",
    "",
    "If only a patch file is specified, the patch will be applied. Otherwise, the ",
    "specified unpatched and patched files will be compared and a patch file will be generated "
    "from that.",
    "",
    "When creating a patch, use relative (not absolute) paths for the original file ",
    "name.",
    "",
};

}  // namespace

void printUsage(platform::Env& env) {
  for (std::string_view line : kUsageLines) platform::printLine(env, line);
}

// The whole argument must match, case included: "--Help" or "--help=x" gives false.
bool asksForCopyHelp(std::string_view argument) {
  for (std::string_view spelling : {"--help", "-h", "-?", "/?", "--version"}) {
    if (argument == spelling) return true;
  }
  return false;
}

void printCopyHelp(platform::Env& env, const std::string& programName,
                   const std::string& targetName, uint32_t targetSize) {
  using platform::printLine;
  printLine(env, kUsageLines[0]);
  printLine(env, kUsageLines[1]);
  // For "game.bin" and 1024 this ends in "patches the file game.bin (1024 bytes)."
  printLine(env, "This self-applying patch patches the file " + targetName + " (" +
                     std::to_string(targetSize) + " bytes).");
  printLine(env, "");
  printLine(env, "Usage:");
  printLine(env, "\t" + programName + " [--reverse] [--check] [--quiet] [<fn>]");
  printLine(env, "");
  printLine(env, "Parameters:");
  printLine(env, "\t--reverse\tReverses (undoes) the patch.");
  printLine(env, "\t--check\tChecks the patch and the file, writing nothing.");
  printLine(env, "\t--quiet\tLeaves out the line of each block during application.");
  printLine(env, "\t<fn>\tFile to patch instead of " + targetName +
                     " (a file dropped onto this program).");
  printLine(env, "\t--help\tDisplay this message.");
  printLine(env, "");
  printLine(env, "Without <fn>, the file " + targetName +
                     " is looked for in the current folder, then beside this program.");
  printLine(env, "");
}

// Two independent choices shape the text: `files == 1` decides whether a file name is offered
// beside a folder, and more than one version brings in the version option with its list.
void printSetCopyHelp(platform::Env& env, const std::string& programName, size_t files,
                      const std::vector<std::string>& versions) {
  using platform::printLine;
  const bool several = versions.size() > 1;
  // Shared by the usage line and the closing sentence; the parameter line further down spells out
  // the same two forms itself, so they must change together.
  const std::string place = files == 1 ? "<fn|folder>" : "<folder>";
  printLine(env, kUsageLines[0]);
  printLine(env, kUsageLines[1]);
  // The parentheses around each conditional are needed because + binds tighter than ?:. With 3
  // files and 2 versions the line ends in "patches 3 files in the current folder, in any of 2
  // versions."; with one of each, in "patches 1 file in the current folder."
  printLine(env,
            "This self-applying patch patches " + std::to_string(files) +
                (files == 1 ? " file" : " files") + " in the current folder" +
                (several ? ", in any of " + std::to_string(versions.size()) + " versions." : "."));
  printLine(env, "");
  printLine(env, "Usage:");
  printLine(env, "\t" + programName + " [--reverse] [--check] [--quiet]" +
                     (several ? " [--folder-version <v>]" : "") + " [" + place + "]");
  printLine(env, "");
  printLine(env, "Parameters:");
  printLine(env, "\t--reverse\tReverses (undoes) the patch.");
  printLine(env, "\t--check\tChecks the patch and the files, writing nothing.");
  printLine(env, "\t--quiet\tLeaves out the line of each block during application.");
  if (several) {
    printLine(env,
              "\t--folder-version <v>\tVersion to go back to (needed to undo): its label or "
              "its number.");
    // Numbers start at 1, as `RunOptions::versionName` counts positions, so `versions` must arrive
    // in the order of the originals. Labels "1.0" and "1.1" print as "1: 1.0" and "2: 1.1".
    for (size_t i = 0; i < versions.size(); ++i) {
      printLine(env, "\t\t" + std::to_string(i + 1) + ": " + versions[i]);
    }
  }
  // Neighbouring literals join before the conditional picks one, so each branch is a single line.
  printLine(env, files == 1 ? "\t<fn|folder>\tFile or folder to patch (one dropped onto this "
                              "program)."
                            : "\t<folder>\tFolder to patch (a folder dropped onto this program).");
  printLine(env, "\t--help\tDisplay this message.");
  printLine(env, "");
  printLine(env, "Without " + place +
                     ", the files are looked for in the current folder, then beside this "
                     "program.");
  printLine(env, "");
}

}  // namespace varnel
