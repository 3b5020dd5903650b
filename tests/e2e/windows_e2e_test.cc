// The Windows build end to end, run under Wine: self-applying Windows
// executables, patch files that cross between the Linux and the Windows
// build, and a message file held open by another Windows program.
//
// These tests run only when the binary under test goes through a runner
// (VARNEL_RUNNER=wine). VARNEL_NATIVE_BINARY names the Linux build, and
// VARNEL_HOLD_FILE a small Windows program that keeps a file open.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "support/patch_bytes.h"

namespace varnel::e2e {
namespace {
using varnel::testing::le32;
namespace fs = std::filesystem;

constexpr size_t kSize = 3000;

std::string originalBytes() {
  return varnel::testing::patternedBytes(kSize, 11, 5, 251);
}

std::string patchedBytes() {
  return varnel::testing::withBytes(originalBytes(), {{7, "\n"}, {1500, "\r\n\r\n"}});
}

// A message with both kinds of line end: neither build may translate it.
const std::string kMessage = "Line one\r\nLine two\n";

const std::string kCreateLines =
    "Original file: orig.bin\n"
    "Patched file: new.bin\n"
    "Comparing files... DONE\n"
    "Found 5 bytes in 2 blocks.\n";

const std::string kBlockLines =
    "@ 00000007 : 1 bytes\n"
    "@ 000005DC : 4 bytes\n";

const std::string kForOrig = "Patch for file orig.bin (3000 bytes)\n";

/// The name under which a Windows program under Wine sees a Linux path.
std::string windowsName(const fs::path& path) {
  std::string name = "Z:" + path.string();
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  return name;
}

/// The output with each temporary file name of the sandbox, as the Windows
/// build reports it, replaced by "$TMP".
std::string withTempNames(const std::string& text, const Sandbox& sandbox) {
  return e2e::withTempNames(text, windowsName(sandbox.tempDir()) + "\\",
                            R"(varnel-[0-9a-f]{8}\.tmp)");
}

/// Runs programs without the runner for as long as it lives: for the Linux
/// build beside the Windows one.
class WithoutRunner {
 public:
  WithoutRunner() : runner_(environmentValue("VARNEL_RUNNER")) { unsetenv("VARNEL_RUNNER"); }
  ~WithoutRunner() { setenv("VARNEL_RUNNER", runner_.c_str(), 1); }
  WithoutRunner(const WithoutRunner&) = delete;
  WithoutRunner& operator=(const WithoutRunner&) = delete;

 private:
  std::string runner_;
};

/// A Windows program under Wine that holds a file open until it is released.
class FileHolder {
 public:
  FileHolder(const std::string& holder, const fs::path& file) {
    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
    std::string runner = environmentValue("VARNEL_RUNNER");
    std::string name = windowsName(file);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      close(toChild[1]);
      close(fromChild[0]);
      char* argv[] = {runner.data(), const_cast<char*>(holder.c_str()), name.data(), nullptr};
      execvp(argv[0], argv);
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    input_ = toChild[1];
    output_ = fromChild[0];
  }

  ~FileHolder() { release(); }
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;

  /// Waits until the program reports that the file is open.
  bool waitUntilHeld() {
    if (pid_ <= 0) return false;
    std::string seen;
    pollfd ready{output_, POLLIN, 0};
    while (seen.find("held") == std::string::npos) {
      // Starting a Windows program can take a while on a busy machine.
      if (poll(&ready, 1, 60000) <= 0) return false;
      char buffer[64];
      ssize_t got = read(output_, buffer, sizeof buffer);
      if (got <= 0) return false;
      seen.append(buffer, static_cast<size_t>(got));
    }
    return true;
  }

  /// Whether the program still runs, and so still holds the file.
  bool running() const {
    int status = 0;
    return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
  }

  /// Lets the program close the file and end, and waits for it.
  void release() {
    if (input_ >= 0) close(input_);
    if (output_ >= 0) close(output_);
    input_ = output_ = -1;
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

class WindowsBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!underRunner()) GTEST_SKIP() << "tests the Windows build, which runs under Wine only";
    sandbox_.write("orig.bin", originalBytes());
    sandbox_.write("new.bin", patchedBytes());
    sandbox_.write("msg.txt", kMessage);
  }

  /// The Linux build, started directly.
  RunResult runNative(const std::vector<std::string>& arguments) {
    std::string native = environmentValue("VARNEL_NATIVE_BINARY");
    if (native.empty()) ADD_FAILURE() << "VARNEL_NATIVE_BINARY is not set";
    WithoutRunner direct;
    return sandbox_.runProgram(fs::absolute(native), arguments);
  }

