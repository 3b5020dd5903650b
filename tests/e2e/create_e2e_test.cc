// Patch creation end to end: the progress lines, the patch file byte for
// byte, every failure and the files it must leave alone, through the real
// binary on real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "e2e/harness.h"
#include "support/digest_bytes.h"
#include "support/patch_bytes.h"
#include "support/reference_blocks.h"

namespace varnel::e2e {
namespace {
using varnel::testing::digestOfFile;
using varnel::testing::digestRecord;
using varnel::testing::digestRecordFor;
using varnel::testing::le32;
using varnel::testing::patchHeader;
using varnel::testing::patchRecord;

namespace fs = std::filesystem;

/// Lines 1 and 2, which every run of the create mode prints first.
std::string named(const std::string& original = "a.bin", const std::string& patched = "b.bin") {
  // The defaults are the names in kCreate, so a test passes names only when its command line
  // differs. Rows with missing inputs expect these lines too, so printing them must not depend on
  // the files being there.
  return lines({"Original file: " + original, "Patched file: " + patched});
}

/// The output of a successful run up to and including the summary line.
std::string compared(const std::string& summary, const std::string& original = "a.bin") {
  // The patched name stays "b.bin", so this fits only runs that compare against that file. A run
  // that fails on its message file stops right after this text.
  return named(original) + lines({"Comparing files... DONE", summary});
}

/// The output of a successful run writing p.pat.
std::string completed(const std::string& summary, const std::string& original = "a.bin") {
  // A failed write prints the "Writing patch file" line but not "Completed!", so rows for such
  // failures add that line to compared() themselves.
  return compared(summary, original) + lines({"Writing patch file: p.pat", "Completed!"});
}

const std::vector<std::string> kCreate = {"--original", "a.bin",   "--patched",
                                          "b.bin",      "--patch", "p.pat"};

std::vector<std::string> createWith(std::vector<std::string> extra) {
  // Extends a copy, leaving kCreate as it is for the other tests. Each option in kCreate already
  // has its value, so the first extra string is read as an option.
  std::vector<std::string> arguments = kCreate;
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return arguments;
}

const std::string kOriginal = "ABCDEFGHIJKLMNOP";
// Differs from kOriginal at offsets 5 and 15. The nine equal bytes between them are enough to end
// a block, so every test using this pair expects 2 bytes in 2 blocks.
const std::string kExample3 = "ABCDE0GHIJKLMNO1";

// A block ends only when eight equal bytes follow its last change. With changes at 2, 3 and 11,
// the equal bytes 4 to 10 are seven, so one block runs from 2 to 11 and counts 10 bytes, the equal
// ones included. Moving the last change to 12 makes the gap eight bytes, which leaves a block of
// two bytes and one of one byte, 3 in all.
TEST(CreateTest, WritesTheWorkedExamplesByteForByte) {
  // Each expected file is the header, the digest record and then the blocks in rising offset
  // order. The strings with a zero byte need their length spelled out, as they would otherwise end
  // at it, and "\xFF" is kept apart from "abc" because a hex escape would take those letters as
  // further digits. In that row all six leading bytes differ, so they form one block and the
  // shared "abc" stays out of it.
  for (const Row& row : std::vector<Row>{
           {"two changes 7 apart share a block",
            {{"a.bin", kOriginal}, {"b.bin", "ABxyEFGHIJKzMNOP"}},
            kCreate,
            completed("Found 10 bytes in 1 block."),
            "",
            0,
            {{"p.pat", patchHeader("a.bin", 16) + digestRecord(kOriginal, "ABxyEFGHIJKzMNOP") +
                           patchRecord(2, "CDEFGHIJKL", "xyEFGHIJKz")}}},
           {"two changes 8 apart make two blocks",
            {{"a.bin", kOriginal}, {"b.bin", "ABxyEFGHIJKLzNOP"}},
            kCreate,
            completed("Found 3 bytes in 2 blocks."),
            "",
            0,
            {{"p.pat", patchHeader("a.bin", 16) + digestRecord(kOriginal, "ABxyEFGHIJKLzNOP") +
                           patchRecord(2, "CD", "xy") + patchRecord(12, "M", "z")}}},
           {"a change in the last byte",
            {{"a.bin", kOriginal}, {"b.bin", kExample3}},
            kCreate,
            completed("Found 2 bytes in 2 blocks."),
            "",
            0,
            {{"p.pat", patchHeader("a.bin", 16) + digestRecord(kOriginal, kExample3) +
                           patchRecord(5, "F", "0") + patchRecord(15, "P", "1")}}},
           {"only the first byte, singular words, patch file replaced",
            {{"a.bin", kOriginal}, {"b.bin", "xBCDEFGHIJKLMNOP"}, {"p.pat", "an older patch file"}},
            kCreate,
            completed("Found 1 byte in 1 block."),
            "",
            0,
            {{"p.pat", patchHeader("a.bin", 16) + digestRecord(kOriginal, "xBCDEFGHIJKLMNOP") +
                           patchRecord(0, "A", "x")}}},
           {"whitespace and extreme byte values compare like any other",
            {{"a.bin", std::string("\x00\t\n\r \xFF"
                                   "abc",
                                   9)},
             {"b.bin", std::string("\xFF \r\n\t\x00"
                                   "abc",
                                   9)}},
            kCreate,
            completed("Found 6 bytes in 1 block."),
            "",
            0,
            {{"p.pat", patchHeader("a.bin", 9) +
                           digestRecord(std::string("\x00\t\n\r \xFF"
                                                    "abc",
                                                    9),
                                        std::string("\xFF \r\n\t\x00"
                                                    "abc",
                                                    9)) +
                           patchRecord(0, std::string("\x00\t\n\r \xFF", 6),
                                       std::string("\xFF \r\n\t\x00", 6))}}},
           {"the original name is stored as given",
            {{"a.bin", kOriginal}, {"b.bin", kExample3}},
            {"--original", "./a.bin", "--patched", "b.bin", "--patch", "p.pat"},
            completed("Found 2 bytes in 2 blocks.", "./a.bin"),
            "",
            0,
            {{"p.pat", patchHeader("./a.bin", 16) + digestRecord(kOriginal, kExample3) +
                           patchRecord(5, "F", "0") + patchRecord(15, "P", "1")}}},
       }) {
    checkRow(row);
  }
}

/// The blocks of a patch file read by the format's rules alone: every record
/// after the header, trimmed of its common tail.
std::vector<testing::ReferenceBlock> plainlyRead(const std::string& patch) {
  // Numbers are four bytes with the lowest first, so the loop starts at the highest: the bytes 10
  // 00 00 00 in hex give 16.
  auto number = [&](size_t at) {
    uint32_t value = 0;
    // Without the cast, a byte of 0x80 or more could be a negative char, and its sign bits would
    // overwrite the bytes already gathered.
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(patch[at + i]);
    return value;
  };
  // Steps over six leading bytes and the original's name with its length, then the file size, then
  // the message with its length. For "a.bin" and a message of 65536 bytes, `at` goes to 15, 19 and
  // 65559, where the first record begins.
  size_t at = 6 + 4 + number(6);
  at += 4;
  at += 4 + number(at);
  std::vector<testing::ReferenceBlock> blocks;
  // Fewer than eight bytes cannot hold a record's offset and length, so the loop leaves such a
  // rest unread and the size check below reports it.
  while (at + 8 <= patch.size()) {
    const uint32_t length = number(at + 4);
    testing::ReferenceBlock block{number(at), patch.substr(at + 8, length),
                                  patch.substr(at + 8 + length, length)};
    testing::trimReferenceTail(block);
    blocks.push_back(block);
    // Both halves of a record have the same length. Widening before doubling keeps a large length
    // from wrapping around in 32 bits.
    at += 8 + 2 * size_t{length};
  }
  // EXPECT_EQ and not ASSERT_EQ, because an ASSERT may only be used in a function that returns
  // void.
  EXPECT_EQ(at, patch.size());
  return blocks;
}

// The original doubles as the message, which puts 65536 bytes between the name and the first
// record. A reader that did not step over the message by its length would take these for records.
TEST(CreateTest, AnyReaderOfTheFormatSeesOneEmptyBlockBeforeTheBlocks) {
  const std::string original = testing::patternedBytes(65536, 7, 3, 251);
  std::string patched = original;
  // Covers the first and the last byte. The changes at 1000 and 1003 have only two equal bytes
  // between them and join into one block of four, so the five changes give four blocks.
  for (size_t at : {size_t{0}, size_t{1000}, size_t{1003}, size_t{40000}, size_t{65535}}) {
    patched[at] = static_cast<char>(patched[at] ^ 0x5A);
  }
  Sandbox sandbox;
  sandbox.write("a.bin", original);
  sandbox.write("b.bin", patched);
  ASSERT_EQ(sandbox
                .run({"--original", "a.bin", "--patched", "b.bin", "--patch", "p.pat", "--message",
                      "a.bin"})
                .status,
            0);
  // The digest record comes first, at offset 0. Trimming the common tail of its two halves leaves
  // nothing, so a plain reader sees a block that changes no byte.
  std::vector<testing::ReferenceBlock> expected = {{0, "", ""}};
  for (const testing::ReferenceBlock& block : testing::referenceScan(original, patched, 8).blocks) {
    expected.push_back(block);
  }
  EXPECT_EQ(plainlyRead(sandbox.read("p.pat")), expected);
}

/// The patch the block rules give for the pair, as a.bin and b.bin.
std::string referencePatch(const std::string& original, const std::string& patched) {
  // The header holds the size in 32 bits, so this helper suits only files below 4 GiB. It is built
  // from referenceScan and not from the binary's output, which keeps the expectation independent
  // of the code under test.
  std::string patch = patchHeader("a.bin", static_cast<uint32_t>(original.size())) +
                      digestRecord(original, patched);
  for (const testing::ReferenceBlock& block : testing::referenceScan(original, patched, 8).blocks) {
    patch += patchRecord(static_cast<uint32_t>(block.offset), block.original, block.patched);
  }
  return patch;
}

/// `original` with the byte at every position where `changed` holds flipped.
template <typename Changed>
std::string changedWhere(const std::string& original, Changed changed) {
  std::string patched = original;
  for (size_t i = 0; i < patched.size(); ++i) {
    // XOR with a value other than zero changes any byte, so every chosen position really differs,
    // whatever the original holds there.
    if (changed(i)) patched[i] = static_cast<char>(patched[i] ^ 0x5A);
  }
  return patched;
}

TEST(CreateTest, FilesCrowdedWithChangesGiveThePatchOfTheBlockRules) {
  // Changes this close together spread the comparison over several threads;
  // the patch must still be the one of the rules, whatever stretch of the
  // files each thread compared. Blocks one byte long, blocks that a run of
  // seven equal bytes cannot end, and one long block across a MiB boundary.
  const size_t size = (6 << 20) + 123;
  // The 123 bytes beyond 6 MiB leave a last stretch that is not a whole MiB.
  const std::string original = testing::patternedBytes(size, 7, 3, 251);
  const std::string patched = changedWhere(original, [](size_t i) {
    // 75000 changed bytes in a row, lying across the 3 MiB mark. A thread that starts inside the
    // run cannot tell from its own stretch where the block began.
    if (i >= (3 << 20) - 5000 && i < (3 << 20) + 70000) return true;
    // Changes 8 apart have seven equal bytes between them, one too few to end a block, so this
    // whole MiB is bridged into a single block.
    if (i >= (4 << 20) && i < (5 << 20)) return i % 8 == 0;
    // Changes 10 apart have nine equal bytes between them, so each one is a block of a single
    // byte.
    return i % 10 == 0;
  });
  const testing::ReferenceScan scan = testing::referenceScan(original, patched, 8);
  Sandbox sandbox;
  sandbox.write("a.bin", original);
  sandbox.write("b.bin", patched);
  const RunResult result = sandbox.run(kCreate);
  EXPECT_EQ(result.out, completed("Found " + std::to_string(scan.byteTotal) + " bytes in " +
                                  std::to_string(scan.blockCount) + " blocks."));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  // Compared inside EXPECT_TRUE so that a failure does not print two patches of several MiB.
  EXPECT_TRUE(sandbox.read("p.pat") == referencePatch(original, patched));
}

// The patch file must not be opened for writing until the inputs have been opened, their sizes
// matched and a difference found. Rows that start with an older p.pat check that it survives, and
// the others that none is created. The output shows how far a run got: unequal sizes stop it
// before the "Comparing files" line, identical contents after it.
TEST(CreateTest, FailuresLeaveAnExistingPatchFileAlone) {
  const std::string old = "an older patch file";
  const std::string identical = "Error: Nothing to patch, both files are identical\n";
  const std::string sizes = "Error: Files have different sizes\n";
  // Two empty files have equal sizes and so count as identical, not as an error of size. With both
  // inputs missing, the original is the one reported. The last row fails only when the patch file
  // is opened, and the missing directory must not be made for it.
  for (const Row& row : std::vector<Row>{
           {"identical files",
            {{"a.bin", kOriginal}, {"b.bin", kOriginal}, {"p.pat", old}},
            kCreate,
            named() + lines({"Comparing files... DONE"}),
            identical,
            7,
            {{"p.pat", old}}},
           {"two empty files",
            {{"a.bin", ""}, {"b.bin", ""}},
            kCreate,
            named() + lines({"Comparing files... DONE"}),
            identical,
            7,
            {},
            {"p.pat"}},
           {"the same file twice",
            {{"a.bin", kOriginal}},
            {"--original", "a.bin", "--patched", "a.bin", "--patch", "p.pat"},
            named("a.bin", "a.bin") + lines({"Comparing files... DONE"}),
            identical,
            7,
            {},
            {"p.pat"}},
           {"different sizes",
            {{"a.bin", kOriginal}, {"b.bin", kOriginal + "Q"}, {"p.pat", old}},
            kCreate,
            named(),
            sizes,
            6,
            {{"p.pat", old}}},
           {"an empty and a full file",
            {{"a.bin", ""}, {"b.bin", kOriginal}},
            kCreate,
            named(),
            sizes,
            6,
            {},
            {"p.pat"}},
           {"both files missing",
            {{"p.pat", old}},
            kCreate,
            named(),
            "Error: Could not open original file\n",
            4,
            {{"p.pat", old}}},
           {"original missing",
            {{"b.bin", kOriginal}},
            kCreate,
            named(),
            "Error: Could not open original file\n",
            4,
            {},
            {"p.pat"}},
           {"patched missing",
            {{"a.bin", kOriginal}, {"p.pat", old}},
            kCreate,
            named(),
            "Error: Could not open patched file\n",
            4,
            {{"p.pat", old}}},
           {"a directory as original",
            {{"b.bin", kOriginal}},
            {"--original", ".", "--patched", "b.bin", "--patch", "p.pat"},
            named(".", "b.bin"),
            "Error: Could not open original file\n",
            4,
            {},
            {"p.pat"}},
           {"a directory as patched",
            {{"a.bin", kOriginal}},
            {"--original", "a.bin", "--patched", ".", "--patch", "p.pat"},
            named("a.bin", "."),
            "Error: Could not open patched file\n",
            4,
            {},
            {"p.pat"}},
           {"a patch name in a missing directory",
            {{"a.bin", kOriginal}, {"b.bin", kExample3}},
            {"--original", "a.bin", "--patched", "b.bin", "--patch", "missing/p.pat"},
            compared("Found 2 bytes in 2 blocks.") + lines({"Writing patch file: missing/p.pat"}),
            "Error: Can't write to patch file\n",
            5,
            {},
            {"missing"}},
       }) {
    checkRow(row);
  }
}

TEST(CreateTest, TheMessageIsStoredByteForByte) {
  const std::string old = "an older patch file";
  // The length is given because the text holds zero bytes; without it the string would end after
  // the ten bytes of its first line.
  const std::string binary("line one\r\n\x00\x01\xFF\x00 end", 17);
  const std::string blocks =
      digestRecord(kOriginal, kExample3) + patchRecord(5, "F", "0") + patchRecord(15, "P", "1");
  const std::string found = "Found 2 bytes in 2 blocks.";
  // An empty message file gives the same patch as no message at all. The message is read after the
  // comparison but before the patch file is touched, so when it cannot be opened the summary has
  // been printed, the "Writing patch file" line has not, and an older p.pat keeps its contents.
  for (const Row& row : std::vector<Row>{
           {"binary message with zero bytes",
            {{"a.bin", kOriginal}, {"b.bin", kExample3}, {"m.txt", binary}},
            createWith({"--message", "m.txt"}),
            completed(found),
            "",
            0,
            {{"p.pat", patchHeader("a.bin", 16, binary) + blocks}}},
           {"empty message file",
            {{"a.bin", kOriginal}, {"b.bin", kExample3}, {"m.txt", ""}},
            createWith({"--message", "m.txt"}),
            completed(found),
            "",
            0,
            {{"p.pat", patchHeader("a.bin", 16) + blocks}}},
           {"missing message file",
            {{"a.bin", kOriginal}, {"b.bin", kExample3}, {"p.pat", old}},
            createWith({"--message", "m.txt"}),
            compared(found),
            "Error: Could not open message file\n",
            4,
            {{"p.pat", old}}},
           {"a directory as message file",
            {{"a.bin", kOriginal}, {"b.bin", kExample3}},
            createWith({"--message", "."}),
            compared(found),
            "Error: Could not open message file\n",
            4,
            {},
            {"p.pat"}},
       }) {
    checkRow(row);
  }
}

// /dev/full can be opened, but every write to it fails for lack of space. The failure therefore
// shows up only while writing, and must end in the same text and status as a patch file that
// cannot be opened.
TEST(CreateTest, AFullDeviceIsAFailedWrite) {
  if (underRunner()) GTEST_SKIP() << "/dev/full is a Linux device";
  checkRow({"patch to /dev/full",
            {{"a.bin", kOriginal}, {"b.bin", kExample3}},
            {"--original", "a.bin", "--patched", "b.bin", "--patch", "/dev/full"},
            compared("Found 2 bytes in 2 blocks.") + lines({"Writing patch file: /dev/full"}),
            "Error: Can't write to patch file\n",
            5});
}

// A plain open of a named pipe for reading waits until something opens it for writing, and nothing
// does here. The run has to refuse the pipe instead of waiting, with the same errors as for a
// missing file.
TEST(CreateTest, AFifoCannotBeOpened) {
  if (underRunner()) GTEST_SKIP() << "named pipes are made with mkfifo on POSIX only";
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
  };
  for (const Case& c : std::vector<Case>{
           {{"--original", "fifo", "--patched", "b.bin", "--patch", "p.pat"},
            named("fifo", "b.bin"),
            "Error: Could not open original file\n"},
           {{"--original", "a.bin", "--patched", "fifo", "--patch", "p.pat"},
            named("a.bin", "fifo"),
            "Error: Could not open patched file\n"},
           {createWith({"--message", "fifo"}), compared("Found 2 bytes in 2 blocks."),
            "Error: Could not open message file\n"},
       }) {
    // A new sandbox for each case, with both regular inputs in place, so the pipe is the only
    // thing that can make the run fail.
    Sandbox sandbox;
    sandbox.write("a.bin", kOriginal);
    sandbox.write("b.bin", kExample3);
    ASSERT_EQ(mkfifo(sandbox.path("fifo").c_str(), 0600), 0);
    RunResult result = sandbox.run(c.arguments);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, 4);
    EXPECT_FALSE(sandbox.exists("p.pat"));
  }
}

