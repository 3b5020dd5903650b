// Two runs on one file at once: a run that writes the target holds it for
// the whole run, so a second run that would write it, or check it, ends at
// once with status 4 and touches nothing, and the first ends as it would
// alone. On Linux and, under the runner, on Windows.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/held_run.h"

namespace varnel::e2e {
namespace {

/// The cause line of a target that another run holds, as each build words it.
std::string inUseCause() {
  if (underRunner()) return "Cause: CreateFile: ";
  return "Cause: fcntl: the file is in use: another run or program holds a lock on it (errno ";
}

/// What a run that applies p.pat prints before it opens the target.
const std::string kNamed = "Patch for file t.bin (8388608 bytes)\n";
const std::string kRead = "Reading patch file: p.pat\n" + kNamed;

TEST(OneRunPerFileTest, ASecondRunOnAHeldTargetEndsAtOnceAndTouchesNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> second;
    std::string out;  // what the second run prints before its error
  };
  const Case cases[] = {
      {"apply, then apply", {"--patch", "p.pat"}, kRead},
      {"apply, then undo",
       {"--patch", "p.pat", "--reverse"},
       "Reading patch file: p.pat\nReversing patch data... DONE\n" + kNamed},
      {"apply, then check", {"--check", "p.pat"}, ""},
  };
  Sandbox box;
  writeHeldPatch(box);
  const std::string patch = box.read("p.pat");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    box.write("t.bin", heldInputs().original);
    int status = 0;
    RunResult second;
    {
      HeldRun first(box, {"--patch", "p.pat"}, 0, binaryPath());
      ASSERT_TRUE(first.waitUntilHeld());
      second = box.run(c.second, {{"VARNEL_SHOW_CAUSE", "1"}});
      status = first.finish();
      EXPECT_EQ(first.err(), "");
    }
    EXPECT_EQ(second.status, 4);
    const std::string error = "Error: Could not open file to patch\n";
    EXPECT_EQ(second.err.substr(0, error.size()), error);
    EXPECT_EQ(second.err.substr(error.size(), inUseCause().size()), inUseCause()) << second.err;
    // Windows says so in its own words: a sharing violation.
    if (underRunner()) {
      EXPECT_TRUE(second.err.ends_with(" (error 32)\n")) << second.err;
    }
    if (c.out.empty()) {
      // A check shows the patch's contents first; it ends with no state line.
      EXPECT_EQ(second.out.find("State:"), std::string::npos) << second.out;
    } else {
      EXPECT_EQ(second.out, c.out);
    }
    // The first run ends as if it had been alone.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(targetHolds(box, heldInputs().patched));
    EXPECT_EQ(box.read("p.pat"), patch);
    // And once it has ended, the file is free again.
    RunResult after = box.run({"--patch", "p.pat", "--reverse"});
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_TRUE(targetHolds(box, heldInputs().original));
  }
}

}  // namespace
}  // namespace varnel::e2e
