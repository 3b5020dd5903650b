// The Windows build end to end, run under Wine: self-applying Windows
// executables, patch files that cross between the Linux and the Windows
// build, and a message file held open by another Windows program.
//
// These tests run only when the binary under test goes through a runner
// (VARNEL_RUNNER=wine). VARNEL_NATIVE_BINARY names the Linux build, and
// VARNEL_HOLD_FILE a small Windows program that keeps a file open.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2e/create_runs.h"
#include "e2e/file_holder.h"
#include "e2e/harness.h"
#include "support/digest_bytes.h"
#include "support/patch_bytes.h"
#include "support/pe_bytes.h"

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

/// `text` with the first line of the copy at `copy` as the tables give it:
/// the copy's own full name, as the Windows build reports it, as "$COPY".
std::string withCopyName(const std::string& text, const fs::path& copy) {
  const std::string line = readingCopy(copy);
  std::string masked = text;
  if (masked.starts_with(line)) masked.replace(0, line.size(), "Reading patch file: $COPY\n");
  return masked;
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
    ASSERT_EQ(made.out, kCreateLines + "Writing patch file: " + name + "\nCompleted!\n");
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

  /// Starts `program` (a copy, by its full name) in `where` under the runner
  /// and checks every byte of the run. Of the temporary files only the
  /// message file stays: the patch is read where it lies.
  void expectRun(const fs::path& program, const fs::path& where,
                 const std::vector<std::string>& arguments, const std::string& out,
                 const std::string& err, int status) {
    RunResult result = sandbox_.runProgram(program, arguments, {}, where);
    EXPECT_EQ(withCopyName(result.out, program.is_absolute() ? program : where / program), out);
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(sandbox_.tempFiles(), std::vector<std::string>{"PATCH.TXT"});
  }

  Sandbox sandbox_;
};

const std::string kEmbeddedApply =
    "Reading patch file: $COPY\n" + kMessage + "\n" + kForOrig + "Applying patch:\n" + kBlockLines;
const std::string kEmbeddedReverse = "Reading patch file: $COPY\n" + kMessage + "\n" +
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
  expectRun(customer / "fix.exe", customer, {"--original", "--patch", "other.pat"}, kEmbeddedApply,
            "", 0);
  EXPECT_EQ(sandbox_.read("customer/orig.bin"), patchedBytes());
  EXPECT_EQ(sandbox_.read("customer/fix.exe"), sandbox_.read("fix.exe"));
  // Quiet: the same lines but those of the blocks.
  expectRun(customer / "fix.exe", customer, {"--reverse", "--quiet"},
            kEmbeddedReverse.substr(0, kEmbeddedReverse.size() - kBlockLines.size()), "", 0);
  EXPECT_EQ(sandbox_.read("customer/orig.bin"), originalBytes());
}

TEST_F(WindowsBuildTest, SelfApplyingExecutableFindsItsTargetBesideItselfOrDroppedOnIt) {
  package("fix.exe");
  const fs::path customer = sandbox_.dir() / "customer";
  const fs::path elsewhere = sandbox_.dir() / "elsewhere";
  deliver("fix.exe", customer);
  fs::create_directories(elsewhere);
  sandbox_.write("customer/renamed.bin", originalBytes());
  const auto lines = [](const std::string& target) {
    return "Reading patch file: $COPY\n" + kMessage + "\nPatch for file " + target +
           " (3000 bytes)\nApplying patch:\n" + kBlockLines;
  };
  // Started from another folder: the stored name is found beside the image.
  expectRun(customer / "fix.exe", elsewhere, {}, lines(windowsName(customer / "orig.bin")), "", 0);
  EXPECT_EQ(sandbox_.read("customer/orig.bin"), patchedBytes());
  // A file dropped onto it comes as its full name.
  const std::string dropped = windowsName(customer / "renamed.bin");
  expectRun(customer / "fix.exe", elsewhere, {dropped}, lines(dropped), "", 0);
  EXPECT_EQ(sandbox_.read("customer/renamed.bin"), patchedBytes());
  // A dropped file that the blocks do not fit is left as it is.
  RunResult again = sandbox_.runProgram(customer / "fix.exe", {dropped}, {}, elsewhere);
  EXPECT_EQ(
      withCopyName(again.out, customer / "fix.exe"),
      "Reading patch file: $COPY\n" + kMessage + "\nPatch for file " + dropped + " (3000 bytes)\n");
  EXPECT_EQ(again.err, "Error: File is already patched, specify \"--reverse\" to undo\n");
  EXPECT_EQ(again.status, 9);
  EXPECT_EQ(sandbox_.read("customer/renamed.bin"), patchedBytes());
}

