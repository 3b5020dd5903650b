// The Windows build end to end under Wine, on what keeps a user's files
// whole: an output that is one of the inputs is refused, an existing output
// holds its earlier content or the whole new one, a cut patch is refused
// before anything else happens, also when a self-applying executable
// carries it; a Ctrl-C in the writing pass puts the target back and leaves
// no temporary file, and a reader that goes away does not stop the job.
//
// Wine turns a SIGINT of its process into the console control event Ctrl-C
// for the program's handlers, so a test can send that event with kill(); a
// run is held still inside its writing pass by a standard output pipe that
// nobody reads.
//
// These tests run only when the binary under test goes through a runner
// (VARNEL_RUNNER=wine); VARNEL_HOLD_FILE names a small Windows program that
// keeps a file open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e/create_runs.h"
#include "e2e/failed_creates.h"
#include "e2e/file_holder.h"
#include "e2e/harness.h"
#include "e2e/held_run.h"
#include "e2e/two_block_patch.h"
#include "support/digest_bytes.h"
#include "support/patch_bytes.h"

namespace varnel::e2e {
namespace {
using varnel::testing::le32;
using varnel::testing::patchHeader;
using varnel::testing::patchRecord;
namespace fs = std::filesystem;

const std::string kMessage = "Read me first.\r\n";
const std::string kEarlier = "the earlier file";

/// The patch that creating from a.bin and b.bin with m.txt writes.
const std::string kNewPatch =
    patchHeader("a.bin", 32, kMessage) + testing::digestRecord(kOriginal, kPatched) + kRecords;

class WindowsSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!underRunner()) GTEST_SKIP() << "tests the Windows build, which runs under Wine only";
  }

  /// The inputs of `createWithMessageTo`.
  static void writeInputs(const Sandbox& sandbox) {
    sandbox.write("a.bin", kOriginal);
    sandbox.write("b.bin", kPatched);
    sandbox.write("m.txt", kMessage);
  }
};

TEST_F(WindowsSafetyTest, AnOutputThatIsAnInputIsRefused) {
  expectOutputsThatAreInputsRefused(
      kMessage, "tool.exe",
      {{"the original", "a.bin", false},
       {"the patched file", "b.bin", false},
       {"the message", "m.txt", false},
       {"the original by a path of its own", ".\\sub\\..\\a.bin", false},
       {"the original in other letter case", "A.BIN", false},
       {"a symbolic link of the host to the original", "link", false},
       {"a hard link to the patched file", "hard", false},
       {"the running executable", "tool.exe", true}});
}

TEST_F(WindowsSafetyTest, AFailedRunLeavesAnEarlierOutputAsItWas) {
  expectFailedCreatesLeaveTheEarlierOutput("out", kMessage);
}

