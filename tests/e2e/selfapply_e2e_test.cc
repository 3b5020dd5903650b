// Self-applying executables end to end: made with "--executable", copied
// elsewhere and started there, the way a receiver uses them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>

#include "e2e/harness.h"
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

const std::string kCreateLines =
    "Original file: orig.bin\n"
    "Patched file: new.bin\n"
    "Comparing files... DONE\n"
    "Found 4 bytes in 2 blocks.\n"
    "Writing patch file: $TMP\n";

const std::string kApplyLines =
    "Reading patch file: $TMP\n"
    "Patch for file orig.bin (5000 bytes)\n"
    "Applying patch:\n"
    "@ 00000064 : 1 bytes\n"
    "@ 000007D0 : 3 bytes\n";

const std::string kReverseLines =
    "Reading patch file: $TMP\n"
    "Reversing patch data... DONE\n"
    "Patch for file orig.bin (5000 bytes)\n"
    "Applying patch:\n"
    "@ 00000064 : 1 bytes\n"
    "@ 000007D0 : 3 bytes\n";

/// The output with every temporary file name of the sandbox as "$TMP".
std::string withTempNames(const std::string& text, const Sandbox& sandbox) {
  return e2e::withTempNames(text, sandbox.tempDir().string() + "/", "varnel-[A-Za-z0-9]{6}");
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
    ASSERT_EQ(withTempNames(made.out, sandbox_), kCreateLines + "Completed!\n");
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

  /// Runs `program` in the customer directory; a successful run leaves no
  /// temporary file, a failed one leaves its extracted patch.
  void expectRun(const fs::path& program, const std::vector<std::string>& arguments,
                 const std::string& out, const std::string& err, int status,
                 const std::map<std::string, std::string>& environment = {}) {
    RunResult result =
        sandbox_.runProgram(program, arguments, environment, sandbox_.dir() / "customer");
    EXPECT_EQ(withTempNames(result.out, sandbox_), out);
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(sandbox_.tempFiles().size(), status == 0 ? 0u : 1u);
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

TEST_F(SelfApplyTest, ExecuteBitsFollowTheUmask) {
  // The tool's own file can be run by everyone; under a restrictive umask
  // the packaged copy can be run by its owner alone. The umask passes to the
  // run through fork and exec.
  ASSERT_NE(fs::status(binaryPath()).permissions() & fs::perms::others_exec, fs::perms::none);
  const mode_t previous = umask(077);
  package("fix");
  umask(previous);
  const fs::perms perms = fs::status(sandbox_.path("fix")).permissions();
  EXPECT_EQ(perms & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

TEST_F(SelfApplyTest, AppliesAndReversesWhereverItIsCopied) {
  package("fix");
  fs::path customer = customerWith("fix");
  expectRun(customer / "fix", {}, kApplyLines, "", 0);
  EXPECT_EQ(customerFile("orig.bin"), patchedBytes());
  expectRun(customer / "fix", {},
            "Reading patch file: $TMP\nPatch for file orig.bin (5000 bytes)\n",
            "Error: File is already patched, specify \"--reverse\" to undo\n", 9);
  // Leaves its extracted patch when it fails, then undoes with "--reverse".
  for (const std::string& left : sandbox_.tempFiles()) fs::remove(sandbox_.tempDir() / left);
  expectRun(customer / "fix", {"--reverse"}, kReverseLines, "", 0);
  EXPECT_EQ(customerFile("orig.bin"), originalBytes());
}

TEST_F(SelfApplyTest, IgnoresEveryArgumentButReverseAndQuiet) {
  package("fix");
  fs::path customer = customerWith("fix");
  expectRun(customer / "fix", {"--help", "--original", "x", "--patch"}, kApplyLines, "", 0);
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
    size_t tempFilesLeft;
  };
  const std::vector<Case> cases = {
      {"output cannot be written",
       {"--original", "orig.bin", "--patched", "new.bin", "--patch", "/dev/full", "--executable"},
       kCreateLines + "Completed!\n",
       "Error: Cannot write to output file\n",
       5,
       1},
      {"output in a missing directory",
       {"--original", "orig.bin", "--patched", "new.bin", "--patch", "no/fix", "--executable"},
       kCreateLines + "Completed!\n",
       "Error: Cannot write to output file\n",
       5,
       1},
      {"identical files",
       {"--original", "orig.bin", "--patched", "orig.bin", "--patch", "fix", "--executable"},
       "Original file: orig.bin\nPatched file: orig.bin\nComparing files... DONE\n",
       "Error: Nothing to patch, both files are identical\n",
       7,
       0},
      {"missing original",
       {"--original", "none.bin", "--patched", "new.bin", "--patch", "fix", "--executable"},
       "Original file: none.bin\nPatched file: new.bin\n",
       "Error: Could not open original file\n",
       4,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult result = sandbox_.run(c.arguments);
    EXPECT_EQ(withTempNames(result.out, sandbox_), c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(sandbox_.tempFiles().size(), c.tempFilesLeft);
    for (const std::string& left : sandbox_.tempFiles()) fs::remove(sandbox_.tempDir() / left);
  }
  // Without any temporary directory the mode stops before printing anything.
  RunResult result = sandbox_.run(
      {"--original", "orig.bin", "--patched", "new.bin", "--patch", "fix", "--executable"},
      {{"TMPDIR", (sandbox_.dir() / "missing").string()}});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Error: Can't write to patch file\n");
  EXPECT_EQ(result.status, 5);
  EXPECT_FALSE(sandbox_.exists("fix"));
}

TEST_F(SelfApplyTest, RunsInABareRootWithOnlyTheCLibrary) {
  if (geteuid() != 0) GTEST_SKIP() << "chroot needs root";
#ifdef VARNEL_SANITIZED
  GTEST_SKIP() << "the sanitizer runtimes cannot work without /proc";
#endif
  package("fix");
  fs::path root = sandbox_.dir() / "root";
  fs::create_directories(root);
  fs::copy_file(sandbox_.path("fix"), root / "fix");
  fs::copy_file(sandbox_.path("orig.bin"), root / "orig.bin");
  // The C library's own files, as the dynamic loader names them.
  std::string command = "ldd " + sandbox_.path("fix").string();
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[4096];
  std::regex library(R"((/[^ ]+) \(0x)");
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::cmatch match;
    if (!std::regex_search(line, match, library)) continue;
    fs::path file = match[1].str();
    fs::create_directories(root / file.relative_path().parent_path());
    fs::copy_file(fs::canonical(file), root / file.relative_path());
  }
  pclose(pipe);
  RunResult result = sandbox_.runProgram("chroot", {root.string(), "/fix"}, {{"TMPDIR", "/"}});
  EXPECT_EQ(e2e::withTempNames(result.out, "/", "varnel-[A-Za-z0-9]{6}"), kApplyLines);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(sandbox_.read("root/orig.bin"), patchedBytes());
}

}  // namespace
}  // namespace varnel::e2e