  /// Makes the self-applying Windows executable `name` with varnel.exe.
  void package(const std::string& name) {
    RunResult made = sandbox_.run({"--original", "orig.bin", "--patched", "new.bin", "--patch",
                                   name, "--message", "msg.txt", "--executable"});
    ASSERT_EQ(withTempNames(made.out, sandbox_),
              kCreateLines + "Writing patch file: $TMP\nCompleted!\n");
    ASSERT_EQ(made.err, "");
    ASSERT_EQ(made.status, 0);
    ASSERT_TRUE(sandbox_.tempFiles().empty());
  }

  /// Copies `exe` and an unpatched orig.bin into the directory `where`.
  void deliver(const std::string& exe, const fs::path& where) {
    fs::create_directories(where);
    fs::copy_file(sandbox_.path(exe), where / exe, fs::copy_options::overwrite_existing);
    sandbox_.write((where / "orig.bin").string(), originalBytes());
  }

  /// Starts `program` in `where` under the runner and checks every byte of
  /// the run. Of the temporary files only the message file stays: the
  /// extracted patch must be gone.
  void expectRun(const fs::path& program, const fs::path& where,
                 const std::vector<std::string>& arguments, const std::string& out,
                 const std::string& err, int status) {
    RunResult result = sandbox_.runProgram(program, arguments, {}, where);
    EXPECT_EQ(withTempNames(result.out, sandbox_), out);
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(sandbox_.tempFiles(), std::vector<std::string>{"PATCH.TXT"});
  }

  Sandbox sandbox_;
};

const std::string kEmbeddedApply =
    "Reading patch file: $TMP\n" + kMessage + "\n" + kForOrig + "Applying patch:\n" + kBlockLines;
const std::string kEmbeddedReverse = "Reading patch file: $TMP\n" + kMessage + "\n" +
                                     "Reversing patch data... DONE\n" + kForOrig +
                                     "Applying patch:\n" + kBlockLines;

TEST_F(WindowsBuildTest, SelfApplyingExecutableIsImagePatchAndTrailer) {
  package("fix.exe");
  RunResult plain = sandbox_.run({"--original", "orig.bin", "--patched", "new.bin", "--patch",
                                  "plain.pat", "--message", "msg.txt"});
  ASSERT_EQ(plain.status, 0);
  const std::string image = sandbox_.read("fix.exe");
  const std::string exe = Sandbox::readPath(binaryPath());
  const std::string patch = sandbox_.read("plain.pat");
  ASSERT_GT(exe.size(), 1024u);
  EXPECT_EQ(image.substr(0, 2), "MZ");
  EXPECT_EQ(image.size(), exe.size() + patch.size() + 4);
  EXPECT_TRUE(image == exe + patch + le32(static_cast<uint32_t>(exe.size())));
}

TEST_F(WindowsBuildTest, SelfApplyingExecutableAppliesAndReversesItself) {
  package("fix.exe");
  const fs::path customer = sandbox_.dir() / "customer";
  deliver("fix.exe", customer);
  // Started by a bare name in its own directory: the image is found by the
  // module's full path, not by the name on the command line.
  expectRun("fix.exe", customer, {}, kEmbeddedApply, "", 0);
  EXPECT_EQ(sandbox_.read("customer/orig.bin"), patchedBytes());
  expectRun(customer / "fix.exe", customer, {"--reverse"}, kEmbeddedReverse, "", 0);
  EXPECT_EQ(sandbox_.read("customer/orig.bin"), originalBytes());
  // Every argument but "--reverse" and "--quiet" is ignored.
  expectRun(customer / "fix.exe", customer, {"--help", "--patch", "other.pat"}, kEmbeddedApply, "",
            0);
  EXPECT_EQ(sandbox_.read("customer/orig.bin"), patchedBytes());
  EXPECT_EQ(sandbox_.read("customer/fix.exe"), sandbox_.read("fix.exe"));
  // Quiet: the same lines but those of the blocks.
  expectRun(customer / "fix.exe", customer, {"--reverse", "--quiet"},
            kEmbeddedReverse.substr(0, kEmbeddedReverse.size() - kBlockLines.size()), "", 0);
  EXPECT_EQ(sandbox_.read("customer/orig.bin"), originalBytes());
}

TEST_F(WindowsBuildTest, SelfApplyingExecutableFindsItselfBeyond260Characters) {
  package("fix.exe");
  // A directory deep enough that the module's path needs more than 260 and
  // more than 520 characters: the lookup doubles its buffer twice. The run
  // itself happens in a short directory, which Wine needs.
  const fs::path customer = sandbox_.dir() / "customer";
  deliver("fix.exe", customer);
  fs::path deep = sandbox_.dir();
  while (windowsName(deep / "fix.exe").size() <= 600) deep /= std::string(90, 'd');
  fs::create_directories(deep);
  fs::copy_file(sandbox_.path("fix.exe"), deep / "fix.exe");
  expectRun(deep / "fix.exe", customer, {}, kEmbeddedApply, "", 0);
  EXPECT_EQ(sandbox_.read("customer/orig.bin"), patchedBytes());
}

TEST_F(WindowsBuildTest, AFailedRunKeepsItsExtractedPatch) {
  package("fix.exe");
  const fs::path customer = sandbox_.dir() / "customer";
  deliver("fix.exe", customer);
  expectRun(customer / "fix.exe", customer, {}, kEmbeddedApply, "", 0);
  RunResult again = sandbox_.runProgram(customer / "fix.exe", {}, {}, customer);
  EXPECT_EQ(withTempNames(again.out, sandbox_),
            "Reading patch file: $TMP\n" + kMessage + "\n" + kForOrig);
  EXPECT_EQ(again.err, "Error: File is already patched, specify \"--reverse\" to undo\n");
  EXPECT_EQ(again.status, 9);
  std::vector<std::string> left = sandbox_.tempFiles();
  std::sort(left.begin(), left.end());
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0], "PATCH.TXT");
  EXPECT_TRUE(std::regex_match(left[1], std::regex(R"(varnel-[0-9a-f]{8}\.tmp)"))) << left[1];
  // It holds the embedded patch: the bytes between the image and the trailer.
  const std::string fix = sandbox_.read("fix.exe");
  const size_t imageSize = Sandbox::readPath(binaryPath()).size();
  EXPECT_TRUE(Sandbox::readPath(sandbox_.tempDir() / left[1]) ==
              fix.substr(imageSize, fix.size() - imageSize - 4));
}