/// A sparse file of `size` zero bytes with `bytes` written at `offset`.
void writeSparse(const fs::path& file, uint64_t size, uint64_t offset = 0,
                 const std::string& bytes = "") {
  { std::ofstream create(file, std::ios::binary); }
  // Growing the file fills it with zero bytes that a file system with sparse files need not store,
  // so the tests can have files of 4 GiB without writing that much.
  fs::resize_file(file, size);
  if (bytes.empty()) return;
  // Opened for reading as well as writing, because writing alone would cut the file back to
  // nothing and lose the size just set.
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The original is one byte longer than a 32-bit size can express. The run must still answer with
// the error for unequal sizes, and with no "Comparing files" line before it.
TEST(CreateTest, TheSizesOf4GiBFilesAreComparedFirst) {
  const uint64_t size = uint64_t{1} << 32;
  Sandbox sandbox;
  writeSparse(sandbox.path("a.bin"), size);
  writeSparse(sandbox.path("small.bin"), 1);
  RunResult sizes = sandbox.run({"--original", "a.bin", "--patched", "small.bin", "--patch", "p"});
  EXPECT_EQ(sizes.out, named("a.bin", "small.bin"));
  EXPECT_EQ(sizes.err, "Error: Files have different sizes\n");
  EXPECT_EQ(sizes.status, 6);
  EXPECT_FALSE(sandbox.exists("p.pat"));
  // "p" is the name this run was given; the usual p.pat is checked as well.
  EXPECT_FALSE(sandbox.exists("p"));
}

TEST(CreateTest, FilesOf4GiBLessOneByteWorkFully) {
  // Offsets above 2^31 and a block across that boundary; the last byte of
  // the largest possible file is the last block.
  const uint64_t size = (uint64_t{1} << 32) - 1;
  Sandbox sandbox;
  writeSparse(sandbox.path("a.bin"), size);
  // The five bytes lie at 0x7FFFFFFE to 0x80000002, on both sides of 2^31. Only the first and the
  // last differ from the zeros of a.bin, and the three equal bytes between them do not end the
  // block, so it counts 5.
  writeSparse(sandbox.path("b.bin"), size, 0x7FFFFFFE, std::string("x\0\0\0y", 5));
  {
    std::fstream out(sandbox.path("b.bin"), std::ios::binary | std::ios::in | std::ios::out);
    // The last byte is at 0xFFFFFFFE, the highest offset such a file has. This block of one byte
    // brings the total to 6 bytes in 2 blocks.
    out.seekp(static_cast<std::streamoff>(size - 1));
    out.put('z');
  }
  RunResult result = sandbox.run(kCreate);
  EXPECT_EQ(result.out, completed("Found 6 bytes in 2 blocks."));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  // The digests are taken from the files on disk, since passing the contents to digestRecord would
  // mean holding two strings of nearly 4 GiB. The size in the header is 0xFFFFFFFF, the largest
  // its four bytes can hold.
  EXPECT_EQ(sandbox.read("p.pat"),
            patchHeader("a.bin", 0xFFFFFFFF) +
                digestRecordFor(digestOfFile(sandbox.path("a.bin")),
                                digestOfFile(sandbox.path("b.bin"))) +
                patchRecord(0x7FFFFFFE, std::string(5, '\0'), std::string("x\0\0\0y", 5)) +
                patchRecord(0xFFFFFFFE, std::string(1, '\0'), "z"));
}

}  // namespace
}  // namespace varnel::e2e
