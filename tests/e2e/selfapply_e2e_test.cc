// Self-applying executables end to end: made with "--executable", copied
// elsewhere and started there, the way a receiver uses them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>

#include "e2e/create_runs.h"
#include "e2e/harness.h"
#include "e2e/held_run.h"
#include "e2e/unprivileged.h"
#include "support/patch_bytes.h"

namespace varnel::e2e {
namespace {
using varnel::testing::le32;
namespace fs = std::filesystem;

constexpr size_t kSize = 5000;

std::string originalBytes() {
  return varnel::testing::patternedBytes(kSize, 7, 3, 253);
}

std::string patchedBytes() {
  return varnel::testing::withBytes(originalBytes(), {{100, "X"}, {2000, "abc"}});
}

/// A file of the target's size that the patch does not fit.
std::string patternedOther() {
  return varnel::testing::patternedBytes(kSize, 5, 1, 251);
}

/// What packaging prints up to "Completed!": the output is named as the
/// patch file, for the patch is written into it.
std::string createLines(const std::string& output) {
  return "Original file: orig.bin\n"
         "Patched file: new.bin\n"
         "Comparing files... DONE\n"
         "Found 4 bytes in 2 blocks.\n"
         "Writing patch file: " +
         output + "\n";
}

const std::string kApplyLines =
    "Reading patch file: $COPY\n"
    "Patch for file orig.bin (5000 bytes)\n"
    "Applying patch:\n"
    "@ 00000064 : 1 bytes\n"
    "@ 000007D0 : 3 bytes\n";

const std::string kReverseLines =
    "Reading patch file: $COPY\n"
    "Reversing patch data... DONE\n"
    "Patch for file orig.bin (5000 bytes)\n"
    "Applying patch:\n"
    "@ 00000064 : 1 bytes\n"
    "@ 000007D0 : 3 bytes\n";

/// `text` with the first line of the copy at `copy` as it is in
/// `kApplyLines`: the copy's own full name as "$COPY".
std::string withCopyName(const std::string& text, const fs::path& copy) {
  const std::string line = readingCopy(copy);
  std::string masked = text;
  if (masked.starts_with(line)) masked.replace(0, line.size(), "Reading patch file: $COPY\n");
  return masked;
}

class SelfApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (underRunner()) GTEST_SKIP() << "Linux self-applying executables; see the Windows suite";
    sandbox_.write("orig.bin", originalBytes());
    sandbox_.write("new.bin", patchedBytes());
  }

  /// Makes the self-applying executable `name` in the working directory.
  void package(const std::string& name) {
    RunResult made = sandbox_.run(
        {"--original", "orig.bin", "--patched", "new.bin", "--patch", name, "--executable"});
    ASSERT_EQ(made.out, createLines(name) + "Completed!\n");
    ASSERT_EQ(made.err, "");
    ASSERT_EQ(made.status, 0);
    ASSERT_TRUE(sandbox_.tempFiles().empty());
  }

  /// A directory beside the working one holding `exe` and an unpatched orig.bin.
  fs::path customerWith(const std::string& exe) {
    fs::path customer = sandbox_.dir() / "customer";
    fs::create_directories(customer);
    fs::copy_file(sandbox_.path(exe), customer / exe, fs::copy_options::overwrite_existing);
    fs::copy_file(sandbox_.path("orig.bin"), customer / "orig.bin",
                  fs::copy_options::overwrite_existing);
    return customer;
  }

  std::string customerFile(const std::string& name) const {
    return sandbox_.read("customer/" + name);
  }

  /// Runs `program` (the customer's copy, by some name) in the customer
  /// directory; no run, whatever its end, leaves a temporary file.
  void expectRun(const fs::path& program, const std::vector<std::string>& arguments,
                 const std::string& out, const std::string& err, int status,
                 const std::map<std::string, std::string>& environment = {}) {
    RunResult result =
        sandbox_.runProgram(program, arguments, environment, sandbox_.dir() / "customer");
    EXPECT_EQ(withCopyName(result.out, sandbox_.dir() / "customer" / "fix"), out);
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(result.status, status);
    EXPECT_TRUE(sandbox_.tempFiles().empty());
  }