TEST_F(WindowsSafetyTest, ASuccessfulRunReplacesAnEarlierOutputWhole) {
  for (bool executable : {false, true}) {
    SCOPED_TRACE(executable ? "packaged" : "patch");
    Sandbox sandbox;
    writeInputs(sandbox);
    // Longer than the new output: nothing of it may remain at the end.
    const std::string earlier(Sandbox::readPath(binaryPath()).size() + 4096, 'e');
    sandbox.write("out", earlier);
    RunResult result = sandbox.run(createWithMessageTo("out", executable));
    EXPECT_EQ(result.out, created("out") + "Completed!\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(sandbox.read("out") == (executable ? selfApplying(kNewPatch) : kNewPatch));
    EXPECT_EQ(namesIn(sandbox.dir()), (std::vector<std::string>{"a.bin", "b.bin", "m.txt", "out"}));
    EXPECT_TRUE(sandbox.tempFiles().empty());
  }
}

TEST_F(WindowsSafetyTest, AnEarlierOutputThatCannotBeReplacedStaysAsItWas) {
  // Another program has the earlier file open without sharing its deletion:
  // it cannot be replaced while that lasts.
  ASSERT_NE(std::getenv("VARNEL_HOLD_FILE"), nullptr) << "VARNEL_HOLD_FILE is not set";
  for (bool executable : {false, true}) {
    SCOPED_TRACE(executable ? "packaged" : "patch");
    Sandbox sandbox;
    writeInputs(sandbox);
    sandbox.write("out", kEarlier);
    FileHolder held(sandbox.path("out"));
    ASSERT_TRUE(held.waitUntilHeld());
    RunResult result = sandbox.run(createWithMessageTo("out", executable));
    held.release();
    if (executable) {
      // The executable is written whole beside the name, and cannot take it.
      EXPECT_EQ(result.out, created("out") + "Completed!\n");
      EXPECT_EQ(result.err, kCantWriteOutput);
      EXPECT_TRUE(sandbox.tempFiles().empty());
    } else {
      EXPECT_EQ(result.out, created("out"));
      EXPECT_EQ(result.err, kCantWritePatch);
      EXPECT_TRUE(sandbox.tempFiles().empty());
    }
    EXPECT_EQ(result.status, 5);
    EXPECT_EQ(sandbox.read("out"), kEarlier);
    EXPECT_EQ(namesIn(sandbox.dir()), (std::vector<std::string>{"a.bin", "b.bin", "m.txt", "out"}));
  }
}

/// A patch of a.bin with a message, whose records end before the end of the
/// file or after it, in every way it can be cut.
struct Cut {
  const char* name;
  std::string patch;
};

std::vector<Cut> cutPatches() {
  const std::string header = patchHeader("a.bin", 32, kMessage);
  const std::string first = patchRecord(2, "23", "xy");
  const std::string last = patchRecord(20, "klm", "KLM");
  const std::string whole = header + first + last;
  std::vector<Cut> cuts = {
      {"first record cut in its offset", header + first.substr(0, 3)},
      {"last record cut in its offset", header + first + last.substr(0, 2)},
      {"last record cut in its length", header + first + last.substr(0, 6)},
      {"last record cut in its original bytes", header + first + last.substr(0, 9)},
      {"last record cut in its patched bytes", header + first + last.substr(0, last.size() - 1)},
  };
  for (int stray = 1; stray <= 7; ++stray) {
    cuts.push_back({"stray bytes after the last record", whole + std::string(stray, '\x01')});
  }
  return cuts;
}

TEST_F(WindowsSafetyTest, ACutPatchIsRefusedBeforeAnythingElse) {
  for (const Cut& cut : cutPatches()) {
    // The target missing too: it is not even looked for.
    for (bool withTarget : {true, false}) {
      SCOPED_TRACE(std::string(cut.name) + ", " + std::to_string(cut.patch.size()) + " bytes" +
                   (withTarget ? "" : ", no target"));
      Sandbox sandbox;
      if (withTarget) sandbox.write("a.bin", kOriginal);
      sandbox.write("p.pat", cut.patch);
      for (const char* direction : {"", "--reverse"}) {
        std::vector<std::string> arguments = {"--patch", "p.pat"};
        if (*direction != '\0') arguments.push_back(direction);
        RunResult result = sandbox.run(arguments);
        EXPECT_EQ(result.out, "Reading patch file: p.pat\n");
        EXPECT_EQ(result.err, kInvalid);
        EXPECT_EQ(result.status, 8);
      }
      if (withTarget) {
        EXPECT_EQ(sandbox.read("a.bin"), kOriginal);
      }
      // No message was shown, so none was written for a viewer.
      EXPECT_TRUE(sandbox.tempFiles().empty());
    }
  }
}

TEST_F(WindowsSafetyTest, ACutPatchCarriedByASelfApplyingExecutableIsRefused) {
  for (const Cut& cut : cutPatches()) {
    SCOPED_TRACE(std::string(cut.name) + ", " + std::to_string(cut.patch.size()) + " bytes");
    Sandbox sandbox;
    sandbox.write("a.bin", kOriginal);
    sandbox.write("fix.exe", selfApplying(cut.patch));
    for (const char* direction : {"", "--reverse"}) {
      std::vector<std::string> arguments;
      if (*direction != '\0') arguments.push_back(direction);
      RunResult result = sandbox.runProgram(sandbox.path("fix.exe"), arguments);
      EXPECT_EQ(result.out, readingCopy(sandbox.path("fix.exe")));
      EXPECT_EQ(result.err, kInvalid);
      EXPECT_EQ(result.status, 8);
      EXPECT_EQ(sandbox.read("a.bin"), kOriginal);
      // The cut patch is read where it lies: no file is left behind, and no
      // message was written for a viewer.
      EXPECT_TRUE(sandbox.tempFiles().empty());
    }
  }
}

// Console control events and a standard output that goes away, in the
// writing pass.

/// The status a Windows program ended by Ctrl-C has under Wine: the low
/// byte of STATUS_CONTROL_C_EXIT.
constexpr int kCtrlCStatus = 0xC000013Au & 0xFF;

class WindowsStopTest : public WindowsSafetyTest {
 protected:
  void SetUp() override {
    WindowsSafetyTest::SetUp();
    if (IsSkipped()) return;
    writeHeldPatch(box, "fix.exe");
  }

  bool targetIs(const std::string& expected) const { return targetHolds(box, expected); }

  Sandbox box;
};

TEST_F(WindowsStopTest, CtrlCInTheWritingPassPutsTheTargetBack) {
  struct Case {
    const char* name;
    bool selfApplying;
    bool reverse;
  };
  for (const Case& c : std::vector<Case>{
           {"applying", false, false},
           {"undoing", false, true},
           {"a self-applying executable applying", true, false},
           {"a self-applying executable undoing", true, true},
       }) {
    SCOPED_TRACE(c.name);
    const std::string& before = c.reverse ? heldInputs().patched : heldInputs().original;
    const std::string& after = c.reverse ? heldInputs().original : heldInputs().patched;
    box.write("t.bin", before);
    std::vector<std::string> arguments;
    if (!c.selfApplying) arguments = {"--patch", "p.pat"};
    if (c.reverse) arguments.push_back("--reverse");
    const fs::path program = c.selfApplying ? box.path("fix.exe") : binaryPath();
    int status = 0;
    {
      HeldRun run(box, arguments, 0, program);
      ASSERT_TRUE(run.waitUntilHeld());
      run.send(SIGINT);
      // Wine hands the event to the program on a thread it starts for it,
      // which a loaded machine may run only after the output has been read
      // to its end and the run is over; a run cannot act on a stop it has
      // not been told of. The output is read once the event has had time
      // to arrive, while the run still waits in its write.
      std::this_thread::sleep_for(std::chrono::seconds(1));
      status = run.finish();
      EXPECT_EQ(run.err(), "");
    }
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), kCtrlCStatus);
    EXPECT_TRUE(targetIs(before));
    // A stopped self-applying run leaves no file behind.
    EXPECT_EQ(box.tempFiles(), std::vector<std::string>{});

    // The tool can still do its job on the file it was stopped on.
    RunResult again = box.runProgram(program, arguments);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(targetIs(after));
    EXPECT_EQ(box.tempFiles(), std::vector<std::string>{});
  }
}

