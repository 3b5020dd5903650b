// The files that creation and packaging write: never one of their inputs,
// and under their name either the earlier file or the whole new one, also
// when a run fails or is stopped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/two_block_patch.h"
#include "e2e/unprivileged.h"
#include "support/digest_bytes.h"
#include "support/patch_bytes.h"

namespace varnel::e2e {
namespace {
using varnel::testing::kDigestRecordBytes;
using varnel::testing::patchHeader;
namespace fs = std::filesystem;

const std::string kMessage = "Read me first.\n";

/// The create mode on a.bin and b.bin with m.txt as message, writing `name`.
std::vector<std::string> createTo(const std::string& name, bool executable = false) {
  std::vector<std::string> arguments = {"--original", "a.bin", "--patched", "b.bin",
                                        "--message",  "m.txt", "--patch",   name};
  if (executable) arguments.push_back("--executable");
  return arguments;
}

/// The lines of that run up to the one that names the patch file.
std::string created(const std::string& patchName) {
  return lines({"Original file: a.bin", "Patched file: b.bin", "Comparing files... DONE",
                "Found 5 bytes in 2 blocks.", "Writing patch file: " + patchName});
}

/// The patch that run writes.
const std::string kNewPatch =
    patchHeader("a.bin", 32, kMessage) + testing::digestRecord(kOriginal, kPatched) + kRecords;

std::string masked(const std::string& text, const Sandbox& sandbox) {
  return withTempNames(text, sandbox.tempDir().string() + "/", "varnel-[A-Za-z0-9]{6}");
}

/// The names in `dir`, sorted, symbolic links not followed.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

/// Copies the binary under test into the sandbox as `name`, ready to run.
void copyTool(const Sandbox& sandbox, const std::string& name) {
  fs::copy_file(binaryPath(), sandbox.path(name));
  fs::permissions(sandbox.path(name), fs::perms::owner_all);
}

class OutputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (underRunner()) GTEST_SKIP() << "POSIX links, devices and signals";
  }

  /// The inputs of `createTo`.
  static void writeInputs(const Sandbox& sandbox) {
    sandbox.write("a.bin", kOriginal);
    sandbox.write("b.bin", kPatched);
    sandbox.write("m.txt", kMessage);
  }
};

TEST_F(OutputsTest, AnOutputThatIsAnInputIsRefused) {
  struct Case {
    const char* name;
    std::string output;
    bool executable;
    bool runCopy;  // run a copy of the tool named "tool" instead of the binary
  };
  std::vector<Case> cases;
  for (bool executable : {false, true}) {
    for (const char* output : {"a.bin", "b.bin", "m.txt", "link", "hard"}) {
      cases.push_back({output, output, executable, false});
    }
    cases.push_back({"the running executable", "tool", executable, true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.executable ? ", packaged" : ", patch"));
    Sandbox sandbox;
    writeInputs(sandbox);
    fs::create_symlink("a.bin", sandbox.path("link"));
    fs::create_hard_link(sandbox.path("b.bin"), sandbox.path("hard"));
    copyTool(sandbox, "tool");
    const std::string tool = Sandbox::readPath(binaryPath());
    const std::vector<std::string> before = namesIn(sandbox.dir());

    RunResult result =
        c.runCopy ? sandbox.runProgram(sandbox.path("tool"), createTo(c.output, c.executable))
                  : sandbox.run(createTo(c.output, c.executable));
    if (c.executable) {
      EXPECT_EQ(masked(result.out, sandbox), created("$TMP") + "Completed!\n");
      EXPECT_EQ(result.err, kCantWriteOutput);
      // As for any output that cannot be written, the temporary patch stays.
      EXPECT_EQ(sandbox.tempFiles().size(), 1u);
    } else {
      EXPECT_EQ(result.out, created(c.output));
      EXPECT_EQ(result.err, kCantWritePatch);
      EXPECT_TRUE(sandbox.tempFiles().empty());
    }
    EXPECT_EQ(result.status, 5);
    EXPECT_EQ(sandbox.read("a.bin"), kOriginal);
    EXPECT_EQ(sandbox.read("b.bin"), kPatched);
    EXPECT_EQ(sandbox.read("m.txt"), kMessage);
    EXPECT_TRUE(sandbox.read("tool") == tool);
    EXPECT_TRUE(fs::is_symlink(sandbox.path("link")));
    EXPECT_TRUE(fs::equivalent(sandbox.path("hard"), sandbox.path("b.bin")));
    EXPECT_EQ(namesIn(sandbox.dir()), before);
  }
}