  Sandbox sandbox_;
};

TEST_F(SelfApplyTest, LayoutIsImagePatchAndTrailer) {
  package("fix");
  RunResult plain =
      sandbox_.run({"--original", "orig.bin", "--patched", "new.bin", "--patch", "plain.pat"});
  ASSERT_EQ(plain.status, 0);
  const std::string image = sandbox_.read("fix");
  const std::string binary = Sandbox::readPath(binaryPath());
  const std::string patch = sandbox_.read("plain.pat");
  EXPECT_EQ(image, binary + patch + le32(static_cast<uint32_t>(binary.size())));
  EXPECT_EQ(fs::status(sandbox_.path("fix")).permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
}

TEST_F(SelfApplyTest, ExecuteBitsFollowTheUmaskAndTheReadBits) {
  // The tool's own file can be run by everyone; the packaged copy may be run
  // by those whom the umask, or the mode of the file it replaces, lets read
  // it, and by no one else: a program that cannot read itself cannot find
  // its patch. The umask passes to the run through fork and exec.
  ASSERT_EQ(fs::status(binaryPath()).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                fs::perms::others_read | fs::perms::others_exec);
  struct Case {
    mode_t mask;
    std::optional<mode_t> earlier;  // the mode of a file replaced
    mode_t expected;
  };
  for (const Case& c : std::vector<Case>{{077, std::nullopt, 0700},
                                         {022, std::nullopt, 0755},
                                         {026, std::nullopt, 0750},
                                         {022, 0600, 0700},
                                         {022, 0640, 0750}}) {
    SCOPED_TRACE(std::to_string(c.mask) + " " + std::to_string(c.earlier.value_or(0)));
    fs::remove(sandbox_.path("fix"));
    if (c.earlier) {
      sandbox_.write("fix", "earlier");
      ASSERT_EQ(chmod(sandbox_.path("fix").c_str(), *c.earlier), 0);
    }
    const mode_t previous = umask(c.mask);
    package("fix");
    umask(previous);
    struct stat info;
    ASSERT_EQ(stat(sandbox_.path("fix").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.expected);
  }
}

TEST_F(SelfApplyTest, AnExecutableThatCannotReadItselfFailsUnlessGivenAMode) {
  // Execute permission without read permission, as an installed tool of
  // mode 0711 has it for other users.
  if (std::string reason = Unprivileged::unavailable(sandbox_); !reason.empty()) {
    GTEST_SKIP() << "cannot run as an unprivileged user: " << reason;
  }
  package("fix");
  ASSERT_EQ(
      sandbox_.run({"--original", "orig.bin", "--patched", "new.bin", "--patch", "p.pat"}).status,
      0);
  Unprivileged::handOver(sandbox_);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(sandbox_.path("fix").c_str(), 0, 0), 0);
  }
  ASSERT_EQ(chmod(sandbox_.path("fix").c_str(), 0711), 0);
  const std::string applied =
      lines({"Reading patch file: p.pat", "Patch for file orig.bin (5000 bytes)",
             "Applying patch:", "@ 00000064 : 1 bytes", "@ 000007D0 : 3 bytes"});
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
    int status;
    std::string target;
  };
  const std::string unreadable = "Error: Could not open patch file\n";
  const std::vector<Case> cases = {
      {{}, "", unreadable, 4, originalBytes()},
      {{"--reverse"}, "", unreadable, 4, originalBytes()},
      {{"--patch", "p.pat"}, applied, "", 0, patchedBytes()},
      {{"--patch", "p.pat", "--reverse"},
       "Reading patch file: p.pat\nReversing patch data... DONE\n" + applied.substr(26),
       "",
       0,
       originalBytes()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? std::string("no arguments") : c.arguments.back());
    RunResult result = Unprivileged::run(sandbox_, sandbox_.path("fix"), c.arguments, {});
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(sandbox_.read("orig.bin") == c.target);
  }
  RunResult help = Unprivileged::run(sandbox_, sandbox_.path("fix"), {"--help"}, {});
  EXPECT_TRUE(help.out.starts_with("Varnel v1.0\n"));
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(sandbox_.tempFiles().empty());
}