TEST_F(WindowsBuildTest, ASelfApplyingExecutableChecksAndFinishesATornTarget) {
  package("fix.exe");
  const fs::path customer = sandbox_.dir() / "customer";
  deliver("fix.exe", customer);
  // The second block cut between its sides, as a killed run leaves it.
  const std::string torn = varnel::testing::withBytes(originalBytes(), {{1500, "\r\n"}});
  sandbox_.write("customer/orig.bin", torn);
  const std::string digests =
      "Original file XXH3-128: " + toHex(varnel::testing::digestOfBytes(originalBytes())) +
      "  orig.bin\nPatched file XXH3-128: " +
      toHex(varnel::testing::digestOfBytes(patchedBytes())) + "  orig.bin\n";
  RunResult checked = sandbox_.runProgram(customer / "fix.exe", {"--check"}, {}, customer);
  EXPECT_EQ(checked.out, "Reading patch file: " + windowsName(customer / "fix.exe") + "\n" +
                             kForOrig + "Blocks: 2 blocks, 5 bytes\nMessage: 19 bytes\n" + digests +
                             "This file XXH3-128: " + toHex(varnel::testing::digestOfBytes(torn)) +
                             "  orig.bin\n" +
                             "State: partly patched by an interrupted run; applying finishes "
                             "the job\n");
  EXPECT_EQ(checked.err, "");
  EXPECT_EQ(checked.status, 0);
  EXPECT_EQ(sandbox_.read("customer/orig.bin"), torn);
  // Writes nothing at all: no message file, no extracted patch left.
  EXPECT_TRUE(sandbox_.tempFiles().empty());

  expectRun(customer / "fix.exe", customer, {},
            "Reading patch file: $COPY\n" + kMessage + "\n" + kForOrig +
                "File is partly patched by an interrupted run; finishing the patch\n"
                "Applying patch:\n" +
                kBlockLines,
            "", 0);
  EXPECT_EQ(sandbox_.read("customer/orig.bin"), patchedBytes());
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

TEST_F(WindowsBuildTest, AFailedRunLeavesNoFileBehind) {
  package("fix.exe");
  const fs::path customer = sandbox_.dir() / "customer";
  deliver("fix.exe", customer);
  expectRun(customer / "fix.exe", customer, {}, kEmbeddedApply, "", 0);
  // Run twice: the most common failure. Only the message file is there.
  expectRun(customer / "fix.exe", customer, {},
            "Reading patch file: $COPY\n" + kMessage + "\n" + kForOrig,
            "Error: File is already patched, specify \"--reverse\" to undo\n", 9);
}

TEST_F(WindowsBuildTest, AskedForHelpACopyPrintsItsOwnTextAndWritesNothing) {
  package("fix.exe");
  const fs::path customer = sandbox_.dir() / "customer";
  deliver("fix.exe", customer);
  for (const std::string spelling : {"--help", "-h", "-?", "/?", "--version"}) {
    SCOPED_TRACE(spelling);
    RunResult result = sandbox_.runProgram(customer / "fix.exe", {spelling}, {}, customer);
    EXPECT_TRUE(result.out.starts_with(
        "Varnel v1.0\n===================================\nThis self-applying patch patches the "
        "file orig.bin (3000 bytes).\n"))
        << result.out;
    EXPECT_NE(result.out.find("\tfix.exe [--reverse] [--check] [--quiet] [<fn>]\n"),
              std::string::npos);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(sandbox_.read("customer/orig.bin"), originalBytes());
    EXPECT_TRUE(sandbox_.tempFiles().empty());
  }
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

TEST_F(WindowsBuildTest, SignedCopiesApplyAndASignedToolPackagesWithoutItsSignature) {
  // A certificate table appended as a signing tool appends it; Wine runs a
  // signed image without checking the signature (tests/run-signing-check.sh
  // signs for real).
  package("fix.exe");
  sandbox_.write("signed-fix.exe", testing::withCertificateTable(sandbox_.read("fix.exe"), false));
  const fs::path customer = sandbox_.dir() / "customer";
  deliver("signed-fix.exe", customer);
  expectRun(customer / "signed-fix.exe", customer, {}, kEmbeddedApply, "", 0);
  EXPECT_EQ(sandbox_.read("customer/orig.bin"), patchedBytes());
  expectRun(customer / "signed-fix.exe", customer, {"--reverse"}, kEmbeddedReverse, "", 0);
  EXPECT_EQ(sandbox_.read("customer/orig.bin"), originalBytes());

  const std::string exe = Sandbox::readPath(binaryPath());
  const std::string signedExe = testing::withCertificateTable(exe, false);
  sandbox_.write("signed-varnel.exe", signedExe);
  RunResult made = sandbox_.runProgram(sandbox_.path("signed-varnel.exe"),
                                       {"--original", "orig.bin", "--patched", "new.bin", "--patch",
                                        "fix2.exe", "--message", "msg.txt", "--executable"});
  ASSERT_EQ(made.status, 0);
  // The tool as it was before signing, with the alignment bytes: its own
  // security directory entry was empty.
  const std::string image = exe + std::string((8 - exe.size() % 8) % 8, '\0');
  const std::string copy = sandbox_.read("fix2.exe");
  ASSERT_GT(copy.size(), image.size() + 4);
  EXPECT_TRUE(copy.substr(0, image.size()) == image);
  EXPECT_EQ(copy.substr(copy.size() - 4), le32(static_cast<uint32_t>(image.size())));
  deliver("fix2.exe", customer);
  expectRun(customer / "fix2.exe", customer, {}, kEmbeddedApply, "", 0);
  EXPECT_EQ(sandbox_.read("customer/orig.bin"), patchedBytes());
}

TEST_F(WindowsBuildTest, PackagingIntoAMissingDirectoryLeavesNothing) {
  // Refused before the patch is begun; no temporary patch is ever made.
  RunResult result = sandbox_.run(
      {"--original", "orig.bin", "--patched", "new.bin", "--patch", "no\\fix.exe", "--executable"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Error: Cannot write to output file\n");
  EXPECT_EQ(result.status, 5);
  EXPECT_TRUE(sandbox_.tempFiles().empty());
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

TEST_F(WindowsBuildTest, NamesBeyondAsciiCrossBetweenTheBuilds) {
  // Names are the same bytes on both systems: UTF-8, which Wine, like
  // Windows, maps to the names on disk.
  struct Case {
    const char* name;
    std::string fileName;
  };
  const std::vector<Case> cases = {
      {"ASCII", "plain.bin"},
      {"accents", "\xC3\xA9t\xC3\xA9 d\xE2\x80\x99hiver.bin"},
      {"CJK", "\xE6\x96\x87\xE4\xBB\xB6.bin"},
      {"emoji", "\xF0\x9F\x98\x80.bin"},
  };
  // A message of bytes in no code page at all reaches the console and
  // PATCH.TXT unchanged.
  const std::string message = "caf\xC3\xA9 \xE9\xFF\r\n";
  sandbox_.write("msg8.txt", message);
  const std::string patchTxt = (sandbox_.tempDir() / "PATCH.TXT").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox_.write(c.fileName, originalBytes());
    const std::string forName = "Patch for file " + c.fileName + " (3000 bytes)\n";
    const std::string applied = forName + "Applying patch:\n" + kBlockLines;
    // Made on Linux, applied on Windows.
    RunResult made = runNative({"--original", c.fileName, "--patched", "new.bin", "--patch",
                                "linux.pat", "--message", "msg8.txt"});
    ASSERT_EQ(made.status, 0) << made.err;
    RunResult result = sandbox_.run({"--patch", "linux.pat"});
    EXPECT_EQ(result.out, "Reading patch file: linux.pat\n" + message + "\n" + applied);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(sandbox_.read(c.fileName), patchedBytes());
    EXPECT_EQ(Sandbox::readPath(patchTxt), message);
    // Made on Windows, undone on Linux.
    sandbox_.write("unpatched.bin", originalBytes());
    made = sandbox_.run(
        {"--original", "unpatched.bin", "--patched", c.fileName, "--patch", c.fileName + ".pat"});
    ASSERT_EQ(made.status, 0) << made.err;
    RunResult reversed = runNative({"--patch", c.fileName + ".pat"});
    EXPECT_EQ(reversed.out, "Reading patch file: " + c.fileName + ".pat\n" +
                                "Patch for file unpatched.bin (3000 bytes)\nApplying patch:\n" +
                                kBlockLines);
    EXPECT_EQ(reversed.status, 0);
    EXPECT_EQ(sandbox_.read("unpatched.bin"), patchedBytes());
    sandbox_.write(c.fileName, originalBytes());
    made = sandbox_.run({"--original", c.fileName, "--patched", "new.bin", "--patch", "win.pat"});
    ASSERT_EQ(made.status, 0) << made.err;
    RunResult back = runNative({"--patch", "win.pat"});
    EXPECT_EQ(back.out, "Reading patch file: win.pat\n" + applied);
    EXPECT_EQ(back.status, 0);
    EXPECT_EQ(sandbox_.read(c.fileName), patchedBytes());
  }
}

TEST_F(WindowsBuildTest, ALegacyCodePageNameStillOpens) {
  // A patch whose target name is in the system's legacy code page (CP1252
  // here), as a build that knew no UTF-8 wrote it: "\xE9t\xE9.bin" is the
  // file that is called "été.bin".
  const std::string legacy = "\xE9t\xE9.bin";
  sandbox_.write("\xC3\xA9t\xC3\xA9.bin", originalBytes());
  std::string patch = testing::patchHeader(legacy, kSize) +
                      testing::patchRecord(7, originalBytes().substr(7, 1), "\n") +
                      testing::patchRecord(1500, originalBytes().substr(1500, 4), "\r\n\r\n");
  sandbox_.write("legacy.pat", patch);
  RunResult result = sandbox_.run({"--patch", "legacy.pat"});
  EXPECT_EQ(result.out, "Reading patch file: legacy.pat\nPatch for file " + legacy +
                            " (3000 bytes)\nApplying patch:\n" + kBlockLines);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(sandbox_.read("\xC3\xA9t\xC3\xA9.bin"), patchedBytes());
}

/// `text` as a terminal shows it: Wine's console writes a run of spaces as a
/// cursor move ("\x1b[<n>C") and adds other escape sequences and "\r".
std::string asShown(const std::string& text) {
  std::string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') continue;
    if (text[i] != '\x1b' || i + 1 >= text.size() || text[i + 1] != '[') {
      shown += text[i];
      continue;
    }
    size_t end = i + 2;
    while (end < text.size() && !std::isalpha(static_cast<unsigned char>(text[end]))) ++end;
    if (end < text.size() && text[end] == 'C') {
      const std::string count = text.substr(i + 2, end - i - 2);
      shown.append(count.empty() ? 1 : static_cast<size_t>(std::stoul(count)), ' ');
    }
    i = end;
  }
  return shown;
}

TEST_F(WindowsBuildTest, AConsoleOfItsOwnWaitsForEnter) {
  // Wine gives a program started on a terminal a console of its own that
  // reads the terminal, as a double-click gives one on Windows: the run ends
  // with the line asking for Enter and waits for it. With input redirected
  // (every other row) nothing waits.
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs script(1)";
  int toChild[2];
  int fromChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(fromChild), 0);
  const std::string command =
      environmentValue("VARNEL_RUNNER") + " '" + binaryPath().string() + "' --patch missing.pat";
  const pid_t child = fork();
  if (child == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    dup2(fromChild[1], 2);
    close(toChild[1]);
    close(fromChild[0]);
    if (chdir(sandbox_.dir().c_str()) != 0) _exit(126);
    execlp("script", "script", "-qec", command.c_str(), "/dev/null", nullptr);
    _exit(127);
  }
  close(toChild[0]);
  close(fromChild[1]);
  std::string seen;
  const auto readUntil = [&](const std::string& wanted) {
    pollfd ready{fromChild[0], POLLIN, 0};
    while (asShown(seen).find(wanted) == std::string::npos) {
      // Starting a Windows program can take a while on a busy machine.
      if (poll(&ready, 1, 60000) <= 0) return false;
      char buffer[256];
      const ssize_t got = read(fromChild[0], buffer, sizeof buffer);
      if (got <= 0) return false;
      seen.append(buffer, static_cast<size_t>(got));
    }
    return true;
  };
  const bool prompted = readUntil("Press Enter to close this window.\n");
  int status = 0;
  EXPECT_TRUE(prompted) << asShown(seen);
  // It waits: still running a moment later.
  usleep(300000);
  EXPECT_EQ(waitpid(child, &status, WNOHANG), 0);
  ASSERT_EQ(write(toChild[1], "\r", 1), 1);
  close(toChild[1]);
  // The rest of the output, until the run has ended: programs that Wine
  // started beside it may hold the pipe open longer, or it may close first.
  bool ended = false;
  bool open = true;
  for (int waited = 0; !ended && waited < 600; ++waited) {
    pollfd ready{fromChild[0], POLLIN, 0};
    if (open && poll(&ready, 1, 100) > 0) {
      char buffer[256];
      const ssize_t got = read(fromChild[0], buffer, sizeof buffer);
      if (got > 0) seen.append(buffer, static_cast<size_t>(got));
      open = got > 0;
    } else if (!open) {
      usleep(100000);
    }
    ended = waitpid(child, &status, WNOHANG) == child;
  }
  for (pollfd ready{fromChild[0], POLLIN, 0}; open && poll(&ready, 1, 100) > 0;) {
    char buffer[256];
    const ssize_t got = read(fromChild[0], buffer, sizeof buffer);
    if (got <= 0) break;
    seen.append(buffer, static_cast<size_t>(got));
  }
  close(fromChild[0]);
  ASSERT_TRUE(ended);
  EXPECT_EQ(statusOf(status), 4);
  std::string shown = asShown(seen);
  shown.erase(shown.find_last_not_of('\n') + 1);
  EXPECT_EQ(shown,
            "Reading patch file: missing.pat\nError: Could not open patch file\n"
            "Press Enter to close this window.");
}

TEST_F(WindowsBuildTest, NoPauseWhenAStreamLeadsAwayFromTheConsole) {
  // The same console of its own as above, with one of the three streams
  // redirected: no one reads the window, or the prompt would go to the
  // file or the pipe. The run ends without a key, and no prompt is seen.
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs script(1)";
  struct Case {
    const char* name;
    const char* redirection;
    const char* capture;  // the file that takes the redirected stream, if any
  };
  const Case cases[] = {
      {"output to a file", "> out.txt", "out.txt"},
      {"errors to a file", "2> err.txt", "err.txt"},
      {"output to a pipe", "| cat", nullptr},
      {"input from a file", "< missing.pat.txt", nullptr},
  };
  sandbox_.write("missing.pat.txt", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string command = environmentValue("VARNEL_RUNNER") + " '" + binaryPath().string() +
                                "' --patch missing.pat " + c.redirection;
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    const pid_t child = fork();
    if (child == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      dup2(fromChild[1], 2);
      close(toChild[1]);
      close(fromChild[0]);
      if (chdir(sandbox_.dir().c_str()) != 0) _exit(126);
      execlp("script", "script", "-qec", command.c_str(), "/dev/null", nullptr);
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    // Nothing is ever written to the terminal: a run that waited for Enter
    // would not end.
    std::string seen;
    bool ended = false;
    int status = 0;
    bool open = true;
    for (int waited = 0; !ended && waited < 600; ++waited) {
      pollfd ready{fromChild[0], POLLIN, 0};
      if (open && poll(&ready, 1, 100) > 0) {
        char buffer[256];
        const ssize_t got = read(fromChild[0], buffer, sizeof buffer);
        if (got > 0) seen.append(buffer, static_cast<size_t>(got));
        open = got > 0;
      } else if (!open) {
        usleep(100000);
      }
      ended = waitpid(child, &status, WNOHANG) == child;
    }
    if (!ended) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    }
    close(toChild[1]);
    close(fromChild[0]);
    EXPECT_TRUE(ended) << asShown(seen);
    EXPECT_EQ(asShown(seen).find("Press Enter"), std::string::npos) << asShown(seen);
    if (c.capture != nullptr) {
      EXPECT_EQ(sandbox_.read(c.capture).find("Press Enter"), std::string::npos);
    }
  }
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

  FileHolder held(patchTxt);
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