TEST_F(OutputsTest, AFailedRunLeavesAnEarlierOutputAsItWas) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
    int status;
  };
  const std::string named = "Original file: a.bin\nPatched file: b.bin\n";
  const std::string identical = "Original file: a.bin\nPatched file: a.bin\n";
  const std::vector<std::string> noMessage = {"--original", "a.bin",   "--patched", "b.bin",
                                              "--message",  "missing", "--patch",   "p.pat"};
  const std::vector<std::string> sameFiles = {"--original", "a.bin",   "--patched",
                                              "a.bin",      "--patch", "p.pat"};
  const std::vector<std::string> messageIsOutput = {"--original", "a.bin", "--patched", "b.bin",
                                                    "--message",  "p.pat", "--patch",   "p.pat"};
  std::vector<Case> cases = {
      {"message missing", noMessage,
       named + "Comparing files... DONE\nFound 5 bytes in 2 blocks.\n",
       "Error: Could not open message file\n", 4},
      {"identical files", sameFiles, identical + "Comparing files... DONE\n",
       "Error: Nothing to patch, both files are identical\n", 7},
      {"output is the message", messageIsOutput,
       named + "Comparing files... DONE\nFound 5 bytes in 2 blocks.\nWriting patch file: p.pat\n",
       kCantWritePatch, 5},
  };
  for (bool executable : {false, true}) {
    for (Case c : cases) {
      SCOPED_TRACE(std::string(c.name) + (executable ? ", packaged" : ", patch"));
      Sandbox sandbox;
      writeInputs(sandbox);
      sandbox.write("p.pat", "the earlier file");
      if (executable) {
        c.arguments.push_back("--executable");
        // Packaging refuses where it opens its output, after the patch.
        if (c.status == 5) {
          c.out = named + "Comparing files... DONE\nFound 5 bytes in 2 blocks.\n" +
                  "Writing patch file: $TMP\nCompleted!\n";
          c.err = kCantWriteOutput;
        }
      }
      RunResult result = sandbox.run(c.arguments);
      EXPECT_EQ(masked(result.out, sandbox), c.out);
      EXPECT_EQ(result.err, c.err);
      EXPECT_EQ(result.status, c.status);
      EXPECT_EQ(sandbox.read("p.pat"), "the earlier file");
      EXPECT_EQ(namesIn(sandbox.dir()),
                (std::vector<std::string>{"a.bin", "b.bin", "m.txt", "p.pat"}));
    }
  }
}

