// Runs started with standard streams closed, as `varnel ... >&-` starts one:
// every file ends exactly as after a run with all three streams open, and
// nothing the tool prints lands in a file it opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "support/patch_bytes.h"

namespace varnel::e2e {
namespace {
namespace fs = std::filesystem;

/// Every file of the working and the temporary directory, by name.
std::map<std::string, std::string> allFiles(const Sandbox& sandbox) {
  std::map<std::string, std::string> files;
  for (const fs::path& dir : {sandbox.dir(), sandbox.tempDir()}) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string key =
          (dir == sandbox.dir() ? "" : "tmp/") + entry.path().filename().string();
      files[key] = Sandbox::readPath(entry.path());
    }
  }
  return files;
}

/// A target of 64 KiB whose patched form differs in one byte of every 16:
/// 4096 block lines, far more than any small buffer holds.
struct Inputs {
  std::string original = testing::patternedBytes(64 << 10, 7, 3, 251);
  std::string patched = [this] {
    std::string bytes = original;
    for (size_t at = 5; at < bytes.size(); at += 16)
      bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    return bytes;
  }();
};

/// One way of starting the tool, with the files it needs.
struct Mode {
  const char* name;
  std::vector<std::string> arguments;
  bool selfApplying;  // run the executable "fix" instead of the tool
  bool patched;       // the target already holds its patched bytes
};

/// Writes the files every mode starts from: t.bin, new.bin, the patch p.pat
/// and the self-applying executable fix made from them.
void writeInputs(const Sandbox& sandbox, const Inputs& in, bool patched) {
  sandbox.write("t.bin", in.original);
  sandbox.write("new.bin", in.patched);
  ASSERT_EQ(sandbox.run({"--original", "t.bin", "--patched", "new.bin", "--patch", "p.pat"}).status,
            0);
  ASSERT_EQ(
      sandbox.run({"--original", "t.bin", "--patched", "new.bin", "--patch", "fix", "--executable"})
          .status,
      0);
  if (patched) sandbox.write("t.bin", in.patched);
}

TEST(StandardStreamsTest, ClosedStreamsLeaveEveryFileAsARunWithThemOpen) {
  if (underRunner()) GTEST_SKIP() << "POSIX descriptors closed by a shell";
  const Inputs in;
  const std::vector<Mode> modes = {
      {"create",
       {"--original", "t.bin", "--patched", "new.bin", "--patch", "out.pat"},
       false,
       false},
      {"package",
       {"--original", "t.bin", "--patched", "new.bin", "--patch", "out", "--executable"},
       false,
       false},
      {"apply", {"--patch", "p.pat"}, false, false},
      {"undo", {"--patch", "p.pat", "--reverse"}, false, true},
      {"apply to a patched file", {"--patch", "p.pat"}, false, true},
      {"self-applying", {}, true, false},
  };
  struct Closing {
    const char* redirections;
    bool out;  // standard output stays open
    bool err;  // the error stream stays open
  };
  const Closing closings[] = {
      {"<&-", true, true},
      {">&-", false, true},
      {"2>&-", true, false},
      {"<&- >&- 2>&-", false, false},
  };
  for (const Mode& mode : modes) {
    // The run with every stream open, as the measure.
    Sandbox normal;
    writeInputs(normal, in, mode.patched);
    const fs::path program = mode.selfApplying ? normal.path("fix") : binaryPath();
    const RunResult expected = normal.runProgram(program, mode.arguments);
    const std::map<std::string, std::string> expectedFiles = allFiles(normal);
    // Every mode but the failing one changes some file.
    ASSERT_EQ(expected.status, std::string(mode.name) == "apply to a patched file" ? 9 : 0)
        << mode.name << ": " << expected.err;

    for (const Closing& closing : closings) {
      SCOPED_TRACE(std::string(mode.name) + " with " + closing.redirections);
      Sandbox sandbox;
      writeInputs(sandbox, in, mode.patched);
      std::vector<std::string> arguments = {
          "-c", std::string("exec \"$0\" \"$@\" ") + closing.redirections,
          (mode.selfApplying ? sandbox.path("fix") : binaryPath()).string()};
      arguments.insert(arguments.end(), mode.arguments.begin(), mode.arguments.end());
      const RunResult result = sandbox.runProgram("sh", arguments);
      // A copy's first line names the copy, in its own sandbox.
      const std::string masked = withTempNames(result.out, sandbox.dir().string() + "/", "fix");
      const std::string expectedOut =
          withTempNames(expected.out, normal.dir().string() + "/", "fix");
      EXPECT_EQ(masked, closing.out ? expectedOut : "");
      EXPECT_EQ(result.err, closing.err ? expected.err : "");
      EXPECT_EQ(result.status, expected.status);
      const std::map<std::string, std::string> files = allFiles(sandbox);
      EXPECT_TRUE(files == expectedFiles) << "the files differ from those of a run with every "
                                             "stream open";
    }
  }
}

}  // namespace
}  // namespace varnel::e2e
