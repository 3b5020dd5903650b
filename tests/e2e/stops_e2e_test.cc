// Runs of the real binary that end before their time while they write the
// target: a stop request (Ctrl-C, termination, a closed terminal, quit), a
// reader that goes away, output that cannot be written, a file-size limit.
// However the run ends, the target must afterwards hold wholly its original
// or wholly its patched bytes, and a plain apply or undo must then work.
//
// A run is held still inside its writing pass by a standard output pipe that
// nobody reads: the block lines fill the pipe, and the next write waits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"

namespace varnel::e2e {
namespace {

namespace fs = std::filesystem;

/// The target: large enough for several writes of the writing pass, with a
/// changed byte at the end of every 64 bytes, each its own block.
constexpr uint32_t kSize = 8 << 20;
constexpr uint32_t kSpacing = 64;

struct Inputs {
  std::string original;
  std::string patched;
};

const Inputs& inputs() {
  static const Inputs made = [] {
    Inputs in;
    in.original.resize(kSize);
    uint64_t state = 0x9E3779B97F4A7C15u;
    for (char& byte : in.original) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      byte = static_cast<char>(state >> 56);
    }
    in.patched = in.original;
    for (uint32_t at = kSpacing - 1; at < kSize; at += kSpacing) in.patched[at] ^= 0x5A;
    return in;
  }();
  return made;
}

/// A sandbox with the target t.bin in its original state and the patch p.pat
/// made from it by the tool itself.
class StopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (underRunner())
      GTEST_SKIP() << "POSIX signals and limits; Ctrl-C under the runner has rows of its own";
    box.write("t.bin", inputs().original);
    box.write("new.bin", inputs().patched);
    RunResult made = box.run({"--original", "t.bin", "--patched", "new.bin", "--patch", "p.pat"});
    ASSERT_EQ(made.status, 0) << made.err;
    box.write("new.bin", "");
  }

  /// Whether the target holds exactly `expected`, without printing 8 MiB.
  bool targetIs(const std::string& expected) const { return box.read("t.bin") == expected; }

  Sandbox box;
};

/// A run whose standard output is a pipe that is read only when asked.
class HeldRun {
 public:
  /// Starts `program` (the binary under test when empty) with `arguments`
  /// in the sandbox, with a file-size limit of `fileSizeLimit` bytes when it
  /// is not 0.
  HeldRun(const Sandbox& box, const std::vector<std::string>& arguments, rlim_t fileSizeLimit = 0,
          const std::string& program = {})
      : errFile_(box.dir().parent_path() / "held-stderr") {
    if (pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    capacity_ = static_cast<size_t>(fcntl(fds_[0], F_GETPIPE_SZ));
    child_ = box.start(
        arguments, fds_[1], errFile_,
        [fileSizeLimit] {
          if (fileSizeLimit != 0) {
            struct rlimit limit = {fileSizeLimit, fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
          }
          // The test runner may have ignored these; the tool must see them as
          // a shell would give them.
          for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) signal(sig, SIG_DFL);
        },
        program);
    ::close(fds_[1]);
    fds_[1] = -1;
  }
  ~HeldRun() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    if (child_ > 0 && !reaped_) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
  }
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;

  /// Waits until the pipe is full, so that the run waits in a write of its
  /// output; false when it ended first or nothing happened for a long while.
  bool waitUntilHeld() {
    for (int tries = 0; tries < 4000; ++tries) {
      int queued = 0;
      ioctl(fds_[0], FIONREAD, &queued);
      if (static_cast<size_t>(queued) >= capacity_) return true;
      if (waitpid(child_, &status_, WNOHANG) == child_) {
        reaped_ = true;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  /// Sends `sig` to the run.
  void send(int sig) const { kill(child_, sig); }

  /// Reads `count` bytes of output, then stops reading for good.
  std::string readThenClose(size_t count) {
    std::string out(count, '\0');
    size_t got = 0;
    while (got < count) {
      ssize_t n = ::read(fds_[0], out.data() + got, count - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    out.resize(got);
    ::close(fds_[0]);
    fds_[0] = -1;
    return out;
  }

  /// Reads the output to its end and waits for the run; the raw wait status.
  int finish() {
    if (fds_[0] >= 0) {
      char chunk[65536];
      while (::read(fds_[0], chunk, sizeof chunk) > 0) {
      }
    }
    if (!reaped_) {
      while (waitpid(child_, &status_, 0) < 0) {
      }
      reaped_ = true;
    }
    return status_;
  }

  std::string err() const { return Sandbox::readPath(errFile_); }

 private:
  int fds_[2] = {-1, -1};
  size_t capacity_ = 0;
  pid_t child_ = -1;
  int status_ = 0;
  bool reaped_ = false;
  fs::path errFile_;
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
    const std::string& before = c.reverse ? inputs().patched : inputs().original;
    const std::string& after = c.reverse ? inputs().original : inputs().patched;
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
  box.write("new.bin", inputs().patched);
  RunResult made =
      box.run({"--original", "t.bin", "--patched", "new.bin", "--patch", "fix", "--executable"});
  ASSERT_EQ(made.status, 0) << made.err;
  box.write("new.bin", "");
  const std::string fix = box.path("fix").string();
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    int status = 0;
    {
      HeldRun run(box, {}, 0, fix);
      ASSERT_TRUE(run.waitUntilHeld());
      // The extracted patch is there while the run is held.
      EXPECT_EQ(box.tempFiles().size(), 1u);
      run.send(sig);
      status = run.finish();
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_TRUE(targetIs(inputs().original));
    EXPECT_TRUE(box.tempFiles().empty());
  }
}

TEST_F(StopTest, APatchChangedWhileItIsAppliedIsPutBack) {
  // Held in its writing pass, the run finds a later record changed when it
  // gets there: it puts back what it wrote instead of writing on.
  const std::string patch = box.read("p.pat");
  const size_t lastRecord = patch.size() - 10;  // offset, length 1, two bytes
  int status = 0;
  std::string err;
  {
    HeldRun run(box, {"--patch", "p.pat"});
    ASSERT_TRUE(run.waitUntilHeld());
    std::fstream file(box.path("p.pat"), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(lastRecord + 9));
    file.put(static_cast<char>(patch[lastRecord + 9] ^ 1));
    file.close();
    status = run.finish();
    err = run.err();
  }
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 5);
  EXPECT_EQ(err, "Error: Could not write to file to patch\n");
  EXPECT_TRUE(targetIs(inputs().original));
  box.write("p.pat", patch);
  RunResult again = box.run({"--patch", "p.pat"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(targetIs(inputs().patched));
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
  EXPECT_TRUE(targetIs(inputs().patched));
}

TEST_F(StopTest, OutputThatCannotBeWrittenDoesNotStopTheJob) {
  // /dev/full takes no byte: every line is lost, the job is done all the same.
  const fs::path full = "/dev/full";
  if (!fs::exists(full)) GTEST_SKIP() << "no /dev/full";
  RunResult result = box.runProgram(
      "/bin/sh", {"-c", "exec \"$0\" --patch p.pat >/dev/full", binaryPath().string()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(targetIs(inputs().patched));
}

TEST_F(StopTest, AFileSizeLimitIsAFailedWriteThatIsPutBack) {
  // Writes beyond the limit fail instead of ending the process; the blocks
  // written below it get their original bytes back.
  const rlim_t limit = kSize / 2;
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
  EXPECT_TRUE(targetIs(inputs().original));
  RunResult again = box.run({"--patch", "p.pat"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(targetIs(inputs().patched));
}

}  // namespace
}  // namespace varnel::e2e