TEST_F(OutputsTest, AReplacedFileKeepsItsPermissionsAndItsLinks) {
  Sandbox sandbox;
  writeInputs(sandbox);
  sandbox.write("p.pat", "the earlier file");
  const fs::perms unusual = fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read;
  fs::permissions(sandbox.path("p.pat"), unusual);
  fs::create_directory(sandbox.path("store"));
  sandbox.write("store/real.pat", "the earlier file");
  fs::create_symlink("store/real.pat", sandbox.path("alias"));
  sandbox.write("store/real.exe", "the earlier file");
  fs::create_symlink("store/real.exe", sandbox.path("fix"));

  RunResult result = sandbox.run(createTo("p.pat"));
  EXPECT_EQ(result.out, created("p.pat") + "Completed!\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(sandbox.read("p.pat"), kNewPatch);
  EXPECT_EQ(fs::status(sandbox.path("p.pat")).permissions(), unusual);

  result = sandbox.run(createTo("alias"));
  EXPECT_EQ(result.out, created("alias") + "Completed!\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(fs::is_symlink(sandbox.path("alias")));
  EXPECT_EQ(fs::read_symlink(sandbox.path("alias")), "store/real.pat");
  EXPECT_EQ(sandbox.read("store/real.pat"), kNewPatch);

  result = sandbox.run(createTo("fix", true));
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(fs::is_symlink(sandbox.path("fix")));
  const std::string image = Sandbox::readPath(binaryPath());
  EXPECT_TRUE(sandbox.read("store/real.exe").starts_with(image));
  EXPECT_NE(fs::status(sandbox.path("store/real.exe")).permissions() & fs::perms::owner_exec,
            fs::perms::none);
  EXPECT_EQ(namesIn(sandbox.path("store")), (std::vector<std::string>{"real.exe", "real.pat"}));
}

TEST_F(OutputsTest, OutputsThatAreNoRegularFilesAreWrittenDirectly) {
  Sandbox sandbox;
  writeInputs(sandbox);
  const std::string tool = binaryPath().string();
  {
    SCOPED_TRACE("standard output, a pipe");
    // The lines before the patch leave first, the patch follows, then the
    // last line.
    RunResult result = sandbox.runProgram(
        "sh", {"-c", "\"$0\" \"$@\" | cat", tool, "--original", "a.bin", "--patched", "b.bin",
               "--message", "m.txt", "--patch", "/dev/stdout"});
    EXPECT_EQ(result.out, created("/dev/stdout") + kNewPatch + "Completed!\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
  {
    SCOPED_TRACE("a FIFO with a reader");
    ASSERT_EQ(mkfifo(sandbox.path("fifo").c_str(), 0600), 0);
    RunResult result = sandbox.runProgram(
        "sh",
        {"-c", "cat fifo > got & \"$0\" \"$@\"; status=$?; wait; exit $status", tool, "--original",
         "a.bin", "--patched", "b.bin", "--message", "m.txt", "--patch", "fifo"});
    EXPECT_EQ(result.out, created("fifo") + "Completed!\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(sandbox.read("got"), kNewPatch);
    EXPECT_TRUE(fs::is_fifo(sandbox.path("fifo")));
  }
  EXPECT_EQ(namesIn(sandbox.dir()),
            (std::vector<std::string>{"a.bin", "b.bin", "fifo", "got", "m.txt"}));
}

TEST_F(OutputsTest, AWritableFileInADirectoryThatIsNotIsWrittenDirectly) {
  Sandbox sandbox;
  if (std::string reason = Unprivileged::unavailable(sandbox); !reason.empty()) {
    GTEST_SKIP() << "cannot run as an unprivileged user: " << reason;
  }
  writeInputs(sandbox);
  fs::create_directory(sandbox.path("locked"));
  sandbox.write("locked/out.pat", "the earlier file");
  Unprivileged::handOver(sandbox);
  fs::permissions(sandbox.path("locked"), fs::perms::owner_read | fs::perms::owner_exec |
                                              fs::perms::group_read | fs::perms::group_exec |
                                              fs::perms::others_read | fs::perms::others_exec);
  RunResult result = Unprivileged::run(sandbox, binaryPath(), createTo("locked/out.pat"), {});
  EXPECT_EQ(result.out, created("locked/out.pat") + "Completed!\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(sandbox.read("locked/out.pat"), kNewPatch);
  EXPECT_EQ(namesIn(sandbox.path("locked")), std::vector<std::string>{"out.pat"});
}

// Runs stopped at random moments.

/// A run of the binary under test that goes on while the test waits.
class StartedRun {
 public:
  StartedRun(const Sandbox& sandbox, const std::vector<std::string>& arguments)
      : pid_(sandbox.start(arguments)) {}

  /// Sends `signal` (the run may have ended already) and waits for the end.
  /// Returns the wait status.
  int stop(int signal) {
    kill(pid_, signal);
    return wait();
  }

  int wait() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
    }
    return status;
  }

 private:
  pid_t pid_;
};

void pause(std::chrono::microseconds length) {
  struct timespec wait = {static_cast<time_t>(length.count() / 1000000),
                          static_cast<long>(length.count() % 1000000 * 1000)};
  while (nanosleep(&wait, &wait) != 0) {
  }
}

TEST_F(OutputsTest, AStoppedRunLeavesTheEarlierOutputOrTheWholeNewOne) {
  Sandbox sandbox;
  // 32 MiB that differ throughout: one long block, some tens of
  // milliseconds of writing.
  constexpr uintmax_t kSize = uintmax_t{32} << 20;
  { std::ofstream create(sandbox.path("a.bin"), std::ios::binary); }
  fs::resize_file(sandbox.path("a.bin"), kSize);
  sandbox.write("b.bin", std::string(kSize, '\x5A'));
  const std::vector<std::string> patchRun = {"--original", "a.bin",   "--patched",
                                             "b.bin",      "--patch", "out"};
  std::vector<std::string> packageRun = patchRun;
  packageRun.push_back("--executable");

  // The whole outputs, from runs that were not stopped, and how long each
  // took.
  struct Kind {
    const char* name;
    std::vector<std::string> arguments;
    std::string whole;
    std::chrono::microseconds took;
  };
  std::vector<Kind> kinds = {{"patch", patchRun, {}, {}}, {"packaged", packageRun, {}, {}}};
  for (Kind& kind : kinds) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(sandbox.run(kind.arguments).status, 0) << kind.name;
    kind.took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    kind.whole = sandbox.read("out");
    fs::remove(sandbox.path("out"));
  }
  ASSERT_EQ(kinds[0].whole.size(),
            patchHeader("a.bin", 0).size() + kDigestRecordBytes + 8 + 2 * kSize);

  const std::string earlier = "the earlier file";
  const int signals[] = {SIGINT, SIGTERM, SIGKILL};
  std::mt19937 random(20261222);
  for (int round = 0; round < 24; ++round) {
    const Kind& kind = kinds[round % 2];
    const int signal = signals[round / 2 % 3];
    const bool hadEarlier = round % 4 < 2;
    SCOPED_TRACE(std::string(kind.name) + ", signal " + std::to_string(signal) + ", round " +
                 std::to_string(round));
    if (hadEarlier) sandbox.write("out", earlier);
    // Anywhere from the start to a little past the usual end of the run.
    const auto delay = std::chrono::microseconds(
        std::uniform_int_distribution<int64_t>(0, kind.took.count() * 5 / 4)(random));
    StartedRun run(sandbox, kind.arguments);
    pause(delay);
    const int status = run.stop(signal);
    const bool stopped = WIFSIGNALED(status);
    EXPECT_TRUE(stopped || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
    if (stopped) {
      EXPECT_EQ(WTERMSIG(status), signal);
    }

    if (!sandbox.exists("out")) {
      EXPECT_FALSE(hadEarlier) << "the earlier file is gone";
      EXPECT_TRUE(stopped);
    } else {
      const std::string now = sandbox.read("out");
      const bool asBefore = hadEarlier && now == earlier;
      EXPECT_TRUE(asBefore || now == kind.whole)
          << "neither the earlier file nor the whole new one: " << now.size() << " bytes";
      if (!stopped) {
        EXPECT_TRUE(now == kind.whole);
      }
    }
    const std::vector<std::string> left = namesIn(sandbox.dir());
    const std::vector<std::string> temporary = sandbox.tempFiles();
    if (signal != SIGKILL) {
      std::vector<std::string> expected = {"a.bin", "b.bin"};
      if (sandbox.exists("out")) expected.push_back("out");
      EXPECT_EQ(left, expected);
      EXPECT_TRUE(temporary.empty());
    }
    // A killed run cannot clean up; its leftovers go before the next round.
    for (const std::string& name : left) {
      if (name.starts_with(".varnel-")) fs::remove(sandbox.path(name));
    }
    for (const std::string& name : temporary) fs::remove(sandbox.tempDir() / name);
    fs::remove(sandbox.path("out"));
  }
}

}  // namespace
}  // namespace varnel::e2e