TEST_F(WindowsBuildTest, TrailersThatDoNotCountLeaveThePlainTool) {
  const std::string exe = Sandbox::readPath(binaryPath());
  const uint32_t trailerAt = static_cast<uint32_t>(exe.size() + 20);
  const std::string junk = "PATCH1" + std::string(14, 'j');
  struct Case {
    const char* name;
    std::string tail;
  };
  const std::vector<Case> cases = {
      {"all zeros", junk + le32(0)},
      {"offset at the trailer", junk + le32(trailerAt)},
      {"offset of 2^31", junk + le32(0x80000000u)},
      {"offset of 2^32 - 1", junk + le32(0xFFFFFFFFu)},
      {"magic wrong in one place",
       "PATCh1" + std::string(14, 'j') + le32(static_cast<uint32_t>(exe.size()))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox_.write("plain.exe", exe + c.tail);
    RunResult result = sandbox_.runProgram(sandbox_.path("plain.exe"), {});
    EXPECT_EQ(result.out.substr(0, 12), "Varnel v1.0\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(sandbox_.tempFiles().empty());
  }
}

TEST_F(WindowsBuildTest, PackagingFromACopyThatAlreadyCarriesData) {
  const std::string carrier = Sandbox::readPath(binaryPath()) + "PATCHx old" + le32(7);
  sandbox_.write("carrier.exe", carrier);
  RunResult made = sandbox_.runProgram(sandbox_.path("carrier.exe"),
                                       {"--original", "orig.bin", "--patched", "new.bin", "--patch",
                                        "fix.exe", "--message", "msg.txt", "--executable"});
  ASSERT_EQ(made.status, 0);
  const std::string image = sandbox_.read("fix.exe");
  ASSERT_GT(image.size(), carrier.size() + 4);
  EXPECT_TRUE(image.substr(0, carrier.size()) == carrier);
  EXPECT_EQ(image.substr(image.size() - 4), le32(static_cast<uint32_t>(carrier.size())));
  const fs::path customer = sandbox_.dir() / "customer";
  deliver("fix.exe", customer);
  expectRun(customer / "fix.exe", customer, {}, kEmbeddedApply, "", 0);
  EXPECT_EQ(sandbox_.read("customer/orig.bin"), patchedBytes());
}

TEST_F(WindowsBuildTest, PackagingIntoAMissingDirectoryKeepsTheTemporaryPatch) {
  RunResult result = sandbox_.run(
      {"--original", "orig.bin", "--patched", "new.bin", "--patch", "no\\fix.exe", "--executable"});
  EXPECT_EQ(withTempNames(result.out, sandbox_),
            kCreateLines + "Writing patch file: $TMP\nCompleted!\n");
  EXPECT_EQ(result.err, "Error: Cannot write to output file\n");
  EXPECT_EQ(result.status, 5);
  EXPECT_EQ(sandbox_.tempFiles().size(), 1u);
}

TEST_F(WindowsBuildTest, PatchFilesCrossBetweenTheBuilds) {
  const std::vector<std::string> create = {"--original", "orig.bin", "--patched", "new.bin",
                                           "--message",  "msg.txt",  "--patch"};
  std::vector<std::string> onLinux = create;
  onLinux.push_back("linux.pat");
  std::vector<std::string> onWindows = create;
  onWindows.push_back("windows.pat");

  RunResult linuxMade = runNative(onLinux);
  ASSERT_EQ(linuxMade.out, kCreateLines + "Writing patch file: linux.pat\nCompleted!\n");
  ASSERT_EQ(linuxMade.status, 0);
  RunResult windowsMade = sandbox_.run(onWindows);
  ASSERT_EQ(windowsMade.out, kCreateLines + "Writing patch file: windows.pat\nCompleted!\n");
  ASSERT_EQ(windowsMade.err, "");
  ASSERT_EQ(windowsMade.status, 0);
  EXPECT_TRUE(sandbox_.read("linux.pat") == sandbox_.read("windows.pat"));

  // The Windows build applies the Linux patch; the Linux build undoes it with
  // the Windows patch.
  RunResult applied = sandbox_.run({"--patch", "linux.pat"});
  EXPECT_EQ(applied.out, "Reading patch file: linux.pat\n" + kMessage + "\n" + kForOrig +
                             "Applying patch:\n" + kBlockLines);
  EXPECT_EQ(applied.err, "");
  EXPECT_EQ(applied.status, 0);
  EXPECT_EQ(sandbox_.read("orig.bin"), patchedBytes());

  RunResult reversed = runNative({"--patch", "windows.pat", "--reverse"});
  EXPECT_EQ(reversed.out, "Reading patch file: windows.pat\n" + kMessage + "\n" +
                              "Reversing patch data... DONE\n" + kForOrig + "Applying patch:\n" +
                              kBlockLines);
  EXPECT_EQ(reversed.err, "");
  EXPECT_EQ(reversed.status, 0);
  EXPECT_EQ(sandbox_.read("orig.bin"), originalBytes());
}

TEST_F(WindowsBuildTest, ArgumentsReachTheToolUnexpanded) {
  // The C runtime of Windows programs can expand wildcards in the command
  // line; the tool must see the name as typed.
  sandbox_.write("one.pat", "");
  RunResult result = sandbox_.run({"--patch", "*.pat"});
  EXPECT_EQ(result.out, "Reading patch file: *.pat\n");
  EXPECT_EQ(result.err, "Error: Could not open patch file\n");
  EXPECT_EQ(result.status, 4);
}

TEST_F(WindowsBuildTest, MessageFallsBackWhileAnotherProgramHoldsPatchTxt) {
  const std::string holder = environmentValue("VARNEL_HOLD_FILE");
  ASSERT_FALSE(holder.empty()) << "VARNEL_HOLD_FILE is not set";
  RunResult made = sandbox_.run({"--original", "orig.bin", "--patched", "new.bin", "--message",
                                 "msg.txt", "--patch", "p.pat"});
  ASSERT_EQ(made.status, 0);
  const fs::path patchTxt = sandbox_.tempDir() / "PATCH.TXT";
  sandbox_.write(patchTxt.string(), "someone else's text");

  FileHolder held(holder, patchTxt);
  ASSERT_TRUE(held.waitUntilHeld());
  RunResult result = sandbox_.run({"--patch", "p.pat"});
  EXPECT_TRUE(held.running());
  held.release();
  EXPECT_EQ(result.out, "Reading patch file: p.pat\n" + kMessage + "\n" + kForOrig +
                            "Applying patch:\n" + kBlockLines);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(Sandbox::readPath(patchTxt), "someone else's text");
  EXPECT_EQ(sandbox_.read("orig.bin"), patchedBytes());
}

}  // namespace
}  // namespace varnel::e2e