TEST_F(SelfApplyTest, AppliesAndReversesWhereverItIsCopied) {
  package("fix");
  fs::path customer = customerWith("fix");
  expectRun(customer / "fix", {}, kApplyLines, "", 0);
  EXPECT_EQ(customerFile("orig.bin"), patchedBytes());
  // Run twice: a failure, and no file is left behind.
  expectRun(customer / "fix", {},
            "Reading patch file: $COPY\nPatch for file orig.bin (5000 bytes)\n",
            "Error: File is already patched, specify \"--reverse\" to undo\n", 9);
  expectRun(customer / "fix", {"--reverse"}, kReverseLines, "", 0);
  EXPECT_EQ(customerFile("orig.bin"), originalBytes());
}

TEST_F(SelfApplyTest, WorksWithNoTemporaryFolderAndLeavesNothingBehind) {
  package("fix");
  fs::path customer = customerWith("fix");
  const std::map<std::string, std::string> missing = {
      {"TMPDIR", (sandbox_.dir() / "missing").string()}};
  RunResult own = sandbox_.runProgram(customer / "fix", {"--check"}, missing, customer);
  EXPECT_TRUE(withCopyName(own.out, customer / "fix")
                  .starts_with("Reading patch file: $COPY\nPatch for file orig.bin (5000 bytes)\n"))
      << own.out;
  EXPECT_TRUE(own.out.ends_with("State: the patch applies to this file\n")) << own.out;
  EXPECT_EQ(own.status, 0);
  expectRun(customer / "fix", {}, kApplyLines, "", 0, missing);
  EXPECT_EQ(customerFile("orig.bin"), patchedBytes());
  // The plain tool checks and undoes with the copy as its patch.
  RunResult checked = sandbox_.run({"--check", "customer/fix"}, missing);
  EXPECT_TRUE(checked.out.starts_with("Reading patch file: customer/fix\n")) << checked.out;
  EXPECT_EQ(checked.err, "");
  EXPECT_EQ(checked.status, 0);
  expectRun(customer / "fix", {"--reverse"}, kReverseLines, "", 0, missing);
  EXPECT_EQ(customerFile("orig.bin"), originalBytes());
  RunResult applied = sandbox_.runProgram(binaryPath(), {"--patch", "fix"}, missing, customer);
  EXPECT_EQ(applied.out,
            "Reading patch file: fix\n" + kApplyLines.substr(kApplyLines.find('\n') + 1));
  EXPECT_EQ(applied.status, 0);
  EXPECT_EQ(customerFile("orig.bin"), patchedBytes());
  EXPECT_FALSE(fs::exists(sandbox_.dir() / "missing"));
}

TEST_F(SelfApplyTest, AskedForHelpACopyTellsWhatItPatchesAndWritesNothing) {
  package("fix");
  fs::path customer = customerWith("fix");
  const std::string help =
      "Varnel v1.0\n"
      "===================================\n"
      "This self-applying patch patches the file orig.bin (5000 bytes).\n"
      "\n"
      "Usage:\n"
      "\tfix [--reverse] [--check] [--quiet] [<fn>]\n"
      "\n"
      "Parameters:\n"
      "\t--reverse\tReverses (undoes) the patch.\n"
      "\t--check\tChecks the patch and the file, writing nothing.\n"
      "\t--quiet\tLeaves out the line of each block during application.\n"
      "\t<fn>\tFile to patch instead of orig.bin (a file dropped onto this program).\n"
      "\t--help\tDisplay this message.\n"
      "\n"
      "Without <fn>, the file orig.bin is looked for in the current folder, then beside this "
      "program.\n"
      "\n";
  const std::vector<std::vector<std::string>> spellings = {
      {"--help"},        {"-h"}, {"-?"}, {"/?"}, {"--version"}, {"--reverse", "--help"},
      {"orig.bin", "-h"}};
  for (const std::vector<std::string>& arguments : spellings) {
    SCOPED_TRACE(arguments.back());
    expectRun(customer / "fix", arguments, help, "", 0);
    EXPECT_EQ(customerFile("orig.bin"), originalBytes());
  }
  // The plain tool's usage text is its own, as before.
  EXPECT_TRUE(
      sandbox_.run({"--help"})
          .out.starts_with(
              "Varnel v1.0\n===================================\nThis program creates or applies"));
}

