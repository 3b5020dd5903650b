// Runs of the real binary that end before their time while they write the
// target: a stop request (Ctrl-C, termination, a closed terminal, quit), a
// reader that goes away, output that cannot be written, a file-size limit.
// However the run ends, the target must afterwards hold wholly its original
// or wholly its patched bytes, and a plain apply or undo must then work.
//
// A run is held still inside its writing pass by a standard output pipe that
// nobody reads (e2e/held_run.h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/held_run.h"

namespace varnel::e2e {
namespace {

namespace fs = std::filesystem;

/// A sandbox with the target t.bin in its original state and the patch p.pat
/// made from it by the tool itself.
class StopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (underRunner())
      GTEST_SKIP() << "POSIX signals and limits; Ctrl-C under the runner has rows of its own";
    writeHeldPatch(box);
  }

  bool targetIs(const std::string& expected) const { return targetHolds(box, expected); }

  Sandbox box;
};

TEST_F(StopTest, AStopRequestInTheWritingPassPutsTheTargetBack) {
  struct Case {
    const char* name;
    int sig;
    bool reverse;
  };
  for (const Case& c : std::vector<Case>{
           {"Ctrl-C while applying", SIGINT, false},
           {"termination while applying", SIGTERM, false},
           {"closed terminal while applying", SIGHUP, false},
           {"quit while applying", SIGQUIT, false},
           {"Ctrl-C while undoing", SIGINT, true},
           {"termination while undoing", SIGTERM, true},
           {"closed terminal while undoing", SIGHUP, true},
           {"quit while undoing", SIGQUIT, true},
       }) {
    SCOPED_TRACE(c.name);
    const std::string& before = c.reverse ? heldInputs().patched : heldInputs().original;
    const std::string& after = c.reverse ? heldInputs().original : heldInputs().patched;
    box.write("t.bin", before);
    std::vector<std::string> arguments = {"--patch", "p.pat"};
    if (c.reverse) arguments.push_back("--reverse");
    int status = 0;
    {
      HeldRun run(box, arguments);
      ASSERT_TRUE(run.waitUntilHeld());
      run.send(c.sig);
      status = run.finish();
      EXPECT_EQ(run.err(), "");
    }
    // Ended the way that signal ends a process, so the shell sees it.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.sig);
    EXPECT_TRUE(targetIs(before));

    // The tool can still do its job on the file it was stopped on.
    RunResult again = box.run(arguments);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(targetIs(after));
  }
}

TEST_F(StopTest, AStoppedSelfApplyingExecutableLeavesNoTemporaryFile) {
  box.write("new.bin", heldInputs().patched);
  RunResult made =
      box.run({"--original", "t.bin", "--patched", "new.bin", "--patch", "fix", "--executable"});
  ASSERT_EQ(made.status, 0) << made.err;
  box.write("new.bin", "");
  // A kill, which no program can act on, leaves nothing either: the patch is
  // read where it lies in the copy, and no temporary file is ever made.
  for (int sig : {SIGINT, SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig);
    int status = 0;
    {
      HeldRun run(box, {}, 0, box.path("fix"));
      ASSERT_TRUE(run.waitUntilHeld());
      EXPECT_TRUE(box.tempFiles().empty());
      run.send(sig);
      status = run.finish();
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    // A kill cannot be put back; a stop is.
    if (sig != SIGKILL) {
      EXPECT_TRUE(targetIs(heldInputs().original));
    }
    EXPECT_TRUE(box.tempFiles().empty());
  }
}

TEST_F(StopTest, APatchRewrittenWhileItIsAppliedIsPutBack) {
  // Held while it prints the block lines, after the target is written, the
  // run finds the patch changed: the target gets back its own earlier bytes,
  // which the run kept, not bytes read again from the changed patch.
  expectARewrittenPatchIsPutBack(box);
}

TEST_F(StopTest, AReaderThatGoesAwayDoesNotStopTheJob) {
  // As with `varnel --patch p.pat | head -3`: the lines are lost, the file
  // is patched.
  int status = 0;
  {
    HeldRun run(box, {"--patch", "p.pat"});
    ASSERT_TRUE(run.waitUntilHeld());
    EXPECT_EQ(run.readThenClose(26), "Reading patch file: p.pat\n");
    status = run.finish();
    EXPECT_EQ(run.err(), "");
  }
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(targetIs(heldInputs().patched));
}

TEST_F(StopTest, OutputThatCannotBeWrittenDoesNotStopTheJob) {
  // /dev/full takes no byte: every line is lost, the job is done all the same.
  const fs::path full = "/dev/full";
  if (!fs::exists(full)) GTEST_SKIP() << "no /dev/full";
  RunResult result = box.runProgram(
      "/bin/sh", {"-c", "exec \"$0\" --patch p.pat >/dev/full", binaryPath().string()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(targetIs(heldInputs().patched));
}

TEST_F(StopTest, AFileSizeLimitIsAFailedWriteThatIsPutBack) {
  // Writes beyond the limit fail instead of ending the process; the blocks
  // written below it get their original bytes back.
  const rlim_t limit = heldInputs().original.size() / 2;
  int status = 0;
  std::string err;
  {
    HeldRun run(box, {"--patch", "p.pat"}, limit);
    status = run.finish();
    err = run.err();
  }
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 5);
  EXPECT_EQ(err, "Error: Could not write to file to patch\n");
  EXPECT_TRUE(targetIs(heldInputs().original));
  RunResult again = box.run({"--patch", "p.pat"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(targetIs(heldInputs().patched));
}

}  // namespace
}  // namespace varnel::e2e