TEST_F(WindowsStopTest, CtrlCBeforeTheWritingPassEndsWithTheStopsStatus) {
  // Sent as soon as the target is open, while the run reads a target of
  // 256 MiB (holes, quick to make) for its checks: not held, the stop still
  // ends the run with the status of Ctrl-C, never 0, and the target is
  // whole in one state or the other (untouched, as the reads take long).
  const uint64_t size = uint64_t{256} << 20;
  for (const char* name : {"big.bin", "big2.bin"}) {
    std::ofstream(box.path(name), std::ios::binary).close();
    fs::resize_file(box.path(name), size);
  }
  {
    std::fstream changed(box.path("big2.bin"), std::ios::binary | std::ios::in | std::ios::out);
    changed.seekp(static_cast<std::streamoff>(size - 10));
    changed.write("x", 1);
  }
  for (const char* output : {"big.pat", "bigfix.exe"}) {
    std::vector<std::string> create = {"--original", "big.bin", "--patched",
                                       "big2.bin",   "--patch", output};
    if (std::string(output) == "bigfix.exe") create.push_back("--executable");
    ASSERT_EQ(box.run(create).status, 0);
  }
  fs::remove(box.path("big2.bin"));
  const auto changedByte = [&] {
    std::ifstream target(box.path("big.bin"), std::ios::binary);
    target.seekg(static_cast<std::streamoff>(size - 10));
    return target.get();
  };
  for (bool selfApplying : {false, true}) {
    SCOPED_TRACE(selfApplying ? "a self-applying executable" : "the tool");
    {
      std::fstream unpatched(box.path("big.bin"), std::ios::binary | std::ios::in | std::ios::out);
      unpatched.seekp(static_cast<std::streamoff>(size - 10));
      unpatched.write("", 1);
    }
    const std::vector<std::string> arguments =
        selfApplying ? std::vector<std::string>{} : std::vector<std::string>{"--patch", "big.pat"};
    const fs::path program = selfApplying ? box.path("bigfix.exe") : binaryPath();
    int status = 0;
    {
      HeldRun run(box, arguments, 0, program);
      // As soon as the target is open: its name among the process's files.
      const fs::path target = fs::canonical(box.path("big.bin"));
      const fs::path fds = "/proc/" + std::to_string(run.pid()) + "/fd";
      bool open = false;
      for (int i = 0; i < 60000 && !open; ++i) {
        std::error_code error;
        for (const auto& fd : fs::directory_iterator(fds, error)) {
          if (fs::read_symlink(fd.path(), error) == target) open = true;
        }
        if (!open) usleep(500);
      }
      EXPECT_TRUE(open);
      run.send(SIGINT);
      status = run.finish();
    }
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), kCtrlCStatus);
    EXPECT_EQ(fs::file_size(box.path("big.bin")), size);
    EXPECT_TRUE(changedByte() == 0 || changedByte() == 'x') << changedByte();
    EXPECT_EQ(box.tempFiles(), std::vector<std::string>{});
  }
}

