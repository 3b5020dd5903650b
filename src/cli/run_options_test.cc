#include "cli/run_options.h"

#include <gtest/gtest.h>

#include "base/failure.h"
#include "cli/front_end.h"
#include "platform/env.h"

namespace varnel {
namespace {

TEST(RunOptionsTest, ReadsEveryOption) {
  std::optional<RunOptions> options =
      parseArguments({"--original", "a", "--patched", "b", "--patch", "p", "--message", "m",
                      "--executable", "--reverse", "--quiet", "--executable", "stray"},
                     false);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->originalName, "a");
  EXPECT_EQ(options->patchedName, "b");
  EXPECT_EQ(options->patchName, "p");
  EXPECT_EQ(options->messageName, "m");
  EXPECT_TRUE(options->executable);
  EXPECT_TRUE(options->reverse);
  EXPECT_TRUE(options->quiet);
  EXPECT_EQ(chooseMode(*options, false), Mode::kCreateAndPackage);
  // A value is a value, even when it looks like an option.
  options = parseArguments({"--patch", "--quiet"}, false);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->patchName, "--quiet");
  EXPECT_FALSE(options->quiet);
}

TEST(RunOptionsTest, ReadsTheCheckOptions) {
  std::optional<RunOptions> options =
      parseArguments({"--check", "fix", "--no-whole-file-check", "--reverse"}, false);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->checkName, "fix");
  EXPECT_FALSE(options->check);
  EXPECT_FALSE(options->wholeFileCheck);
  // In a self-applying run "--check" takes no value.
  options = parseArguments({"--check", "--reverse", "--no-whole-file-check"}, true);
  ASSERT_TRUE(options);
  EXPECT_TRUE(options->check);
  EXPECT_TRUE(options->reverse);
  EXPECT_TRUE(options->checkName.empty());
  EXPECT_TRUE(options->wholeFileCheck);
}

TEST(RunOptionsTest, EmbeddedRunsLookOnlyForTheirOwnOptions) {
  std::optional<RunOptions> options =
      parseArguments({"--help", "--original", "a", "--patch", "--reverse", "--quiet"}, true);
  ASSERT_TRUE(options);
  EXPECT_TRUE(options->reverse);
  EXPECT_TRUE(options->quiet);
  EXPECT_TRUE(options->originalName.empty());
  EXPECT_TRUE(options->patchName.empty());

  options = parseArguments({"--patch"}, true);  // no missing-value error either
  ASSERT_TRUE(options);
  EXPECT_FALSE(options->reverse);
  EXPECT_FALSE(options->quiet);

  // The version of a set, whose value is taken whatever it holds.
  options = parseArguments({"--folder-version", "--reverse", "--patch", "p"}, true);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->versionName, "--reverse");
  EXPECT_FALSE(options->reverse);
  EXPECT_TRUE(options->patchName.empty());
  EXPECT_THROW(parseArguments({"--reverse", "--folder-version"}, true), Failure);
}

TEST(RunOptionsTest, FileArgumentsAreThoseThatAreNoOption) {
  // What a file manager passes for files dropped onto the copy; an argument
  // that begins with "--" is an option of some build, never a file.
  EXPECT_EQ(
      fileArguments({"C:\\games\\game.bin", "--reverse", "--check", "", "-x", "--", "other.bin"}),
      (std::vector<std::string>{"C:\\games\\game.bin", "-x", "other.bin"}));
  // The value of "--folder-version" names a version, not a file.
  EXPECT_EQ(fileArguments({"--folder-version", "1.1", "game.bin", "--folder-version"}),
            (std::vector<std::string>{"game.bin"}));
}

TEST(RunOptionsTest, ModeTable) {
  struct Case {
    RunOptions options;
    bool embedded;
    Mode mode;
  };
  const std::vector<Case> cases = {
      {{"a", "b", "p", "", false, false, "", false, true}, false, Mode::kCreate},
      {{"a", "b", "p", "", false, true, "", false, true}, false, Mode::kCreate},
      {{"a", "b", "p", "", true, false, "", false, true}, false, Mode::kCreateAndPackage},
      {{"", "", "p", "m", true, true, "", false, true}, false, Mode::kApply},
      {{"", "", "p", "", false, false, "", false, true}, true, Mode::kApplyEmbedded},
      // A name to check wins over everything else, no patch name needed.
      {{"a", "", "", "", false, false, "c", false, true}, false, Mode::kCheck},
      {{"", "", "p", "", false, false, "", true, true}, true, Mode::kCheckEmbedded},
  };
  for (const Case& c : cases) EXPECT_EQ(chooseMode(c.options, c.embedded), c.mode);
}

TEST(RunOptionsTest, ArgumentErrorsCarryTheirStatus) {
  try {
    chooseMode({"a", "", "", "", false, false, "", false, true}, false);
    FAIL();
  } catch (const Failure& failure) {
    EXPECT_EQ(exitStatus(failure.status), 2);
    EXPECT_EQ(failure.message, "No patchfile specified");
  }
  try {
    parseArguments({"--message"}, false);
    FAIL();
  } catch (const Failure& failure) {
    EXPECT_EQ(exitStatus(failure.status), 1);
    EXPECT_EQ(failure.message, "No name specified for message file");
  }
}

TEST(RunOptionsTest, EmptyArgumentVectorEndsWithMinusOne) {
  EXPECT_EQ(runProcess(platform::systemEnv(), 0, nullptr), -1);
}

}  // namespace
}  // namespace varnel