TEST_F(SelfApplyTest, IgnoresEveryArgumentButReverseAndQuiet) {
  package("fix");
  fs::path customer = customerWith("fix");
  expectRun(customer / "fix", {"--original", "x", "--patch", "--helpful"}, kApplyLines, "", 0);
  EXPECT_EQ(customerFile("orig.bin"), patchedBytes());
  expectRun(customer / "fix", {"--patch", "--reverse"}, kReverseLines, "", 0);
  EXPECT_EQ(customerFile("orig.bin"), originalBytes());
  // Quiet: every line but those of the blocks, in both directions.
  const auto withoutBlocks = [](const std::string& lines) {
    return lines.substr(0, lines.find("@ "));
  };
  expectRun(customer / "fix", {"--quiet"}, withoutBlocks(kApplyLines), "", 0);
  EXPECT_EQ(customerFile("orig.bin"), patchedBytes());
  expectRun(customer / "fix", {"--quiet", "--reverse"}, withoutBlocks(kReverseLines), "", 0);
  EXPECT_EQ(customerFile("orig.bin"), originalBytes());
}

TEST_F(SelfApplyTest, FindsItselfWhateverNameItIsStartedBy) {
  package("fix");
  fs::path customer = customerWith("fix");
  fs::create_symlink(customer / "fix", sandbox_.dir() / "link-to-fix");
  expectRun("./fix", {}, kApplyLines, "", 0);
  expectRun(sandbox_.dir() / "link-to-fix", {"--reverse"}, kReverseLines, "", 0);
  std::string path = customer.string() + ":" + std::getenv("PATH");
  expectRun("fix", {}, kApplyLines, "", 0, {{"PATH", path}});
  EXPECT_EQ(customerFile("orig.bin"), patchedBytes());
}

