// The system's reason under a failure's line, shown when VARNEL_SHOW_CAUSE is
// set: the failed call, the system's text and its number, on a second line
// under the unchanged first one; never for a failure no system call caused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/mounts.h"
#include "e2e/two_block_patch.h"

namespace varnel::e2e {
namespace {

// Compares the binary's standard error character for character, so a cause line that is missing,
// extra or worded otherwise fails the test. Failures that need only plain files are rows given to
// checkRow. The other tests fill a Sandbox themselves, because a directory, a pipe, a hard link or
// a full disk cannot be written as a name with contents, and then pass this map to the run. Where
// a call's text depends on the platform, underRunner() picks between the Windows wording with
// "error" and the POSIX wording with "errno".
const std::map<std::string, std::string> kShowCause = {{"VARNEL_SHOW_CAUSE", "1"}};

/// The cause line of a file that is not there.
std::string missingFileCause() {
  // The first line of a failure is the same on both platforms; only this second one differs, in
  // the call's name, the text and the label of the number.
  return underRunner() ? "Cause: CreateFile: File not found. (error 2)\n"
                       : "Cause: open: No such file or directory (errno 2)\n";
}

// An unset switch and one set to the empty string both count as off. A file missing from an
// existing folder and a missing folder are separate rows because Windows numbers them 2 and 3,
// while POSIX gives errno 2 for both.
TEST(CauseTest, ShownUnderTheSwitchForFailuresOfTheSystemOnly) {
  const std::string missing = missingFileCause();
  for (const Row& row : std::vector<Row>{
           {"missing target, switch on",
            {{"p.pat", kPatch}},
            kApply,
            kReading + kFor32,
            kNoTarget + missing,
            4,
            {},
            {},
            kShowCause},
           {"missing target, switch off",
            {{"p.pat", kPatch}},
            kApply,
            kReading + kFor32,
            kNoTarget,
            4},
           {"missing target, switch empty",
            {{"p.pat", kPatch}},
            kApply,
            kReading + kFor32,
            kNoTarget,
            4,
            {},
            {},
            {{"VARNEL_SHOW_CAUSE", ""}}},
           {"missing original",
            {{"b.bin", kPatched}},
            {"--original", "a.bin", "--patched", "b.bin", "--patch", "p.pat"},
            "Original file: a.bin\nPatched file: b.bin\n",
            "Error: Could not open original file\n" + missing,
            4,
            {},
            {"p.pat"},
            kShowCause},
           {"patch in a folder that is not there",
            {{"a.bin", kOriginal}, {"b.bin", kPatched}},
            {"--original", "a.bin", "--patched", "b.bin", "--patch", "none/p.pat"},
            "Original file: a.bin\nPatched file: b.bin\nComparing files... DONE\n"
            "Found 5 bytes in 2 blocks.\nWriting patch file: none/p.pat\n",
            kCantWritePatch + (underRunner()
                                   ? "Cause: CreateFile: Path not found. (error 3)\n"
                                   : "Cause: open: No such file or directory (errno 2)\n"),
            5,
            {},
            {},
            kShowCause},
           // Every read and open succeeded: the bytes are wrong, not the system.
           {"data mismatch",
            {{"p.pat", kPatch}, {"a.bin", std::string(32, 'z')}},
            kApply,
            kReading + kFor32,
            "Error: Patch does not apply to this file (data mismatch)\n",
            10,
            {{"a.bin", std::string(32, 'z')}},
            {},
            kShowCause},
           {"not a patch",
            {{"p.pat", "nonsense"}},
            kApply,
            kReading,
            kInvalid,
            8,
            {},
            {},
            kShowCause},
       }) {
    checkRow(row);
  }
}

TEST(CauseTest, NamesADirectoryGivenAsTheTarget) {
  Sandbox box;
  box.write("p.pat", kPatch);
  // The name exists but cannot be opened as a file. On Linux, open gives errno 21 for a directory
  // when write access is asked for.
  std::filesystem::create_directory(box.path("a.bin"));
  const RunResult result = box.run(kApply, kShowCause);
  EXPECT_EQ(result.out, kReading + kFor32);
  EXPECT_EQ(
      result.err,
      kNoTarget + (underRunner() ? std::string("Cause: CreateFile: Access denied. (error 5)\n")
                                 : std::string("Cause: open: Is a directory (errno 21)\n")));
  EXPECT_EQ(result.status, 4);
}

// The switch is on here, yet the first line must stand alone: the pipe is turned down for what it
// is and not because a call failed.
TEST(CauseTest, NoneForAPipeGivenAsTheTarget) {
  if (underRunner()) GTEST_SKIP() << "named pipes are made with mkfifo on POSIX only";
  Sandbox box;
  box.write("p.pat", kPatch);
  // Without the pipe the run would meet a missing file and print a cause after all, so the test
  // stops here if mkfifo fails.
  ASSERT_EQ(mkfifo(box.path("a.bin").c_str(), 0600), 0);
  const RunResult result = box.run(kApply, kShowCause);
  EXPECT_EQ(result.out, kReading + kFor32);
  EXPECT_EQ(result.err, kNoTarget);
  EXPECT_EQ(result.status, 4);
}

// These causes carry no call and no number, since the refusal comes from comparing the output with
// the inputs. The link row shows that comparing names is not enough: link.bin and b.bin differ as
// names but are one file, and writing through either would destroy the input.
TEST(CauseTest, NamesTheInputARefusedOutputIs) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string err;
  };
  const std::vector<std::string> create = {"--original", "a.bin", "--patched", "b.bin", "--patch"};
  // Works on a copy of the shared arguments, which end in "--patch", so the first string of `more`
  // becomes the name of the output.
  const auto with = [&create](std::vector<std::string> more) {
    std::vector<std::string> arguments = create;
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  };
  for (const Case& c : std::vector<Case>{
           {"patch over the original", with({"a.bin"}),
            kCantWritePatch + "Cause: a.bin is also an input\n"},
           {"patch over a link to the patched file", with({"link.bin"}),
            kCantWritePatch + "Cause: link.bin is the same file as the input b.bin\n"},
           {"executable over the patched file", with({"b.bin", "--executable"}),
            "Error: Cannot write to output file\nCause: b.bin is also an input\n"},
       }) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.write("a.bin", kOriginal);
    box.write("b.bin", kPatched);
    std::filesystem::create_hard_link(box.path("b.bin"), box.path("link.bin"));
    const RunResult result = box.run(c.arguments, kShowCause);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, 5);
    // The exit status alone would not show an input that was truncated before the refusal, so both
    // are read back.
    EXPECT_EQ(box.read("a.bin"), kOriginal);
    EXPECT_EQ(box.read("b.bin"), kPatched);
  }
}

TEST(CauseTest, NamesAFullDisk) {
  if (underRunner()) GTEST_SKIP() << "the full disk is a Linux tmpfs";
  Sandbox box;
  // Declared after `box` and therefore destroyed before it, while the sandbox that holds the mount
  // point still exists.
  TmpfsMount full(box.path("full"), "size=16k");
  if (!full.mounted()) GTEST_SKIP() << "cannot mount a tmpfs (needs root)";
  box.write("a.bin", kOriginal);
  box.write("b.bin", kPatched);
  // The inputs lie outside the small mount, so filling it leaves them whole. The failure expected
  // below is from write and not from open: the patch file can still be created, but there is no
  // room for its bytes.
  ASSERT_TRUE(full.fillLeaving(0));
  const RunResult result =
      box.run({"--original", "a.bin", "--patched", "b.bin", "--patch", "full/p.pat"}, kShowCause);
  EXPECT_EQ(result.err, kCantWritePatch + "Cause: write: No space left on device (errno 28)\n");
  EXPECT_EQ(result.status, 5);
}

}  // namespace
}  // namespace varnel::e2e
