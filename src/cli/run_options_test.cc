#include "cli/run_options.h"

#include <gtest/gtest.h>

#include "base/failure.h"
#include "cli/front_end.h"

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

TEST(RunOptionsTest, EmbeddedRunsLookOnlyForReverseAndQuiet) {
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
}

TEST(RunOptionsTest, ModeTable) {
  struct Case {
    RunOptions options;
    bool embedded;
    Mode mode;
  };
  const std::vector<Case> cases = {
      {{"a", "b", "p", "", false, false}, false, Mode::kCreate},
      {{"a", "b", "p", "", false, true}, false, Mode::kCreate},
      {{"a", "b", "p", "", true, false}, false, Mode::kCreateAndPackage},
      {{"", "", "p", "m", true, true}, false, Mode::kApply},
      {{"", "", "p", "", false, false}, true, Mode::kApplyEmbedded},
  };
  for (const Case& c : cases) EXPECT_EQ(chooseMode(c.options, c.embedded), c.mode);
}

TEST(RunOptionsTest, ArgumentErrorsCarryTheirStatus) {
  try {
    chooseMode({"a", "", "", "", false, false}, false);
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
  EXPECT_EQ(runProcess(0, nullptr), -1);
}

}  // namespace
}  // namespace varnel