TEST_F(SelfApplyTest, FindsItsTargetBesideItselfOrTakesTheFileDroppedOnIt) {
  package("fix");
  const fs::path customer = fs::canonical(customerWith("fix"));
  const fs::path elsewhere = sandbox_.dir() / "elsewhere";
  fs::create_directories(elsewhere);
  sandbox_.write("customer/renamed.bin", originalBytes());
  sandbox_.write("elsewhere/--reverse", originalBytes());
  const std::string other = patternedOther();
  sandbox_.write("customer/other.bin", other);
  const auto lines = [](const std::string& target, bool reverse = false) {
    return "Reading patch file: $COPY\n" +
           std::string(reverse ? "Reversing patch data... DONE\n" : "") + "Patch for file " +
           target + " (5000 bytes)\nApplying patch:\n@ 00000064 : 1 bytes\n@ 000007D0 : 3 bytes\n";
  };
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
    int status;
    std::string patchedFile;  ///< the customer's file that now holds the patched bytes
  };
  const std::string beside = (customer / "orig.bin").string();
  const std::string renamed = (customer / "renamed.bin").string();
  const std::vector<Case> cases = {
      // Started from another folder (an archive viewer's, a shortcut's).
      {"beside the image", {}, lines(beside), "", 0, "orig.bin"},
      {"beside the image, undone", {"--reverse"}, lines(beside, true), "", 0, ""},
      // A file manager passes the dropped file's full name.
      {"dropped", {renamed}, lines(renamed), "", 0, "renamed.bin"},
      {"dropped, undone", {"--reverse", renamed}, lines(renamed, true), "", 0, ""},
      // A name that leads nowhere is no dropped file; one that begins with
      // "--" is an option, even where a file of that name exists.
      {"no such file", {"missing.bin"}, lines(beside), "", 0, "orig.bin"},
      {"options are no files", {"--reverse"}, lines(beside, true), "", 0, ""},
      // Two files dropped: the first is the one, whatever the second is.
      {"two dropped", {renamed, beside}, lines(renamed), "", 0, "renamed.bin"},
      {"two dropped, undone", {"--reverse", renamed, beside}, lines(renamed, true), "", 0, ""},
      {"two dropped, the first wrong",
       {(customer / "other.bin").string(), renamed},
       "Reading patch file: $COPY\nPatch for file " + (customer / "other.bin").string() +
           " (5000 bytes)\n",
       "Error: Patch does not apply to this file (data mismatch)\n",
       10,
       ""},
      // The blocks decide: a dropped file the patch does not fit stays as it is.
      {"wrong file dropped",
       {(customer / "other.bin").string()},
       "Reading patch file: $COPY\nPatch for file " + (customer / "other.bin").string() +
           " (5000 bytes)\n",
       "Error: Patch does not apply to this file (data mismatch)\n",
       10,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult result = sandbox_.runProgram(customer / "fix", c.arguments, {}, elsewhere);
    EXPECT_EQ(withCopyName(result.out, customer / "fix"), c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
    for (const std::string name : {"orig.bin", "renamed.bin"}) {
      EXPECT_TRUE(customerFile(name) == (name == c.patchedFile ? patchedBytes() : originalBytes()))
          << name;
    }
    EXPECT_TRUE(customerFile("other.bin") == other);
    EXPECT_TRUE(sandbox_.read("elsewhere/--reverse") == originalBytes());
    EXPECT_TRUE(sandbox_.tempFiles().empty());
  }
}

TEST_F(SelfApplyTest, OfTwoFilesFoundTheOneThePatchWasMadeForIsTaken) {
  // Started from a folder that holds a file of the stored name too, as a
  // program started "as administrator" starts in the system folder.
  package("fix");
  const fs::path customer = fs::canonical(customerWith("fix"));
  const fs::path here = sandbox_.dir() / "here";
  fs::create_directories(here);
  const std::string beside = (customer / "orig.bin").string();
  const std::string head = "Reading patch file: $COPY\n";
  const std::string applied = "Applying patch:\n@ 00000064 : 1 bytes\n@ 000007D0 : 3 bytes\n";
  struct Case {
    const char* name;
    std::string here, beside;  // what the two files hold before the run
    std::string out, err;
    int status;
    std::string hereAfter, besideAfter;
  };
  const std::string original = originalBytes();
  const std::string patched = patchedBytes();
  const std::string other = patternedOther();
  const std::vector<Case> cases = {
      {"only the one beside passes", other, original,
       head + "Patch for file " + beside + " (5000 bytes)\n" + applied, "", 0, other, patched},
      {"both pass: the current folder's", original, original,
       head + "Patch for file orig.bin (5000 bytes)\n" + applied, "", 0, patched, original},
      {"patched here passes", patched, original, head + "Patch for file orig.bin (5000 bytes)\n",
       "Error: File is already patched, specify \"--reverse\" to undo\n", 9, patched, original},
      {"neither passes: the current folder's", other, other,
       head + "Patch for file orig.bin (5000 bytes)\n",
       "Error: Patch does not apply to this file (data mismatch)\n", 10, other, other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox_.write("here/orig.bin", c.here);
    sandbox_.write("customer/orig.bin", c.beside);
    RunResult result = sandbox_.runProgram(customer / "fix", {}, {}, here);
    EXPECT_EQ(withCopyName(result.out, customer / "fix"), c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(sandbox_.read("here/orig.bin") == c.hereAfter);
    EXPECT_TRUE(customerFile("orig.bin") == c.besideAfter);
  }
}

TEST_F(SelfApplyTest, TrailersThatDoNotCountLeaveThePlainTool) {
  const std::string binary = Sandbox::readPath(binaryPath());
  const uint32_t withJunk = static_cast<uint32_t>(binary.size() + 20);  // T of the copies
  const std::string junk = "PATCH1" + std::string(14, 'j');
  struct Case {
    const char* name;
    std::string tail;
  };
  const std::vector<Case> cases = {
      {"all zeros", junk + le32(0)},
      {"offset at the trailer", junk + le32(withJunk)},
      {"offset past the trailer", junk + le32(withJunk + 1)},
      {"offset of 2^31", junk + le32(0x80000000u)},
      {"offset of 2^32 - 1", junk + le32(0xFFFFFFFFu)},
      {"magic wrong in one place",
       "PATCh1" + std::string(14, 'j') + le32(static_cast<uint32_t>(binary.size()))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox_.write("plain", binary + c.tail);
    fs::permissions(sandbox_.path("plain"), fs::perms::owner_all);
    RunResult result = sandbox_.runProgram(sandbox_.path("plain"), {});
    EXPECT_EQ(result.out.substr(0, 12), "Varnel v1.0\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(sandbox_.tempFiles().empty());
  }
}

TEST_F(SelfApplyTest, PackagingFromACopyThatAlreadyCarriesData) {
  // A copy whose trailer does not count runs as the plain tool; what it
  // packages keeps that whole file as its image.
  const std::string carrier = Sandbox::readPath(binaryPath()) + "PATCHx old" + le32(7);
  sandbox_.write("carrier", carrier);
  fs::permissions(sandbox_.path("carrier"), fs::perms::owner_all);
  RunResult made = sandbox_.runProgram(
      sandbox_.path("carrier"),
      {"--original", "orig.bin", "--patched", "new.bin", "--patch", "fix", "--executable"});
  ASSERT_EQ(made.status, 0);
  const std::string image = sandbox_.read("fix");
  ASSERT_GT(image.size(), carrier.size() + 4);
  EXPECT_EQ(image.substr(0, carrier.size()), carrier);
  EXPECT_EQ(image.substr(image.size() - 4), le32(static_cast<uint32_t>(carrier.size())));
  fs::path customer = customerWith("fix");
  expectRun(customer / "fix", {}, kApplyLines, "", 0);
}

TEST_F(SelfApplyTest, FailuresOfTheCreateAndPackageMode) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
    int status;
  };
  // An output that cannot be had is refused before the patch is begun.
  const std::vector<Case> cases = {
      {"output cannot be written",
       {"--original", "orig.bin", "--patched", "new.bin", "--patch", "/dev/full", "--executable"},
       "",
       "Error: Cannot write to output file\n",
       5},
      {"output in a missing directory",
       {"--original", "orig.bin", "--patched", "new.bin", "--patch", "no/fix", "--executable"},
       "",
       "Error: Cannot write to output file\n",
       5},
      {"identical files",
       {"--original", "orig.bin", "--patched", "orig.bin", "--patch", "fix", "--executable"},
       "Original file: orig.bin\nPatched file: orig.bin\nComparing files... DONE\n",
       "Error: Nothing to patch, both files are identical\n",
       7},
      {"missing original",
       {"--original", "none.bin", "--patched", "new.bin", "--patch", "fix", "--executable"},
       "Original file: none.bin\nPatched file: new.bin\n",
       "Error: Could not open original file\n",
       4},
  };
  const std::vector<std::string> before = namesIn(sandbox_.dir());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult result = sandbox_.run(c.arguments);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(sandbox_.tempFiles().empty());
    EXPECT_EQ(namesIn(sandbox_.dir()), before);
  }
}

TEST_F(SelfApplyTest, PackagingThroughAFileSizeLimitOrAStopLeavesNothing) {
  // Inputs whose patch is larger than the room the limit leaves after the
  // image, so that the limit is met while the patch is written.
  const size_t size = 1 << 20;
  sandbox_.write("big.bin", varnel::testing::patternedBytes(size, 3, 1, 251));
  sandbox_.write("big2.bin", varnel::testing::patternedBytes(size, 5, 2, 241));
  const std::vector<std::string> create = {"--original", "big.bin", "--patched",   "big2.bin",
                                           "--patch",    "fix",     "--executable"};
  const uint64_t image = fs::file_size(binaryPath());
  const std::vector<std::string> before = namesIn(sandbox_.dir());
  {
    SCOPED_TRACE("a file-size limit");
    int status = 0;
    {
      HeldRun run(sandbox_, create, image + size / 2);
      status = run.finish();
      EXPECT_EQ(run.err(), "Error: Can't write to patch file\n");
    }
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 5);
    EXPECT_EQ(namesIn(sandbox_.dir()), before);
    EXPECT_TRUE(sandbox_.tempFiles().empty());
  }
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    int status = 0;
    {
      // Stopped as soon as the output has begun beside its final name.
      HeldRun run(sandbox_, create);
      for (int i = 0; i < 20000 && namesIn(sandbox_.dir()) == before; ++i) usleep(100);
      run.send(sig);
      status = run.finish();
    }
    if (WIFEXITED(status)) {
      // The run was over before the stop: it must have packaged whole.
      ASSERT_EQ(WEXITSTATUS(status), 0);
      fs::remove(sandbox_.path("fix"));
    } else {
      EXPECT_EQ(WTERMSIG(status), sig);
    }
    EXPECT_EQ(namesIn(sandbox_.dir()), before);
    EXPECT_TRUE(sandbox_.tempFiles().empty());
  }
}