TEST_F(WindowsStopTest, APatchRewrittenWhileItIsAppliedIsPutBack) {
  // The run holds the patch against Windows writers; a program outside
  // them still changes it, and the target gets back its own earlier bytes.
  expectARewrittenPatchIsPutBack(box, binaryPath());
}

TEST_F(WindowsStopTest, ThePatchIsHeldAgainstWindowsWriters) {
  {
    // Another program writing the patch: it is not opened at all.
    FileHolder writer(box.path("p.pat"), /*forWriting=*/true);
    ASSERT_TRUE(writer.waitUntilHeld());
    RunResult result = box.run({"--patch", "p.pat"});
    EXPECT_EQ(result.out, "Reading patch file: p.pat\n");
    EXPECT_EQ(result.err, "Error: Could not open patch file\n");
    EXPECT_EQ(result.status, 4);
    EXPECT_TRUE(targetIs(heldInputs().original));
  }
  // While a run holds it, no other program can open it for writing.
  int status = 0;
  {
    HeldRun run(box, {"--patch", "p.pat"}, 0, binaryPath());
    ASSERT_TRUE(run.waitUntilHeld());
    FileHolder writer(box.path("p.pat"), /*forWriting=*/true);
    EXPECT_FALSE(writer.waitUntilHeld());
    status = run.finish();
  }
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(targetIs(heldInputs().patched));
}

TEST_F(WindowsStopTest, AReaderThatGoesAwayDoesNotStopTheJob) {
  int status = 0;
  {
    HeldRun run(box, {"--patch", "p.pat"}, 0, binaryPath());
    ASSERT_TRUE(run.waitUntilHeld());
    EXPECT_EQ(run.readThenClose(26), "Reading patch file: p.pat\n");
    status = run.finish();
    EXPECT_EQ(run.err(), "");
  }
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(targetIs(heldInputs().patched));
}

}  // namespace
}  // namespace varnel::e2e
