// Memory, for real: the binary runs under an address-space limit far below
// the block bytes it handles. Creation writes blocks as it finds them and
// applying reads the patch in bounded pieces, so both must work; what must be
// held whole and cannot be ends with the tool's own
// error line instead of a signal, leaving every file as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "e2e/harness.h"
#include "support/digest_bytes.h"
#include "support/patch_bytes.h"

namespace varnel::e2e {
namespace {
using varnel::testing::patchHeader;
using varnel::testing::patchRecord;

namespace fs = std::filesystem;

/// The address-space limit of the runs: a few MiB above what the tool needs
/// to start, far below the 24 MiB of block bytes the rows ask it to hold.
constexpr const char* kLimit = "--as=16777216";
constexpr size_t kInputSize = 12 << 20;

class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (underRunner()) GTEST_SKIP() << "the limit would bind the runner, not the tool";
#ifdef VARNEL_SANITIZED
    GTEST_SKIP() << "the sanitizer runtimes reserve far more address space than the limit";
#endif
    if (!fs::exists(kPrlimit)) GTEST_SKIP() << "no " << kPrlimit << " to set the limit";
  }

  /// Runs the tool under the limit.
  RunResult runLimited(const std::vector<std::string>& arguments) const {
    std::vector<std::string> all = {kLimit, "--", binaryPath().string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return box.runProgram(kPrlimit, all);
  }

  static constexpr const char* kPrlimit = "/usr/bin/prlimit";
  Sandbox box;
};

TEST_F(MemoryTest, CreatingAPatchNeedsNoMemoryForItsBlocks) {
  // The blocks go into the patch file as they are found: twice the limit of
  // block bytes pass through a run that could hold none of them.
  const std::string original(kInputSize, '\0');
  const std::string patched(kInputSize, '\xFF');
  box.write("a.bin", original);
  box.write("b.bin", patched);
  box.write("p.pat", "kept");
  RunResult result = runLimited({"--original", "a.bin", "--patched", "b.bin", "--patch", "p.pat"});
  EXPECT_EQ(result.out,
            lines({"Original file: a.bin", "Patched file: b.bin", "Comparing files... DONE",
                   "Found 12582912 bytes in 1 block.", "Writing patch file: p.pat", "Completed!"}));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(box.read("p.pat") == patchHeader("a.bin", kInputSize) +
                                       testing::digestRecord(original, patched) +
                                       patchRecord(0, original, patched));
}

TEST_F(MemoryTest, FilesCrowdedWithChangesAreComparedWithinTheLimit) {
  // Changes one byte in ten would spread the comparison over threads with
  // batches of their own; under the limit the run does without what it
  // cannot get and writes the same patch.
  const std::string original = testing::patternedBytes(kInputSize, 7, 3, 251);
  std::string patched = original;
  for (size_t i = 0; i < kInputSize; i += 10) patched[i] = static_cast<char>(~patched[i]);
  box.write("a.bin", original);
  box.write("b.bin", patched);
  RunResult result = runLimited({"--original", "a.bin", "--patched", "b.bin", "--patch", "p.pat"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  std::string expected =
      patchHeader("a.bin", kInputSize) + testing::digestRecord(original, patched);
  for (size_t i = 0; i < kInputSize; i += 10) {
    expected += patchRecord(static_cast<uint32_t>(i), original.substr(i, 1), patched.substr(i, 1));
  }
  EXPECT_TRUE(box.read("p.pat") == expected);
}

TEST_F(MemoryTest, PackagingAPatchNeedsNoMemoryForItsBlocks) {
  box.write("a.bin", std::string(kInputSize, '\0'));
  box.write("b.bin", std::string(kInputSize, '\xFF'));
  RunResult result =
      runLimited({"--original", "a.bin", "--patched", "b.bin", "--patch", "fix", "--executable"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(fs::file_size(box.path("fix")),
            fs::file_size(binaryPath()) + patchHeader("a.bin", kInputSize).size() +
                testing::kDigestRecordBytes + 8 + 2 * kInputSize + 4);
  EXPECT_TRUE(box.tempFiles().empty());
}

TEST_F(MemoryTest, APatchWrittenDirectlyIsHeldInMemoryFirst) {
  // A device cannot be replaced: its patch is gathered in memory and written
  // at the end, so too large a patch runs out of memory before the output is
  // touched.
  box.write("a.bin", std::string(kInputSize, '\0'));
  box.write("b.bin", std::string(kInputSize, '\xFF'));
  RunResult result =
      runLimited({"--original", "a.bin", "--patched", "b.bin", "--patch", "/dev/null"});
  EXPECT_EQ(result.out, "Original file: a.bin\nPatched file: b.bin\nComparing files...");
  EXPECT_EQ(result.err, "Error: Not enough memory\n");
  EXPECT_EQ(result.status, 11);
}

TEST_F(MemoryTest, ApplyingAPatchLargerThanTheLimitWorks) {
  // The patch is read a piece at a time, so its size does not count.
  const std::string target(kInputSize, '\0');
  const std::string patched(kInputSize, '\x01');
  box.write("t.bin", target);
  box.write("p.pat", patchHeader("t.bin", kInputSize) + patchRecord(0, target, patched));
  RunResult result = runLimited({"--patch", "p.pat"});
  EXPECT_EQ(result.out,
            "Reading patch file: p.pat\nPatch for file t.bin (12582912 bytes)\n"
            "Applying patch:\n@ 00000000 : C00000 bytes\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(box.read("t.bin") == patched);
  result = runLimited({"--patch", "p.pat", "--reverse"});
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(box.read("t.bin") == target);
}

}  // namespace
}  // namespace varnel::e2e
