// Applying and undoing patches end to end: the progress lines, every check
// and failure, the message display, and what the target holds afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/mounts.h"
#include "e2e/two_block_patch.h"
#include "support/patch_bytes.h"

namespace varnel::e2e {
namespace {
using varnel::testing::le32;
using varnel::testing::patchHeader;
using varnel::testing::patchRecord;
using varnel::testing::widePatchHeader;
using varnel::testing::widePatchRecord;

namespace fs = std::filesystem;

// Comes after the patch has been read and its message shown, but before the line naming the
// target. A reversal that is refused later has therefore printed it already.
const std::string kReversing = "Reversing patch data... DONE\n";

// Goes with exit status 9, as kNotPatched does for the other direction. It means that the blocks
// already hold the side about to be written. A patch with nothing to write meets that condition
// too, so a bare header or a lone block with equal sides ends here.
const std::string kAlready = "Error: File is already patched, specify \"--reverse\" to undo\n";
const std::string kNotPatched = "Error: File is not patched, nothing to undo\n";
// Goes with status 10. A target with one block in its original state and another in its patched
// state belongs here and not under status 9, because neither direction fits the file as a whole.
const std::string kMismatch = "Error: Patch does not apply to this file (data mismatch)\n";
const std::string kWrongSize = "Error: File does not match size recorded in patch\n";
const std::string kNoPatch = "Error: Could not open patch file\n";

// The same patch file serves both directions; the option swaps which side is looked for and which
// is written.
const std::vector<std::string> kReverse = {"--patch", "p.pat", "--reverse"};

// The rows follow one pair of files through both directions: kPatched is what the first row leaves
// and what the second and third start from. A refused run must leave the target as it found it, so
// those rows name its contents again.
TEST(ApplyTest, AppliesUndoesAndRefusesToRepeat) {
  // A row gives its name, the files laid out beforehand, the arguments, the expected standard
  // output, the expected error text, the exit status and the contents expected afterwards. Rows
  // may leave out the last part. The quiet rows show that the option drops the "@" lines but keeps
  // the progress lines and the errors, wherever it stands among the arguments.
  for (const Row& row : std::vector<Row>{
           {"apply",
            {{"p.pat", kPatch}, {"a.bin", kOriginal}},
            kApply,
            kReading + kFor32 + kApplying + kTwoBlocks,
            "",
            0,
            {{"a.bin", kPatched}, {"p.pat", kPatch}}},
           {"apply again",
            {{"p.pat", kPatch}, {"a.bin", kPatched}},
            kApply,
            kReading + kFor32,
            kAlready,
            9,
            {{"a.bin", kPatched}}},
           {"reverse after apply",
            {{"p.pat", kPatch}, {"a.bin", kPatched}},
            kReverse,
            kReading + kReversing + kFor32 + kApplying + kTwoBlocks,
            "",
            0,
            {{"a.bin", kOriginal}}},
           {"reverse of a file never patched",
            {{"p.pat", kPatch}, {"a.bin", kOriginal}},
            kReverse,
            kReading + kReversing + kFor32,
            kNotPatched,
            9,
            {{"a.bin", kOriginal}}},
           {"header only",
            {{"p.pat", patchHeader("a.bin", 32)}, {"a.bin", kOriginal}},
            kApply,
            kReading + kFor32,
            kAlready,
            9,
            {{"a.bin", kOriginal}}},
           {"quiet: no block lines",
            {{"p.pat", kPatch}, {"a.bin", kOriginal}},
            {"--quiet", "--patch", "p.pat"},
            kReading + kFor32 + kApplying,
            "",
            0,
            {{"a.bin", kPatched}}},
           {"quiet reverse",
            {{"p.pat", kPatch}, {"a.bin", kPatched}},
            {"--patch", "p.pat", "--reverse", "--quiet"},
            kReading + kReversing + kFor32 + kApplying,
            "",
            0,
            {{"a.bin", kOriginal}}},
           {"quiet changes no failure",
            {{"p.pat", kPatch}, {"a.bin", kOriginal}},
            {"--patch", "p.pat", "--reverse", "--quiet"},
            kReading + kReversing + kFor32,
            kNotPatched,
            9,
            {{"a.bin", kOriginal}}},
           {"only a block with identical sides",
            {{"p.pat", patchHeader("a.bin", 32) + patchRecord(5, "5", "5")}, {"a.bin", kOriginal}},
            kApply,
            kReading + kFor32,
            kAlready,
            9,
            {{"a.bin", kOriginal}}},
       }) {
    checkRow(row);
  }
}

// The patch is checked against the target as a whole before a byte is written. Several rows
// therefore pair a block that fits with one that does not: if blocks were written as they were
// checked, the good one would already have changed the file by the time the bad one was found.
TEST(ApplyTest, EveryCheckComesBeforeTheFirstWrite) {
  // The digits fill offsets 0 to 9 and the letters start at 10, so "xy" lies at 2 and "KLM" at 20,
  // the places of the two blocks. Each string is 32 bytes long, which gets it past the size check
  // and on to the comparison of blocks.
  const std::string firstOnly = "01xy456789abcdefghijklmnopqrstuv";
  const std::string secondOnly = "0123456789abcdefghijKLMnopqrstuv";
  const std::string neither = "01??456789abcdefghijKLMnopqrstuv";
  // The blocks past the end are built to match by accident. At offset 30 the file has two bytes
  // left, and the stored side is "uv" and two zeros, just what a zero-filled buffer would hold
  // after a short read. Comparing the buffer alone would accept it, so the range must be checked
  // as well. In the first wide row, 2^64 - 2 plus 4 wraps to 2, which looks like an end inside the
  // file.
  for (const Row& row : std::vector<Row>{
           {"first block patched, second not",
            {{"p.pat", kPatch}, {"a.bin", firstOnly}},
            kApply,
            kReading + kFor32,
            kMismatch,
            10,
            {{"a.bin", firstOnly}}},
           {"first block unpatched, second patched",
            {{"p.pat", kPatch}, {"a.bin", secondOnly}},
            kApply,
            kReading + kFor32,
            kMismatch,
            10,
            {{"a.bin", secondOnly}}},
           {"first block holds neither side",
            {{"p.pat", kPatch}, {"a.bin", neither}},
            kApply,
            kReading + kFor32,
            kMismatch,
            10,
            {{"a.bin", neither}}},
           {"mixed, reversed",
            {{"p.pat", kPatch}, {"a.bin", firstOnly}},
            kReverse,
            kReading + kReversing + kFor32,
            kMismatch,
            10,
            {{"a.bin", firstOnly}}},
           {"one byte longer",
            {{"p.pat", kPatch}, {"a.bin", kOriginal + "w"}},
            kApply,
            kReading + kFor32,
            kWrongSize,
            6,
            {{"a.bin", kOriginal + "w"}}},
           {"one byte shorter",
            {{"p.pat", kPatch}, {"a.bin", kOriginal.substr(0, 31)}},
            kApply,
            kReading + kFor32,
            kWrongSize,
            6,
            {{"a.bin", kOriginal.substr(0, 31)}}},
           {"missing target",
            {{"p.pat", kPatch}},
            kApply,
            kReading + kFor32,
            kNoTarget,
            4,
            {},
            {"a.bin"}},
           {"target is a directory",
            {{"p.pat", patchHeader(".", 32) + patchRecord(2, "23", "xy")}},
            kApply,
            kReading + "Patch for file . (32 bytes)\n",
            kNoTarget,
            4},
           {"block reaching past the end",
            {{"p.pat", patchHeader("a.bin", 32) + patchRecord(2, "23", "xy") +
                           patchRecord(30, std::string("uv\0\0", 4), "UVWX")},
             {"a.bin", kOriginal}},
            kApply,
            kReading + kFor32,
            kMismatch,
            10,
            {{"a.bin", kOriginal}}},
           {"block reaching past the end, stored as zeros",
            {{"p.pat", patchHeader("a.bin", 32) + patchRecord(31, std::string("v\0", 2), "VW")},
             {"a.bin", kOriginal}},
            kApply,
            kReading + kFor32,
            kMismatch,
            10,
            {{"a.bin", kOriginal}}},
           {"block at the top of the offset range",
            {{"p.pat", patchHeader("a.bin", 32) + patchRecord(0xFFFFFFFF, "1", "2")},
             {"a.bin", kOriginal}},
            kApply,
            kReading + kFor32,
            kMismatch,
            10,
            {{"a.bin", kOriginal}}},
           // Offset and length add up past 2^64 to the file's first bytes.
           // The check once took such a block as lying in the file and
           // compared it with a buffer it had not read into (zeros, as the
           // file holds here), and a block longer than the file ran past
           // that buffer.
           {"wide block whose end wraps to the file's start",
            {{"p.pat", widePatchHeader("a.bin", 32) +
                           widePatchRecord(UINT64_MAX - 1, std::string(4, '\0'), "WXYZ")},
             {"a.bin", std::string(32, '\0')}},
            kApply,
            kReading + kFor32,
            kMismatch,
            10,
            {{"a.bin", std::string(32, '\0')}}},
           {"wide block longer than the file whose end wraps",
            {{"p.pat",
              widePatchHeader("a.bin", 32) +
                  widePatchRecord(UINT64_MAX - 7, std::string(4096, '0'), std::string(4096, '1'))},
             {"a.bin", kOriginal}},
            kApply,
            kReading + kFor32,
            kMismatch,
            10,
            {{"a.bin", kOriginal}}},
       }) {
    checkRow(row);
  }
}

// A patch is parsed to its last byte before anything else happens. Damaged ones end with status 8
// and print nothing after the reading line: no message, no target name. That is why many rows need
// no target file, while the others supply one to show that it stays untouched.
TEST(ApplyTest, ThePatchFileItself) {
  // This header is 23 bytes long: magic in 0 to 5, name length in 6 to 9, "a.bin" in 10 to 14,
  // target size in 15 to 18, message length in 19 to 22. The cuts at 8, 12, 17 and 22 bytes thus
  // each end inside a different field. With "hello" added the header has 28 bytes, and a cut at 25
  // leaves two letters of the message.
  const std::string noBlocks = patchHeader("a.bin", 32);
  // The record for "89" and "ZZ" has 12 bytes: offset, length, then two bytes for each side. Cuts
  // at 3, 6, 9 and 11 fall in those four parts in turn. Seven stray bytes are one short of an
  // offset and a length. In the last row the zero byte belongs to the name, so the existing a.bin
  // must not be taken for the target; the length of 34 is given because a plain literal would end
  // at that zero.
  for (const Row& row : std::vector<Row>{
           {"missing patch", {{"a.bin", kOriginal}}, kApply, kReading, kNoPatch, 4},
           {"patch name is a directory",
            {{"a.bin", kOriginal}},
            {"--patch", "."},
            "Reading patch file: .\n",
            kNoPatch,
            4},
           {"empty patch", {{"p.pat", ""}}, kApply, kReading, kInvalid, 8},
           {"five bytes", {{"p.pat", "PATCH"}}, kApply, kReading, kInvalid, 8},
           {"lower case magic",
            {{"p.pat", "patch1" + kPatch.substr(6)}},
            kApply,
            kReading,
            kInvalid,
            8},
           {"other digit", {{"p.pat", "PATCH2" + kPatch.substr(6)}}, kApply, kReading, kInvalid, 8},
           // A header cut short anywhere after a good magic.
           {"magic alone", {{"p.pat", "PATCH1"}}, kApply, kReading, kInvalid, 8},
           {"cut in the name length",
            {{"p.pat", noBlocks.substr(0, 8)}},
            kApply,
            kReading,
            kInvalid,
            8},
           {"cut in the name", {{"p.pat", noBlocks.substr(0, 12)}}, kApply, kReading, kInvalid, 8},
           {"cut in the size", {{"p.pat", noBlocks.substr(0, 17)}}, kApply, kReading, kInvalid, 8},
           {"cut in the message length",
            {{"p.pat", noBlocks.substr(0, noBlocks.size() - 1)}, {"a.bin", kOriginal}},
            kApply,
            kReading,
            kInvalid,
            8,
            {{"a.bin", kOriginal}}},
           {"cut in the message",
            {{"p.pat", patchHeader("a.bin", 32, "hello").substr(0, 25)}, {"a.bin", kOriginal}},
            kApply,
            kReading,
            kInvalid,
            8,
            {{"a.bin", kOriginal}}},
           {"name length beyond the file",
            {{"p.pat", "PATCH1" + le32(0xFFFFFFF0) + "a.bin"}},
            kApply,
            kReading,
            kInvalid,
            8},
           // Records that do not end exactly where the file ends: the patch
           // is damaged and refused whole, before any message or target.
           {"last record cut in its offset",
            {{"p.pat", kPatch + patchRecord(8, "89", "ZZ").substr(0, 3)}, {"a.bin", kOriginal}},
            kApply,
            kReading,
            kInvalid,
            8,
            {{"a.bin", kOriginal}}},
           {"last record cut in its length",
            {{"p.pat", kPatch + patchRecord(8, "89", "ZZ").substr(0, 6)}, {"a.bin", kOriginal}},
            kApply,
            kReading,
            kInvalid,
            8,
            {{"a.bin", kOriginal}}},
           {"last record cut in its original bytes",
            {{"p.pat", kPatch + patchRecord(8, "89", "ZZ").substr(0, 9)}, {"a.bin", kOriginal}},
            kApply,
            kReading,
            kInvalid,
            8,
            {{"a.bin", kOriginal}}},
           {"last record cut in its patched bytes",
            {{"p.pat", kPatch + patchRecord(8, "89", "ZZ").substr(0, 11)}, {"a.bin", kOriginal}},
            kApply,
            kReading,
            kInvalid,
            8,
            {{"a.bin", kOriginal}}},
           {"first record cut short",
            {{"p.pat", noBlocks + patchRecord(2, "23", "xy").substr(0, 10)}, {"a.bin", kOriginal}},
            kApply,
            kReading,
            kInvalid,
            8,
            {{"a.bin", kOriginal}}},
           {"one stray byte",
            {{"p.pat", kPatch + "x"}, {"a.bin", kOriginal}},
            kApply,
            kReading,
            kInvalid,
            8,
            {{"a.bin", kOriginal}}},
           {"seven stray bytes",
            {{"p.pat", kPatch + "1234567"}, {"a.bin", kOriginal}},
            kApply,
            kReading,
            kInvalid,
            8,
            {{"a.bin", kOriginal}}},
           {"a length that runs past the end",
            {{"p.pat", kPatch + le32(0) + le32(0xFFFFFFFF) + "ab"}, {"a.bin", kOriginal}},
            kApply,
            kReading,
            kInvalid,
            8,
            {{"a.bin", kOriginal}}},
           {"a damaged patch shows no message",
            {{"p.pat", patchHeader("a.bin", 32, "hello") + patchRecord(2, "23", "xy").substr(0, 5)},
             {"a.bin", kOriginal}},
            kApply,
            kReading,
            kInvalid,
            8,
            {{"a.bin", kOriginal}}},
           {"zero byte in the target name",
            {{"p.pat", patchHeader(std::string("a.bin\0x", 7), 32) + patchRecord(2, "23", "xy")},
             {"a.bin", kOriginal}},
            kApply,
            kReading + std::string("Patch for file a.bin\0x (32 bytes)\n", 34),
            kNoTarget,
            4,
            {{"a.bin", kOriginal}}},
       }) {
    checkRow(row);
  }
}

// Blocks are applied in the order in which the patch stores them, after equal bytes at the end of
// their two sides have been dropped. The lengths printed are those that remain, so a block with
// identical sides still gets its line, with 0 bytes.
TEST(ApplyTest, BlocksAsStoredInThePatch) {
  // Bytes 4 to 6 of the target differ from the equal tail stored with the
  // first block; trimmed away, that tail is neither checked nor written.
  const std::string tailTarget = "0123###789abcdefghijklmnopqrstuv";
  // At 1100 bytes the target is long enough for the block at 999, which has 26 bytes and ends at
  // 1025.
  std::string lineTarget(1100, '.');
  std::string linePatched = lineTarget;
  std::string linePatch = patchHeader("a.bin", 1100);
  // The pairs are picked for how they print. Offsets come out as eight hexadecimal digits and
  // lengths as hexadecimal without padding: 42 gives 0000002A, a length of 16 gives 10, and 26
  // gives 1A. They are out of order on purpose, since the lines must follow the patch and not the
  // offsets.
  for (const auto& [offset, length] :
       std::vector<std::pair<uint32_t, size_t>>{{42, 3}, {0, 1}, {500, 16}, {999, 26}}) {
    std::string patched(length, '#');
    linePatch += patchRecord(offset, std::string(length, '.'), patched);
    linePatched.replace(offset, length, patched);
  }
  // This offset lies far outside the target, yet the patch still applies. With its equal sides
  // dropped the block has no bytes left to check or write, and only its line remains. In the test
  // of checks above, a block at the same offset with differing sides is refused.
  linePatch += patchRecord(0xFFFFFFFF, "=", "=");
  // In the overlapping row, the blocks at 4 and 6 share offsets 6 and 7. Both original sides,
  // "4567" and "678", are compared with the untouched file, so both match. Writing then goes in
  // stored order: ABCD fills 4 to 7, XYZ replaces C and D and runs on to 8, which gives
  // "0123ABXYZ9". Checking each block just before writing it would make the second one fail.
  for (const Row& row : std::vector<Row>{
           {"equal tails",
            {{"p.pat", patchHeader("a.bin", 32) + patchRecord(2, "23456", "xy456")},
             {"a.bin", tailTarget}},
            kApply,
            kReading + kFor32 + kApplying + "@ 00000002 : 2 bytes\n",
            "",
            0,
            {{"a.bin", "01xy###789abcdefghijklmnopqrstuv"}}},
           {"identical sides",
            {{"p.pat", kPatch + patchRecord(8, "89", "89")}, {"a.bin", kOriginal}},
            kApply,
            kReading + kFor32 + kApplying + kTwoBlocks + "@ 00000008 : 0 bytes\n",
            "",
            0,
            {{"a.bin", kPatched}}},
           {"unsorted and overlapping",
            {{"p.pat", patchHeader("a.bin", 32) + patchRecord(20, "klm", "KLM") +
                           patchRecord(4, "4567", "ABCD") + patchRecord(6, "678", "XYZ")},
             {"a.bin", kOriginal}},
            kApply,
            kReading + kFor32 + kApplying +
                "@ 00000014 : 3 bytes\n@ 00000004 : 4 bytes\n@ 00000006 : 3 bytes\n",
            "",
            0,
            {{"a.bin", "0123ABXYZ9abcdefghijKLMnopqrstuv"}}},
           {"block line formats",
            {{"p.pat", linePatch}, {"a.bin", lineTarget}},
            kApply,
            kReading + "Patch for file a.bin (1100 bytes)\n" + kApplying +
                "@ 0000002A : 3 bytes\n@ 00000000 : 1 bytes\n@ 000001F4 : 10 bytes\n"
                "@ 000003E7 : 1A bytes\n@ FFFFFFFF : 0 bytes\n",
            "",
            0,
            {{"a.bin", linePatched}}},
       }) {
    checkRow(row);
  }
}

// The target's identity must be settled before it is written to, because size and original bytes
// are made to fit here and give no other ground for refusal.
TEST(ApplyTest, APatchThatNamesItselfAsItsTargetIsRefused) {
  // Its record holds the patch's own first bytes as the original side:
  // applied, it would overwrite its own magic while still reading itself.
  const std::string record = patchRecord(0, "PA", "XX");
  // The second spelling names the same file in another way, so comparing the two names as text
  // would not be enough to catch it.
  for (const std::string& name : {std::string("p.pat"), std::string("./p.pat")}) {
    // The header must state the length of the very file it is part of. A header built with size 0
    // is as long as the final one, because the size field has a fixed width, so it can be measured
    // first and built again with the real value.
    const auto size = static_cast<uint32_t>(patchHeader(name, 0).size() + record.size());
    const std::string patch = patchHeader(name, size) + record;
    // The refusal reads like that of a target that cannot be opened, with status 4, and comes
    // after the line naming the target. The patch must still hold its own bytes afterwards.
    checkRow({"the patch named as " + name,
              {{"p.pat", patch}},
              kApply,
              kReading + "Patch for file " + name + " (" + std::to_string(size) + " bytes)\n",
              kNoTarget,
              4,
              {{"p.pat", patch}}});
  }
}

// The target has the right size and holds the original bytes, so nothing but the lack of write
// access can stop the run. The error must come from opening the file, with status 4, and not from
// a write that fails later with status 5.
TEST(ApplyTest, ReadOnlyTargetIsRefusedBeforeAnyTest) {
  Sandbox sandbox;
  std::string target = "a.bin";
  // Declared after the sandbox and so destroyed before it, which matters because the mount point
  // lies inside the sandbox.
  std::optional<TmpfsMount> readOnly;
  if (geteuid() == 0) {
    // Root writes through file permissions, but not onto a read-only mount.
    readOnly.emplace(sandbox.path("ro"), "size=64k");
    if (!readOnly->mounted()) {
      GTEST_SKIP() << "running as root and cannot mount a tmpfs for a read-only target";
    }
    // The file has to be put in place while the mount is still writable; the remount below comes
    // after it for that reason.
    target = "ro/a.bin";
    sandbox.write(target, kOriginal);
    if (!readOnly->makeReadOnly()) GTEST_SKIP() << "cannot remount the tmpfs read-only";
  } else {
    sandbox.write(target, kOriginal);
    fs::permissions(sandbox.path(target), fs::perms::owner_read | fs::perms::group_read);
  }
  // Built only now because the header carries the target's name, which depends on the branch taken
  // above.
  sandbox.write("p.pat", patchHeader(target, 32) + patchRecord(2, "23", "xy"));
  RunResult result = sandbox.run(kApply);
  EXPECT_EQ(result.out, kReading + "Patch for file " + target + " (32 bytes)\n");
  EXPECT_EQ(result.err, kNoTarget);
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(sandbox.read(target), kOriginal);
}

// A write that fails halfway must not leave a half-patched target. The disk is filled so that one
// block goes in and the next does not, which forces the tool to take back what it has already
// written.
TEST(ApplyTest, AFailingWriteLeavesTheTargetAsItWas) {
  if (geteuid() != 0) GTEST_SKIP() << "filling a tmpfs needs root to mount one";
  Sandbox sandbox;
  TmpfsMount disk(sandbox.path("disk"), "size=1m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs to fill up";
  // 4 MiB, or 4194304 bytes, the figure expected in the output below.
  const uint32_t size = 4 << 20;

  // A sparse target four times as large as the disk: its bytes are holes,
  // and writing into a hole needs a free page.
  int fd = ::open(sandbox.path("disk/t.bin").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // Extending the file this way stores no data, so it can be larger than the disk that holds it,
  // and it reads as zeros throughout.
  ASSERT_EQ(ftruncate(fd, size), 0);
  ::close(fd);
  // Fill the disk but for exactly one page: the first block fits, the
  // second does not.
  ASSERT_TRUE(disk.fillLeaving(1));

  // Matches what the holes read as, so the three blocks pass the checks and the run gets as far as
  // writing.
  const std::string zeros(4, '\0');
  // The offsets are 0, 1 MiB and 2 MiB, so the blocks lie on different pages and each needs a free
  // one. The first takes the page that was left; the second finds none.
  sandbox.write("p.pat", patchHeader("disk/t.bin", size) + patchRecord(0, zeros, "AAAA") +
                             patchRecord(1 << 20, zeros, "BBBB") +
                             patchRecord(2 << 20, zeros, "CCCC"));
  RunResult result = sandbox.run(kApply);
  // The first block was written, but no line is printed before the whole
  // target is written and flushed.
  EXPECT_EQ(result.out, kReading + "Patch for file disk/t.bin (4194304 bytes)\n" + kApplying);
  // Status 5 is for failures while writing; a target that cannot be opened for writing gives
  // status 4 instead.
  EXPECT_EQ(result.err, "Error: Could not write to file to patch\n");
  EXPECT_EQ(result.status, 5);
  // Zeros from end to end mean that the "AAAA" of the first block is gone again and that the
  // length has not changed.
  EXPECT_EQ(sandbox.read("disk/t.bin"), std::string(size, '\0'));
}

// The message of a patch.

const std::string kMessage = "Read me first.\r\nSecond line\n";
// Carries the blocks that turn kOriginal into kPatched, so the expected contents and block lines
// of the plain patch hold here as well. The message mixes both kinds of line ending to show that
// it is passed on byte for byte.
const std::string kMessagePatch =
    patchHeader("a.bin", 32, kMessage) + patchRecord(2, "23", "xy") + patchRecord(20, "klm", "KLM");

// The message comes right after the patch has been read, ahead of the reversing line and the
// target's name, so it is shown even when the target turns out to be missing. One newline is added
// after it in every case: "!" becomes "!\n", and a message that already ends in a newline is
// followed by an empty line.
TEST(MessageTest, ShownOnTheConsoleWithoutADesktop) {
  for (const Row& row : std::vector<Row>{
           {"apply",
            {{"p.pat", kMessagePatch}, {"a.bin", kOriginal}},
            kApply,
            kReading + kMessage + "\n" + kFor32 + kApplying + kTwoBlocks,
            "",
            0,
            {{"a.bin", kPatched}}},
           {"reverse",
            {{"p.pat", kMessagePatch}, {"a.bin", kPatched}},
            kReverse,
            kReading + kMessage + "\n" + kReversing + kFor32 + kApplying + kTwoBlocks,
            "",
            0,
            {{"a.bin", kOriginal}}},
           {"missing target",
            {{"p.pat", kMessagePatch}},
            kApply,
            kReading + kMessage + "\n" + kFor32,
            kNoTarget,
            4},
           {"one byte",
            {{"p.pat", patchHeader("a.bin", 32, "!")}},
            kApply,
            kReading + "!\n" + kFor32,
            kNoTarget,
            4},
       }) {
    checkRow(row);
  }
}

// Two runs share one temporary directory. The 200 old bytes are longer than the 28 of the message,
// and those are longer than the single "x" of the second run, so a file that was overwritten but
// not shortened would show leftovers both times.
TEST(MessageTest, PatchTxtIsReplacedAndKept) {
  Sandbox sandbox;
  sandbox.write("p.pat", kMessagePatch);
  sandbox.write("a.bin", kOriginal);
  sandbox.write("../tmp/PATCH.TXT", std::string(200, 'o'));  // left by an earlier run
  RunResult result = sandbox.run(kApply);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(sandbox.read("../tmp/PATCH.TXT"), kMessage);
  // The first run left "xy" at offset 2, so this patch has to expect that and write "23" back;
  // otherwise it would be refused.
  sandbox.write("p.pat", patchHeader("a.bin", 32, "x") + patchRecord(2, "xy", "23"));
  result = sandbox.run(kApply);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(sandbox.read("../tmp/PATCH.TXT"), "x");
}

/// Waits up to ten seconds for `file` to appear; the viewer runs on its own.
bool appears(const fs::path& file) {
  // The file is looked for before the first pause, so one that is already there costs no waiting.
  for (int i = 0; i < 1000; ++i) {
    if (fs::exists(file)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

/// Puts an executable stand-in for the desktop opener into `dir`; it records
/// its arguments and where its standard streams lead in `record`.
void writeOpener(const Sandbox& sandbox, const std::string& dir, const fs::path& record,
                 int exitStatus, const std::string& before = "") {
  fs::create_directories(sandbox.path(dir));
  // The streams are read before the braces redirect standard output, or fd1 would show the record
  // itself. Inside the substitution $$ is still the script's own process, so its descriptors are
  // the ones listed. The record is written under another name and then moved, so a reader that
  // finds it finds it complete. The text in `before` runs after that move, which lets even a
  // killed opener leave its record.
  const std::string script =
      "#!/bin/sh\n"
      "out='" +
      record.string() +
      "'\n"
      "streams=$(for n in 0 1 2; do echo \"fd$n=$(readlink /proc/$$/fd/$n)\"; done)\n"
      "{\n"
      "  echo \"argc=$#\"\n"
      "  for a in \"$@\"; do echo \"[$a]\"; done\n"
      "  echo \"$streams\"\n"
      "} > \"$out.part\"\n"
      "mv \"$out.part\" \"$out\"\n" +
      before + "exit " + std::to_string(exitStatus) + "\n";
  sandbox.write(dir + "/xdg-open", script);
  // The tool can start the script only once it is executable.
  fs::permissions(sandbox.path(dir + "/xdg-open"), fs::perms::owner_all);
}

// The path must reach the opener as a single argument without a shell in between, and the opener
// must not hold on to the streams of the tool. The cases also settle when the console takes over:
// for an opener that has already failed, not for one that is still running.
TEST(MessageTest, HandedToTheDesktopOpenerAsExactlyThePath) {
  if (underRunner()) GTEST_SKIP() << "the stand-in opener is a POSIX shell script";
  struct Case {
    const char* name;
    int exitStatus;
    std::string before;  ///< what the opener does before it ends
    bool onConsole;
  };
  // An opener that ends at once with a failure ("no method available") has
  // shown nothing: the message goes to the console. One that is still busy
  // may be the viewer itself and is not waited for, whatever it ends with.
  const std::vector<Case> cases = {
      {"opener succeeds", 0, "", false},
      {"opener fails at once", 3, "", true},
      {"opener killed at once", 0, "kill -KILL $$\n", true},
      {"opener still running", 3, "sleep 8\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    // A temporary directory whose name a shell would split and expand.
    const fs::path odd = sandbox.tempDir() / "a b;$(touch pwned)'\"";
    fs::create_directory(odd);
    const fs::path record = sandbox.path("opener.record");
    writeOpener(sandbox, "bin", record, c.exitStatus, c.before);
    sandbox.write("p.pat", kMessagePatch);
    sandbox.write("a.bin", kOriginal);
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
    RunResult result = sandbox.run(kApply, {{"DISPLAY", ":99"},
                                            {"PATH", sandbox.path("bin").string() + ":" + path},
                                            {"TMPDIR", odd.string()}});
    EXPECT_EQ(result.out,
              kReading + (c.onConsole ? kMessage + "\n" : "") + kFor32 + kApplying + kTwoBlocks);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    // The tool may end before the opener has written anything, so the record must be waited for
    // before it is read.
    ASSERT_TRUE(appears(record));
    // A count of one with the whole odd path between the brackets proves that it was neither split
    // nor expanded. Three times /dev/null shows that the opener has none of the caller's streams,
    // so a viewer that stays open cannot keep a pipe of the tool open.
    EXPECT_EQ(sandbox.read("opener.record"), "argc=1\n[" + odd.string() +
                                                 "/PATCH.TXT]\nfd0=/dev/null\nfd1=/dev/null\n"
                                                 "fd2=/dev/null\n");
    EXPECT_EQ(sandbox.read("../tmp/" + odd.filename().string() + "/PATCH.TXT"), kMessage);
    EXPECT_FALSE(sandbox.exists("pwned"));
  }
}

// The opener needs both a desktop session and a program to start. With either one missing the
// message goes to the console, but PATCH.TXT is written all the same.
TEST(MessageTest, FallsBackWhenNoOpenerCanBeStarted) {
  if (underRunner()) GTEST_SKIP() << "the opener environment is that of POSIX desktops";
  Sandbox sandbox;
  const fs::path record = sandbox.path("opener.record");
  writeOpener(sandbox, "bin", record, 0);
  // An existing directory without an opener; as the whole PATH it rules out one installed on the
  // machine.
  fs::create_directory(sandbox.path("empty"));
  sandbox.write("p.pat", kMessagePatch);
  sandbox.write("a.bin", kOriginal);
  const std::string expected = kReading + kMessage + "\n" + kFor32 + kApplying + kTwoBlocks;
  // A desktop session but no opener on PATH, then an opener but no session.
  for (const auto& environment : std::vector<std::map<std::string, std::string>>{
           {{"DISPLAY", ":99"}, {"PATH", sandbox.path("empty").string()}},
           {{"PATH", sandbox.path("bin").string()}},
       }) {
    // The pass before has patched the file, and without a fresh copy the second run would be
    // refused as already patched.
    sandbox.write("a.bin", kOriginal);
    RunResult result = sandbox.run(kApply, environment);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(sandbox.read("../tmp/PATCH.TXT"), kMessage);
  }
  EXPECT_FALSE(fs::exists(record));
}

// The name PATCH.TXT is fixed, so a link may already lie there. The tool must neither write to
// what the link points at nor replace the link, and the patch is still applied.
TEST(MessageTest, NeverWritesThroughASymbolicLink) {
  if (underRunner()) GTEST_SKIP() << "symbolic links of the host are invisible to the runner";
  for (bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "dangling link" : "link to a file");
    Sandbox sandbox;
    sandbox.write("victim.txt", "precious");
    // The two pointees cover two ways to go wrong: writing through the link would overwrite
    // victim.txt, and creating through a dangling link would bring nothing.txt into being.
    const fs::path pointee = sandbox.path(dangling ? "nothing.txt" : "victim.txt");
    const fs::path link = sandbox.tempDir() / "PATCH.TXT";
    fs::create_symlink(pointee, link);
    sandbox.write("p.pat", kMessagePatch);
    sandbox.write("a.bin", kOriginal);
    RunResult result = sandbox.run(kApply);
    EXPECT_EQ(result.out, kReading + kMessage + "\n" + kFor32 + kApplying + kTwoBlocks);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), pointee);
    EXPECT_EQ(sandbox.read("victim.txt"), "precious");
    EXPECT_FALSE(sandbox.exists("nothing.txt"));
  }
}

// A PATCH.TXT locked by another process is left alone, and failing to write it does not stop the
// patch: the message goes to the console and the run ends with status 0.
TEST(MessageTest, FallsBackWhileAnotherProcessHoldsTheFile) {
  if (underRunner()) GTEST_SKIP() << "an advisory lock of the host does not bind the runner";
  Sandbox sandbox;
  const fs::path patchTxt = sandbox.tempDir() / "PATCH.TXT";
  sandbox.write("../tmp/PATCH.TXT", "someone else's text");
  int holder = ::open(patchTxt.c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  // The lock lasts as long as this descriptor stays open, so it is closed only after the run.
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  sandbox.write("p.pat", kMessagePatch);
  sandbox.write("a.bin", kOriginal);
  RunResult result = sandbox.run(kApply, {{"DISPLAY", ":99"}});
  ::close(holder);
  EXPECT_EQ(result.out, kReading + kMessage + "\n" + kFor32 + kApplying + kTwoBlocks);
  EXPECT_EQ(result.status, 0);
  // The old text must survive whole. Emptying the file while opening it, before the lock is asked
  // for, would already fail here.
  EXPECT_EQ(sandbox.read("../tmp/PATCH.TXT"), "someone else's text");
}

// Patches made by the tool itself, applied and undone byte for byte.

/// Creates a patch from `original` to `patched`, applies it, applies it once
/// more, and undoes it, checking the file at every step.
void roundTrip(const std::string& original, const std::string& patched) {
  Sandbox sandbox;
  sandbox.write("orig.bin", original);
  sandbox.write("mod.bin", patched);
  RunResult created =
      sandbox.run({"--original", "orig.bin", "--patched", "mod.bin", "--patch", "rt.pat"});
  // Ends this round trip only; a caller that loops goes on with its next size.
  ASSERT_EQ(created.status, 0) << created.err;

  const std::vector<std::string> apply = {"--patch", "rt.pat"};
  const std::vector<std::string> reverse = {"--patch", "rt.pat", "--reverse"};
  // The created patch names the original file as its target, so the runs below change orig.bin and
  // leave mod.bin alone.
  const std::string forFile =
      "Patch for file orig.bin (" + std::to_string(original.size()) + " bytes)\n";
  RunResult result = sandbox.run(apply);
  EXPECT_EQ(result.status, 0) << result.err;
  // Only the beginning is compared, up to the first block line, because the blocks depend on the
  // contents. Searching backwards from position 0 can match nowhere but at the start.
  EXPECT_EQ(result.out.rfind("Reading patch file: rt.pat\n" + forFile + "Applying patch:\n@ ", 0),
            0u);
  // Compared as a plain truth value so that a failure does not print two files of up to a
  // megabyte.
  EXPECT_TRUE(sandbox.read("orig.bin") == patched);

  // The repeated run must be refused with status 9 and leave the patched bytes alone. The second
  // reversal below checks the same for the original bytes.
  result = sandbox.run(apply);
  EXPECT_EQ(result.status, 9);
  EXPECT_TRUE(sandbox.read("orig.bin") == patched);

  result = sandbox.run(reverse);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(sandbox.read("orig.bin") == original);

  result = sandbox.run(reverse);
  EXPECT_EQ(result.status, 9);
  EXPECT_TRUE(sandbox.read("orig.bin") == original);
}

TEST(RoundTripTest, RandomFiles) {
  // The seed is fixed and this generator's sequence is laid down by the standard, so the files are
  // the same on every run.
  std::mt19937 random(20240601);
  for (size_t size : {1, 2, 17, 4096, 70000, 1 << 20}) {
    SCOPED_TRACE(size);
    std::string original(size, '\0');
    for (char& byte : original) byte = static_cast<char>(random());
    std::string patched = original;
    // Lone bytes, runs, bytes close together and far apart, the first and
    // the last byte.
    patched[0] = static_cast<char>(~patched[0]);
    // In the file of one byte this is the byte just inverted. Both steps together flip it by 0xFF
    // ^ 0x5A = 0xA5, which is not zero, so it still differs at this point.
    patched[size - 1] = static_cast<char>(patched[size - 1] ^ 0x5A);
    // The number of runs grows with the file: 1 for 17 bytes, 41 for 4096, 10486 for a megabyte.
    const size_t changes = size / 100 + 1;
    for (size_t i = 0; i < changes; ++i) {
      size_t at = random() % size;
      size_t run = 1 + random() % 40;
      // Stopping at the end of the file keeps both versions equally long.
      for (size_t j = at; j < size && j < at + run; ++j) {
        // About a third of the bytes in a run are skipped, which leaves short gaps between
        // changes. Adding 1 to 255 modulo 256 cannot give back the value the byte had just before.
        if (random() % 3 != 0) patched[j] = static_cast<char>(patched[j] + 1 + random() % 255);
      }
    }
    roundTrip(original, patched);
  }
}

TEST(RoundTripTest, ARealExecutable) {
  const fs::path program = "/bin/ls";
  if (!fs::exists(program)) GTEST_SKIP() << "no /bin/ls to copy";
  std::ifstream in(program, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being read as the declaration
  // of a function.
  const std::string original((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  // Keeps the edits below apart from one another: even at 4097 bytes they fall at 1365, 2048 and
  // 2053, well before the last 16 bytes.
  ASSERT_GT(original.size(), 4096u);
  std::string patched = original;
  patched[1] = 'X';  // inside the file signature
  // The last two positions have just four unchanged bytes between them, while the first stands
  // alone.
  for (size_t at : {original.size() / 3, original.size() / 2, original.size() / 2 + 5}) {
    patched[at] = static_cast<char>(patched[at] ^ 0xFF);
  }
  // The replacement is exactly 16 bytes long, so the size stays the same and the change reaches
  // the last byte of the file.
  patched.replace(original.size() - 16, 16, "sixteen bytes!!!");
  roundTrip(original, patched);
}

}  // namespace
}  // namespace varnel::e2e
