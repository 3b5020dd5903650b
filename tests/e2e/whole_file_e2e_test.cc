// The whole-file identity of a patch, end to end: a patch made by the tool
// carries the digests of both files, so applying refuses another version of
// the file, finishes a target that an interrupted run left partly patched,
// and `--check` tells all of this without writing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/held_run.h"
#include "support/digest_bytes.h"
#include "support/patch_bytes.h"

namespace varnel::e2e {
namespace {

namespace fs = std::filesystem;
using varnel::testing::patchHeader;
using varnel::testing::patchRecord;
using varnel::testing::withBytes;

// A 64-byte file and its patched form: "ABCD" at 10 and "xyz" at 40.
const std::string kOriginal = testing::patternedBytes(64, 5, 33, 90);
const std::string kPatched = withBytes(kOriginal, {{10, "ABCD"}, {40, "xyz"}});
/// The patched bytes in the first block, the original ones in the second.
const std::string kMixed = withBytes(kOriginal, {{10, "ABCD"}});
/// The first block cut between its sides, as a torn write leaves it.
const std::string kTorn = withBytes(kOriginal, {{10, "AB"}});
/// Another version of the file: one byte differs outside the blocks.
const std::string kOther = withBytes(kOriginal, {{30, "#"}});
const std::string kOtherPatched = withBytes(kPatched, {{30, "#"}});
const std::string kMixedForeign = withBytes(kMixed, {{30, "#"}});
/// A byte of the first block that is neither side's.
const std::string kTornForeign = withBytes(kOriginal, {{10, "A#"}});

/// The same two blocks in a patch of an earlier build: no digest record.
const std::string kPlainPatch = patchHeader("a.bin", 64) +
                                patchRecord(10, kOriginal.substr(10, 4), "ABCD") +
                                patchRecord(40, kOriginal.substr(40, 3), "xyz");

/// The patch the tool itself makes from the two files.
const std::string& madePatch() {
  static const std::string patch = [] {
    Sandbox box;
    box.write("a.bin", kOriginal);
    box.write("b.bin", kPatched);
    const RunResult made = box.run({"--original", "a.bin", "--patched", "b.bin", "--patch", "p"});
    EXPECT_EQ(made.status, 0) << made.err;
    return box.read("p");
  }();
  return patch;
}

const std::string kReading = "Reading patch file: p.pat\n";
const std::string kReversing = "Reversing patch data... DONE\n";
const std::string kFor = "Patch for file a.bin (64 bytes)\n";
const std::string kWritten = "Applying patch:\n@ 0000000A : 4 bytes\n@ 00000028 : 3 bytes\n";
const std::string kFinishing =
    "File is partly patched by an interrupted run; finishing the patch\n";
const std::string kUndoing = "File is partly patched by an interrupted run; undoing the patch\n";
const std::string kAlready = "Error: File is already patched, specify \"--reverse\" to undo\n";
const std::string kNotPatched = "Error: File is not patched, nothing to undo\n";
const std::string kMismatch = "Error: Patch does not apply to this file (data mismatch)\n";

TEST(WholeFileTest, WhatEachTargetBecomesByDirectionWithAndWithoutDigests) {
  struct Case {
    const char* name;
    const std::string& target;
    bool reverse;
    bool digests;
    std::string out;  ///< after the lines every run prints
    std::string err;
    int status;
    const std::string& after;
  };
  const std::string forward = kReading + kFor;
  const std::string backward = kReading + kReversing + kFor;
  for (const Case& c : std::vector<Case>{
           {"original", kOriginal, false, true, kWritten, "", 0, kPatched},
           {"original, undone", kOriginal, true, true, "", kNotPatched, 9, kOriginal},
           {"patched", kPatched, false, true, "", kAlready, 9, kPatched},
           {"patched, undone", kPatched, true, true, kWritten, "", 0, kOriginal},
           {"another version", kOther, false, true, "", kMismatch, 10, kOther},
           {"another version, undone", kOther, true, true, "", kNotPatched, 9, kOther},
           {"another version patched, undone", kOtherPatched, true, true, "", kMismatch, 10,
            kOtherPatched},
           {"mixed between blocks", kMixed, false, true, kFinishing + kWritten, "", 0, kPatched},
           {"mixed between blocks, undone", kMixed, true, true, kUndoing + kWritten, "", 0,
            kOriginal},
           {"torn inside a block", kTorn, false, true, kFinishing + kWritten, "", 0, kPatched},
           {"torn inside a block, undone", kTorn, true, true, kUndoing + kWritten, "", 0,
            kOriginal},
           {"mixed plus a foreign byte", kMixedForeign, false, true, "", kMismatch, 10,
            kMixedForeign},
           {"mixed plus a foreign byte, undone", kMixedForeign, true, true, "", kMismatch, 10,
            kMixedForeign},
           {"a foreign byte inside a block", kTornForeign, false, true, "", kMismatch, 10,
            kTornForeign},
           // A patch without digests is checked by its blocks alone, as before.
           {"no digest: original", kOriginal, false, false, kWritten, "", 0, kPatched},
           {"no digest: patched, undone", kPatched, true, false, kWritten, "", 0, kOriginal},
           {"no digest: another version", kOther, false, false, kWritten, "", 0, kOtherPatched},
           {"no digest: mixed", kMixed, false, false, "", kMismatch, 10, kMixed},
           {"no digest: torn, undone", kTorn, true, false, "", kMismatch, 10, kTorn},
       }) {
    std::vector<std::string> arguments = {"--patch", "p.pat"};
    if (c.reverse) arguments.push_back("--reverse");
    checkRow({c.name,
              {{"p.pat", c.digests ? madePatch() : kPlainPatch}, {"a.bin", c.target}},
              arguments,
              (c.reverse ? backward : forward) + c.out,
              c.err,
              c.status,
              {{"a.bin", c.after}}});
  }
}

TEST(WholeFileTest, TheBlockCheckAloneIsAskedForByName) {
  for (const Row& row : std::vector<Row>{
           {"another version, on the block check alone",
            {{"p.pat", madePatch()}, {"a.bin", kOther}},
            {"--patch", "p.pat", "--no-whole-file-check"},
            kReading + kFor + kWritten,
            "",
            0,
            {{"a.bin", kOtherPatched}}},
           // What the blocks say is still heard.
           {"a foreign byte in a block, on the block check alone",
            {{"p.pat", madePatch()}, {"a.bin", kTornForeign}},
            {"--patch", "p.pat", "--no-whole-file-check"},
            kReading + kFor,
            kMismatch,
            10,
            {{"a.bin", kTornForeign}}},
       }) {
    checkRow(row);
  }
}

/// What `xxh128sum` prints for `bytes` in a file named `name`.
std::string xxh128sum(const std::string& bytes, const std::string& name) {
  Sandbox box;
  box.write(name, bytes);
  const RunResult result = box.runProgram("/usr/bin/xxh128sum", {name}, {}, box.dir());
  EXPECT_EQ(result.status, 0) << result.err;
  return result.out;
}

/// What `xxh128sum` would print for `bytes` in the file a.bin.
std::string digestLine(const std::string& bytes) {
  return toHex(testing::digestOfBytes(bytes)) + "  a.bin\n";
}

/// The lines `--check` prints about the made patch, after "Patch for file".
std::string contentLines() {
  return "Blocks: 2 blocks, 7 bytes\nMessage: none\nOriginal file XXH3-128: " +
         digestLine(kOriginal) + "Patched file XXH3-128: " + digestLine(kPatched);
}

TEST(WholeFileTest, CheckTellsTheStateAndEndsAsTheApplyWouldWritingNothing) {
  const std::string before = kReading + kFor + contentLines();
  const std::string undo = kReading + kReversing + kFor + contentLines();
  struct Case {
    const char* name;
    const std::string& target;
    bool reverse;
    std::string state;
    std::string err;
    int status;
  };
  for (const Case& c : std::vector<Case>{
           {"original", kOriginal, false, "the patch applies to this file", "", 0},
           {"patched", kPatched, false, "the file is already patched", kAlready, 9},
           {"patched, undone", kPatched, true, "the patch can be undone on this file", "", 0},
           {"original, undone", kOriginal, true, "the file is not patched", kNotPatched, 9},
           {"torn", kTorn, false, "partly patched by an interrupted run; applying finishes the job",
            "", 0},
           {"mixed, undone", kMixed, true,
            "partly patched by an interrupted run; undoing finishes the job", "", 0},
           {"another version", kOther, false,
            "another file of the same size: the blocks match, the rest of the file differs",
            kMismatch, 10},
           {"foreign byte", kMixedForeign, false, "the patch does not apply to this file",
            kMismatch, 10},
       }) {
    std::vector<std::string> arguments = {"--check", "p.pat"};
    if (c.reverse) arguments.push_back("--reverse");
    checkRow({c.name,
              {{"p.pat", madePatch()}, {"a.bin", c.target}},
              arguments,
              (c.reverse ? undo : before) + "This file XXH3-128: " + digestLine(c.target) +
                  "State: " + c.state + "\n",
              c.err,
              c.status,
              {{"a.bin", c.target}, {"p.pat", madePatch()}}});
  }
}

TEST(WholeFileTest, CheckOfPatchesWithoutDigestsAndOfTargetsThatDoNotFit) {
  const std::string plainLines = kReading + kFor +
                                 "Blocks: 2 blocks, 7 bytes\nMessage: 5 bytes\n"
                                 "Digests: none (the patch holds no digest of the whole files)\n";
  const std::string withMessage =
      patchHeader("a.bin", 64, "hello") + kPlainPatch.substr(patchHeader("a.bin", 64).size());
  for (const Row& row : std::vector<Row>{
           {"no digest, mixed",
            {{"p.pat", withMessage}, {"a.bin", kMixed}},
            {"--check", "p.pat"},
            plainLines + "State: the patch does not apply to this file\n",
            kMismatch,
            10,
            {{"a.bin", kMixed}}},
           {"no digest, another version",
            {{"p.pat", withMessage}, {"a.bin", kOther}},
            {"--check", "p.pat"},
            plainLines + "State: the patch applies to this file\n",
            "",
            0,
            {{"a.bin", kOther}}},
           {"missing target",
            {{"p.pat", withMessage}},
            {"--check", "p.pat"},
            plainLines,
            "Error: Could not open file to patch\n",
            4},
           {"wrong size",
            {{"p.pat", withMessage}, {"a.bin", kOriginal + "!"}},
            {"--check", "p.pat"},
            plainLines,
            "Error: File does not match size recorded in patch\n",
            6},
           {"not a patch",
            {{"p.pat", "PATCH"}},
            {"--check", "p.pat"},
            kReading,
            "Error: Not a valid patch file\n",
            8},
           {"no name to check",
            {},
            {"--check"},
            "",
            "Error: No name specified for file to check\n",
            1},
       }) {
    checkRow(row);
  }
}

TEST(WholeFileTest, ASelfApplyingExecutableIsCheckedWithoutApplying) {
  if (underRunner()) GTEST_SKIP() << "Linux self-applying executables; see the Windows suite";
  Sandbox box;
  box.write("a.bin", kOriginal);
  box.write("b.bin", kPatched);
  box.write("m.txt", "read me");
  ASSERT_EQ(box.run({"--original", "a.bin", "--patched", "b.bin", "--message", "m.txt", "--patch",
                     "fix", "--executable"})
                .status,
            0);
  const std::string lines =
      kFor + "Blocks: 2 blocks, 7 bytes\nMessage: 7 bytes\nOriginal file XXH3-128: " +
      xxh128sum(kOriginal, "a.bin") + "Patched file XXH3-128: " + xxh128sum(kPatched, "a.bin");
  const RunResult checked = box.run({"--check", "fix"});
  EXPECT_EQ(checked.out, "Reading patch file: fix\n" + lines +
                             "This file XXH3-128: " + xxh128sum(kOriginal, "a.bin") +
                             "State: the patch applies to this file\n");
  EXPECT_EQ(checked.err, "");
  EXPECT_EQ(checked.status, 0);

  // The copy itself, started with --check, checks instead of applying.
  box.write("a.bin", kTorn);
  const RunResult self = box.runProgram(box.path("fix"), {"--check"}, {}, box.dir());
  EXPECT_EQ(self.out,
            "Reading patch file: " + box.path("fix").string() + "\n" + lines +
                "This file XXH3-128: " + xxh128sum(kTorn, "a.bin") +
                "State: partly patched by an interrupted run; applying finishes the job\n");
  EXPECT_EQ(self.err, "");
  EXPECT_EQ(self.status, 0);
  EXPECT_EQ(box.read("a.bin"), kTorn);
  // No message file and no extracted patch is left behind.
  EXPECT_TRUE(box.tempFiles().empty());
}

/// Kills runs of the tool at random moments of their writing pass; after
/// each, a plain run must give the whole patched file and an undo the whole
/// original, whatever the kill left.
void killAtRandomMoments(const std::string& original, const std::string& patched, int rounds) {
  Sandbox box;
  box.write("t.bin", original);
  box.write("new.bin", patched);
  ASSERT_EQ(box.run({"--original", "t.bin", "--patched", "new.bin", "--patch", "p.pat"}).status, 0);
  // How long a whole run takes, to spread the kills over.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(box.run({"--patch", "p.pat"}).status, 0);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(box.run({"--patch", "p.pat", "--reverse"}).status, 0);
  std::mt19937 random(20261222);
  int mixed = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool reverse = round % 2 == 1;
    std::vector<std::string> arguments = {"--patch", "p.pat"};
    if (reverse) arguments.push_back("--reverse");
    // An apply starts from the original, an undo from the patched file.
    box.write("t.bin", reverse ? patched : original);
    const pid_t pid = box.start(arguments);
    // The writing comes last: the kills fall in the later part of a run.
    const long long whole = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
    std::uniform_int_distribution<long long> moment(whole / 3, whole);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string left = box.read("t.bin");
    if (left != original && left != patched) ++mixed;

    const RunResult plain = box.run({"--patch", "p.pat"});
    EXPECT_TRUE(plain.status == 0 || plain.status == 9) << plain.err;
    EXPECT_TRUE(box.read("t.bin") == patched);
    const RunResult undo = box.run({"--patch", "p.pat", "--reverse"});
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_TRUE(box.read("t.bin") == original);
  }
  std::printf("%d of %d kills left a mixed target\n", mixed, rounds);
}

TEST(WholeFileTest, ARunKilledInItsWritingPassIsFinishedEitherWay) {
  if (underRunner()) GTEST_SKIP() << "POSIX signals";
  // Held in its writing pass by output that nobody reads, the run has
  // written some blocks and not others when it is killed.
  for (const bool undoFirst : {false, true}) {
    SCOPED_TRACE(undoFirst ? "undone after the kill" : "applied after the kill");
    Sandbox box;
    writeHeldPatch(box);
    {
      HeldRun run(box, {"--patch", "p.pat"});
      ASSERT_TRUE(run.waitUntilHeld());
      run.send(SIGKILL);
      run.finish();
    }
    const HeldInputs& inputs = heldInputs();
    std::printf("the kill left %s target\n",
                targetHolds(box, inputs.original) || targetHolds(box, inputs.patched) ? "a whole"
                                                                                      : "a mixed");
    std::vector<std::string> first = {"--patch", "p.pat"};
    if (undoFirst) first.push_back("--reverse");
    // Where the kill left a whole file, the first run may find nothing to do.
    const RunResult again = box.run(first);
    EXPECT_TRUE(again.status == 0 || again.status == 9) << again.err;
    EXPECT_TRUE(targetHolds(box, undoFirst ? inputs.original : inputs.patched));
    std::vector<std::string> second = {"--patch", "p.pat"};
    if (!undoFirst) second.push_back("--reverse");
    EXPECT_EQ(box.run(second).status, 0);
    EXPECT_TRUE(targetHolds(box, undoFirst ? inputs.patched : inputs.original));
  }
}

TEST(WholeFileTest, AKilledDenseApplyIsFinishedOrUndoneByTheNextRun) {
  if (underRunner()) GTEST_SKIP() << "POSIX signals";
  const std::string original = testing::patternedBytes(size_t{24} << 20, 7, 1, 253);
  std::string patched = original;
  for (char& c : patched) c = static_cast<char>(c ^ 0x5A);
  killAtRandomMoments(original, patched, 10);
}

TEST(WholeFileTest, AKilledManyBlockApplyIsFinishedOrUndoneByTheNextRun) {
  if (underRunner()) GTEST_SKIP() << "POSIX signals";
  const std::string original = testing::patternedBytes(size_t{8} << 20, 11, 3, 251);
  std::string patched = original;
  for (size_t i = 15; i < patched.size(); i += 16) patched[i] = static_cast<char>(~patched[i]);
  killAtRandomMoments(original, patched, 10);
}

}  // namespace
}  // namespace varnel::e2e