/// Whether the ELF file `image` names a program interpreter (a dynamic
/// loader that must exist on the machine): a program header of type
/// PT_INTERP. Reads the 64-bit little-endian layout only.
bool namesAnInterpreter(const std::string& image) {
  const auto field = [&](size_t at, size_t size) {
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) {
      value |= uint64_t{static_cast<uint8_t>(image.at(at + i))} << (8 * i);
    }
    return value;
  };
  EXPECT_EQ(image.substr(0, 5),
            "\x7f"
            "ELF\x02");
  const uint64_t headers = field(0x20, 8);
  const uint64_t size = field(0x36, 2);
  const uint64_t count = field(0x38, 2);
  constexpr uint64_t kInterpreter = 3;
  for (uint64_t i = 0; i < count; ++i) {
    if (field(static_cast<size_t>(headers + i * size), 4) == kInterpreter) return true;
  }
  return false;
}

TEST_F(SelfApplyTest, RunsInAnEmptyRootWithNoCLibrary) {
#ifdef VARNEL_SANITIZED
  GTEST_SKIP() << "the sanitizer build links the C library dynamically";
#endif
  package("fix");
  EXPECT_FALSE(namesAnInterpreter(sandbox_.read("fix")));
  if (geteuid() != 0) GTEST_SKIP() << "chroot needs root";
  // Nothing but the copy and the file to patch: no temporary directory.
  fs::path root = sandbox_.dir() / "root";
  fs::create_directories(root);
  fs::copy_file(sandbox_.path("fix"), root / "fix");
  fs::copy_file(sandbox_.path("orig.bin"), root / "orig.bin");
  RunResult result = sandbox_.runProgram("chroot", {root.string(), "/fix"}, {{"TMPDIR", "/tmp"}});
  // Inside the root the copy is /fix.
  const auto inRoot = [](std::string text) { return text.replace(20, 5, "/fix"); };
  EXPECT_EQ(result.out, inRoot(kApplyLines));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(sandbox_.read("root/orig.bin"), patchedBytes());
  EXPECT_EQ(namesIn(root), (std::vector<std::string>{"fix", "orig.bin"}));
  result =
      sandbox_.runProgram("chroot", {root.string(), "/fix", "--reverse"}, {{"TMPDIR", "/tmp"}});
  EXPECT_EQ(result.out, inRoot(kReverseLines));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(sandbox_.read("root/orig.bin"), originalBytes());
}

}  // namespace
}  // namespace varnel::e2e
