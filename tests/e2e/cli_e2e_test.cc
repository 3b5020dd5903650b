// The command line end to end: the usage text, option matching and the
// argument errors, through the real binary.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/harness.h"

namespace varnel::e2e {
namespace {

// Pins how arguments are read and in which order their errors win, comparing output, error text
// and exit status exactly. The rows supply no files, so a run that gets past the argument checks
// ends with status 4 at the patch file it cannot open. Help ends the reading at once with status
// 0, a last option without its value gives 1, a missing patch name 2, and half a pair of create
// names 3. The texts shared by several rows are constants, so a change of wording is made in one
// place.
const std::string kUsage =
    "Varnel v1.0\n"
    "===================================\n"
    "This program creates or applies a patch to a binary file.\n"
    "\n"
    "Usage:\n"
    "\tvarnel [--original <fn> --patched <fn>] --patch <fn> [--message <fn>] [--executable] "
    "[--reverse] [--quiet]\n"
    "\tvarnel --check <fn> [--reverse]\n"
    "\n"
    "Parameters:\n"
    "\t--original <fn>\tName of unpatched file to create patch from.\n"
    "\t--patched <fn>\tName of patched file to create patch from.\n"
    "\t--patch <fn>\tName of patch file to apply or create.\n"
    "\t--message <fn>\tName of file to include as message in patch.\n"
    "\t--executable\tPackage patch with executable.\n"
    "\t--reverse\tReverses (undoes) a patch during application.\n"
    "\t--quiet\tLeaves out the line of each block during application.\n"
    "\t--check <fn>\tName of patch file or self-applying executable to check, writing nothing.\n"
    "\t--no-whole-file-check\tApply even if the rest of the file is not the one the patch was "
    "made for.\n"
    "\t--folder-version <v>\tVersion of the folder or file a patch of several versions is run "
    "on.\n"
    "\t--help\tDisplay this message.\n"
    "\n"
    "If only a patch file is specified, the patch will be applied. Otherwise, the \n"
    "specified unpatched and patched files will be compared and a patch file will be generated "
    "from that.\n"
    "\n"
    "When creating a patch, use relative (not absolute) paths for the original file \n"
    "name.\n"
    "\n";

// Goes with exit status 2. Arguments that match no option have no message of their own, so they
// also end here when they leave the patch name empty.
const std::string kNoPatchfile = "Error: No patchfile specified\n";
// Goes with exit status 3, which is reached only when a patch name was given.
const std::string kMustSpecify = "Error: Must specify by original and patched file\n";

// Running without arguments is treated as a request for help, not as an error: the text goes to
// standard output and the status is 0.
TEST(CommandLineTest, UsageTextIsExact) {
  // 27 lines, tabs, two lines ending in a space, empty lines.
  ASSERT_EQ(std::count(kUsage.begin(), kUsage.end(), '\n'), 27);
  // Arguments are read from left to right and help wins as soon as it is met. In "--bogus --help
  // --patch" the unknown word is passed over and the missing value of "--patch" is never reached;
  // in "--patch p.pat --help" the name already read is not acted on.
  for (const Row& row : std::vector<Row>{
           {"no arguments", {}, {}, kUsage, "", 0},
           {"help", {}, {"--help"}, kUsage, "", 0},
           {"help after a patch name", {}, {"--patch", "p.pat", "--help"}, kUsage, "", 0},
           {"help before a missing value", {}, {"--help", "--original"}, kUsage, "", 0},
           {"help stops reading", {}, {"--bogus", "--help", "--patch"}, kUsage, "", 0},
       }) {
    checkRow(row);
  }
}

// None of these rows names a patch file either, yet the status is 1 and not 2, so a missing value
// is reported before the names are tested. In the last row the first "--original" took "a"; the
// second still fails, because a name already held does not stand in for the missing value.
TEST(CommandLineTest, MissingValueOfTheLastOption) {
  for (const Row& row : std::vector<Row>{
           {"original", {}, {"--original"}, "", "Error: No name specified for original file\n", 1},
           {"patched", {}, {"--patched"}, "", "Error: No name specified for patched file\n", 1},
           {"patch", {}, {"--patch"}, "", "Error: No name specified for patchfile\n", 1},
           {"message", {}, {"--message"}, "", "Error: No name specified for message file\n", 1},
           {"after a full option",
            {},
            {"--original", "a", "--original"},
            "",
            "Error: No name specified for original file\n",
            1},
       }) {
    checkRow(row);
  }
}

// With "--original a" alone both tests would fail, and status 2 shows that the patch name is
// tested first. Options match only in full and in the same case, so "-patch", "--PATCH", "--pat"
// and "--patch=p.pat" leave the name unset. An empty value counts as no value, for the patched
// name as well.
TEST(CommandLineTest, PatchNameIsTestedBeforeTheCreateNames) {
  for (const Row& row : std::vector<Row>{
           {"empty patch name", {}, {"--patch", ""}, "", kNoPatchfile, 2},
           {"only an original", {}, {"--original", "a"}, "", kNoPatchfile, 2},
           {"single dash", {}, {"-patch", "p.pat"}, "", kNoPatchfile, 2},
           {"other case", {}, {"--PATCH", "p.pat"}, "", kNoPatchfile, 2},
           {"joined value", {}, {"--patch=p.pat"}, "", kNoPatchfile, 2},
           {"bare name", {}, {"p.pat"}, "", kNoPatchfile, 2},
           {"abbreviation", {}, {"--pat", "p.pat"}, "", kNoPatchfile, 2},
           {"original without patched",
            {},
            {"--original", "a", "--patch", "p"},
            "",
            kMustSpecify,
            3},
           {"patched without original",
            {},
            {"--patched", "b", "--patch", "p"},
            "",
            kMustSpecify,
            3},
           {"empty patched name",
            {},
            {"--original", "a", "--patched", "", "--patch", "p"},
            "",
            kMustSpecify,
            3},
           {"package without patched",
            {},
            {"--executable", "--original", "a", "--patch", "p"},
            "",
            kMustSpecify,
            3},
       }) {
    checkRow(row);
  }
}

// An option takes the next argument without looking at it, so in "--patch --help" no usage text
// appears. The last row names a message file that does not exist and still fails only on the patch
// file: without the create names, the message and executable options have no effect.
TEST(CommandLineTest, AnOptionValueIsTakenWhateverItHolds) {
  // The value of "--patch" may look like an option; the run then applies a
  // patch file of that name, which does not exist here.
  for (const Row& row : std::vector<Row>{
           {"help as a value",
            {},
            {"--patch", "--help"},
            "Reading patch file: --help\n",
            "Error: Could not open patch file\n",
            4},
           {"reverse as a value",
            {},
            {"--patch", "--reverse"},
            "Reading patch file: --reverse\n",
            "Error: Could not open patch file\n",
            4},
           {"later value wins",
            {},
            {"--patch", "first.pat", "--patch", "second.pat"},
            "Reading patch file: second.pat\n",
            "Error: Could not open patch file\n",
            4},
           {"create options ignored when applying",
            {},
            {"--patch", "p.pat", "--message", "m.txt", "--executable"},
            "Reading patch file: p.pat\n",
            "Error: Could not open patch file\n",
            4},
       }) {
    checkRow(row);
  }
}

}  // namespace
}  // namespace varnel::e2e
