// Patch sets end to end: two folders made into one set, the set applied,
// undone and checked under the current folder, through the real binary on
// real folders.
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
#include <tuple>
#include <vector>

#include "e2e/create_runs.h"
#include "e2e/harness.h"
#include "support/patch_bytes.h"

namespace varnel::e2e {
namespace {

namespace fs = std::filesystem;

/// Writes every file of `files` into `sandbox`, folders made as needed.
void writeTree(const Sandbox& sandbox, const std::map<std::string, std::string>& files) {
  // Files already in the sandbox under other names stay, so repeated calls build a tree up step by
  // step, and a later call can replace one file of an earlier one.
  for (const auto& [name, contents] : files) {
    // The parent folder has to exist before the file is written. A folder that is already there is
    // no error, so names sharing a folder need no special order.
    fs::create_directories(sandbox.path(name).parent_path());
    sandbox.write(name, contents);
  }
}

/// Everything under `folder` of `sandbox`, by name relative to it.
std::map<std::string, std::string> readTree(const Sandbox& sandbox, const std::string& folder) {
  // The map is sorted by name, so two trees compare equal whatever order the folder walk gives.
  // Empty folders, links and file permissions leave no trace in it, and a comparison says nothing
  // about them.
  std::map<std::string, std::string> files;
  const fs::path root = sandbox.path(folder);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // is_regular_file follows a link to its target, so a link to a file would pass as a file
    // without the second test.
    if (entry.is_regular_file() && !entry.is_symlink()) {
      // generic_string writes the separator as a forward slash on every system, so a nested name
      // matches literals such as "sub/b.bin".
      files[fs::relative(entry.path(), root).generic_string()] = Sandbox::readPath(entry.path());
    }
  }
  return files;
}

const std::vector<std::string> kCreateSet = {"--original", "o",       "--patched",
                                             "p",          "--patch", "s.pat"};

/// The lines of a creation that got as far as comparing the folders.
std::string comparing() {
  // The last part has no line break because the tool completes that line itself: " DONE" after a
  // full comparison, or a bare break before the reason for a refusal. Callers append one or the
  // other, the latter as an empty first entry of lines().
  return lines({"Original folder: o", "Patched folder: p"}) + "Comparing folders...";
}

/// A folder pair and what creating a set of it gives.
struct FolderRow {
  std::string name;
  // Names carry their side as a prefix, "o/" for the original folder and "p/" for the patched one,
  // so one map fills both.
  std::map<std::string, std::string> files;
  // A target is stored in the link as it stands and resolved from the link's own folder, so
  // "o/link" with target "a.bin" leads to "o/a.bin".
  std::vector<std::pair<std::string, std::string>> links;  ///< name, target
  std::string out;
  std::string err;
  // Zero also means that the patch file must exist afterwards, and any other value that it must
  // not.
  int status;
};

// Each row builds a folder pair, makes a set of it and compares both output streams whole. The
// refusals share a pattern: the name at fault goes to the standard output, the general error to
// the error stream, and the status tells the kind of error.
TEST(SetCreateTest, FolderPairs) {
  // "abcdef" against "abXdeY" differs at offsets 2 and 5 only, yet counts as 4 bytes: the two
  // equal bytes between them are taken into one block, offsets 2 to 5. With the one byte of a.bin
  // that makes 5 bytes in 2 blocks. The equal file same.txt is not mentioned at all.
  const std::string nested =
      lines({" DONE", "File a.bin: Found 1 byte in 1 block.",
             "File sub/deep/\xc3\xa9t\xc3\xa9.dat: Found 4 bytes in 1 block.",
             "Found 5 bytes in 2 blocks in 2 files.", "Writing patch file: s.pat", "Completed!"});
  const std::map<std::string, std::string> base = {{"o/a.bin", "hello world"},
                                                   {"p/a.bin", "hellO world"},
                                                   {"o/same.txt", "same"},
                                                   {"p/same.txt", "same"},
                                                   {"o/sub/deep/\xc3\xa9t\xc3\xa9.dat", "abcdef"},
                                                   {"p/sub/deep/\xc3\xa9t\xc3\xa9.dat", "abXdeY"}};
  // insert leaves a key that is already there alone, so an entry of `extra` wins over the same
  // name in `base`. The argument is taken by value because it becomes the result.
  auto with = [&](std::map<std::string, std::string> extra) {
    extra.insert(base.begin(), base.end());
    return extra;
  };
  // In the first row both links hold the target "a.bin" although the files they lead to differ, so
  // links are equal by target and not by the contents behind them. In the two later link rows the
  // targets differ, or one side has a real file, and the pair is refused as not regular. For the
  // Windows name the files differ in contents, so the name would have to be stored in the set.
  for (const FolderRow& row : std::vector<FolderRow>{
           {"nested folders, UTF-8 names, an equal file and an equal link",
            base,
            {{"o/link", "a.bin"}, {"p/link", "a.bin"}},
            comparing() + nested,
            "",
            0},
           {"a size mismatch",
            with({{"o/sub/b.bin", "1234"}, {"p/sub/b.bin", "12345"}}),
            {},
            comparing() + lines({"", "Sizes differ: sub/b.bin"}),
            "Error: Files have different sizes\n",
            6},
           {"a file in the patched folder only",
            with({{"p/sub/new.bin", "x"}}),
            {},
            comparing() + lines({"", "Only in the patched folder: sub/new.bin"}),
            "Error: Could not open original file\n",
            4},
           {"a file in the original folder only",
            with({{"o/old.bin", "x"}}),
            {},
            comparing() + lines({"", "Only in the original folder: old.bin"}),
            "Error: Could not open patched file\n",
            4},
           {"a link that differs",
            base,
            {{"o/link", "a.bin"}, {"p/link", "same.txt"}},
            comparing() + lines({"", "Not a regular file: link"}),
            "Error: Could not open original file\n",
            4},
           {"a link where the other side has a file",
            with({{"o/link", "a.bin"}}),
            {{"p/link", "a.bin"}},
            comparing() + lines({"", "Not a regular file: link"}),
            "Error: Could not open patched file\n",
            4},
           {"a name Windows cannot hold",
            with({{"o/a:b", "1"}, {"p/a:b", "2"}}),
            {},
            comparing() + lines({"",
                                 "Name not fit for every system: a:b (the character : that Windows "
                                 "cannot hold in a name)"}),
            "Error: Can't write to patch file\n",
            5},
           {"no file differs",
            {{"o/same.txt", "same"}, {"p/same.txt", "same"}},
            {},
            comparing() + lines({" DONE"}),
            "Error: Nothing to patch, both files are identical\n",
            7},
       }) {
    SCOPED_TRACE(row.name);
    // Wine shows a symbolic link of the host as the file it leads to.
    if (underRunner() && !row.links.empty()) continue;
    // A fresh sandbox for each row keeps an "s.pat" of an earlier row from satisfying or spoiling
    // the existence check below.
    Sandbox sandbox;
    writeTree(sandbox, row.files);
    // The original folder gets an empty folder that the patched one lacks. No expected output
    // mentions it, so a difference in empty folders must neither be reported nor stop the
    // creation.
    fs::create_directories(sandbox.path("o/empty"));
    // The links come after the files because their parent folders "o" and "p" are made by
    // writeTree.
    for (const auto& [name, target] : row.links) fs::create_symlink(target, sandbox.path(name));
    RunResult result = sandbox.run(kCreateSet);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.status, row.status);
    // A refused creation must leave no patch file behind, not even a partial one.
    EXPECT_EQ(sandbox.exists("s.pat"), row.status == 0);
    if (row.status == 0) {
      // A set starts with these eight characters. substr from position 0 accepts a shorter file
      // too, which then fails the comparison instead of throwing.
      EXPECT_EQ(sandbox.read("s.pat").substr(0, 8), "PATCHSET");
    }
  }
}

/// Three files under the original folder "o" and the patched folder "p",
/// nested and with a UTF-8 name, and the set of them in "s.pat"; the
/// working folder "w" holds a copy of the original folder.
struct ThreeFiles {
  // The paired contents have equal lengths, 11, 10 and 6 bytes, as a set cannot be made from files
  // of different sizes.
  std::map<std::string, std::string> original = {
      {"a.bin", "hello world"}, {"sub/b.bin", "0123456789"}, {"sub/\xc3\xa9.dat", "abcdef"}};
  // The changes are one byte at offset 4 in a.bin, one byte at offset 4 in sub/b.bin, and offsets
  // 2 to 5 as one block in the third file. The expected "@" lines in the tests are built on these
  // positions.
  std::map<std::string, std::string> patched = {
      {"a.bin", "hellO world"}, {"sub/b.bin", "0123x56789"}, {"sub/\xc3\xa9.dat", "abXdeY"}};

  /// Writes both folders, makes the set and fills "w" with `start`.
  void make(const Sandbox& box, const std::map<std::string, std::string>& start) const {
    // The stored names have no folder prefix, so the same maps can be compared directly with what
    // readTree gives for "w".
    for (const auto& [name, bytes] : original) writeTree(box, {{"o/" + name, bytes}});
    for (const auto& [name, bytes] : patched) writeTree(box, {{"p/" + name, bytes}});
    // ASSERT_EQ needs a function that returns void, and on failure it leaves this function, not
    // the calling test.
    ASSERT_EQ(box.run({"--original", "o", "--patched", "p", "--patch", "s.pat"}).status, 0);
    // Made on its own so that "w" exists as a working folder even when `start` is empty.
    fs::create_directories(box.path("w"));
    for (const auto& [name, bytes] : start) writeTree(box, {{"w/" + name, bytes}});
  }
};

/// Runs the binary in the folder "w" of `box` with `arguments`.
RunResult runIn(const Sandbox& box, const std::vector<std::string>& arguments) {
  // The set lies one level above this working folder, which is why the tests name it "../s.pat",
  // while names inside the set are resolved from "w".
  return box.runProgram(binaryPath(), arguments, {}, box.path("w"));
}

// The rows start from different states of the working folder and check that the tool finds out by
// itself which one it has. A row with a refusal expects exactly the files it started with.
TEST(SetApplyTest, TheFolderDecidesAndNothingIsWrittenOnARefusal) {
  const ThreeFiles files;
  std::map<std::string, std::string> otherVersion = files.original;
  // The last byte differs, at offset 9, while the set changes offset 4 only. The refusal therefore
  // cannot come from looking at just the bytes to be replaced.
  otherVersion["sub/b.bin"] = "0123456780";
  std::map<std::string, std::string> otherSize = files.original;
  // One byte is added, giving 11 instead of 10. This is reported as a wrong size, with status 6,
  // and not as another version.
  otherSize["sub/b.bin"] = "01234567890";
  std::map<std::string, std::string> missing = files.original;
  missing.erase("sub/b.bin");
  // The state an interrupted apply can leave: a.bin still original, the other two already patched.
  // The run has to write a.bin alone and accept the rest as done.
  std::map<std::string, std::string> mixed = files.patched;
  mixed["a.bin"] = files.original.at("a.bin");
  const std::string head =
      lines({"Reading patch file: ../s.pat", "Patch for 3 files in the current folder"});
  // In a line such as "@ 00000002 : 4 bytes" the first number is the offset of the block in its
  // file and the second its length. The files come in the order of their names.
  const std::string applied =
      lines({"Applying patch:", "File a.bin (11 bytes)", "@ 00000004 : 1 bytes",
             "File sub/b.bin (10 bytes)", "@ 00000004 : 1 bytes", "File sub/\xc3\xa9.dat (6 bytes)",
             "@ 00000002 : 4 bytes"});
  struct Case {
    std::string name;
    std::map<std::string, std::string> start;
    std::string out;
    std::string err;
    int status;
    // The whole content expected in "w" after the run, the same as `start` for each refusal.
    std::map<std::string, std::string> after;
  };
  // In the refused rows the fault is in sub/b.bin, which comes after a.bin, a file that could be
  // patched. Since a.bin must stay original, all files have to be checked before the first write.
  // No "Applying patch:" line appears in these rows for the same reason.
  for (const Case& row : std::vector<Case>{
           {"every file original", files.original, head + applied, "", 0, files.patched},
           {"every file patched", files.patched, head,
            "Error: File is already patched, specify \"--reverse\" to undo\n", 9, files.patched},
           {"one file another version", otherVersion,
            head + lines({"File sub/b.bin (10 bytes): another version: the patch does not apply "
                          "to this file"}),
            "Error: Patch does not apply to this file (data mismatch)\n", 10, otherVersion},
           {"one file another size", otherSize,
            head + lines({"File sub/b.bin (11 bytes): not the size recorded in the patch"}),
            "Error: File does not match size recorded in patch\n", 6, otherSize},
           {"one file missing", missing,
            head + lines({"File sub/b.bin: missing, or cannot be opened"}),
            "Error: Could not open file to patch\n", 4, missing},
           {"a mix of original and patched files", mixed,
            head + lines({"File is partly patched by an interrupted run; finishing the patch",
                          "Applying patch:", "File a.bin (11 bytes)", "@ 00000004 : 1 bytes"}),
            "", 0, files.patched},
       }) {
    SCOPED_TRACE(row.name);
    Sandbox box;
    files.make(box, row.start);
    const RunResult result = runIn(box, {"--patch", "../s.pat"});
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.status, row.status);
    // The whole tree is compared, so a stray file left in "w" by the tool fails the row just as a
    // wrong byte does.
    EXPECT_EQ(readTree(box, "w"), row.after);
  }
}

// The limit on open files is set by running the tool through prlimit, and the output and the files
// have to be the same however few files can be held open at once.
TEST(SetApplyTest, ASetOfMoreFilesThanCanBeOpenAtOnceIsAppliedAndUndone) {
  if (underRunner()) GTEST_SKIP() << "the limit would bind the runner, not the tool";
  const fs::path prlimit = "/usr/bin/prlimit";
  if (!fs::exists(prlimit)) GTEST_SKIP() << "no " << prlimit << " to set the limit";
  // 80 files, each changed at its last byte; the run holds every file it
  // can from the check to the last write, and opens the rest anew.
  std::map<std::string, std::string> original;
  std::map<std::string, std::string> patched;
  // These three lines open the expected output. The loop below adds two lines for each file, in
  // the order in which the tool reports them.
  std::vector<std::string> applied = {"Reading patch file: ../s.pat",
                                      "Patch for 80 files in the current folder",
                                      "Applying patch:"};
  for (int i = 0; i < 80; ++i) {
    // Starting at 100 gives three digits for all 80 names, f100.bin to f179.bin, so sorting by
    // name equals counting order and the expected lines can be added in the loop as they come.
    std::string name = std::to_string(100 + i);
    name.insert(0, 1, 'f');
    name.append(".bin");
    // A name has 8 characters and the ending adds 2, so each file is 10 bytes long and the only
    // difference, "1" against "2", lies at offset 9.
    original[name] = name + ".1";
    patched[name] = name + ".2";
    applied.push_back("File " + name + " (" + std::to_string(original[name].size()) + " bytes)");
    applied.push_back("@ 00000009 : 1 bytes");
  }
  // The two numbers are the soft and the hard limit. With 70:1000 the soft limit is below the 80
  // files, but a process may raise it itself up to 1000. With two equal numbers there is no room
  // to raise it.
  for (const auto& [limit, row] : std::vector<std::pair<std::string, std::string>>{
           {"--nofile=70:1000", "the soft limit raised for every file"},
           {"--nofile=100:100", "fewer files held than the set has"},
           {"--nofile=64:64", "no file held"},
       }) {
    SCOPED_TRACE(row);
    Sandbox box;
    for (const auto& [name, bytes] : original) writeTree(box, {{"o/" + name, bytes}});
    for (const auto& [name, bytes] : patched) writeTree(box, {{"p/" + name, bytes}});
    // The set is made without a limit, so a failure further down belongs to applying or undoing
    // it.
    ASSERT_EQ(box.run({"--original", "o", "--patched", "p", "--patch", "s.pat"}).status, 0);
    for (const auto& [name, bytes] : original) writeTree(box, {{"w/" + name, bytes}});
    auto runLimited = [&](std::vector<std::string> arguments) {
      // The two dashes end the options of prlimit; without them it would take "--patch" as its
      // own. prlimit replaces itself with the tool, so the status that comes back is the tool's.
      arguments.insert(arguments.begin(), {limit, "--", binaryPath().string()});
      return box.runProgram(prlimit, arguments, {}, box.path("w"));
    };
    const RunResult apply = runLimited({"--patch", "../s.pat"});
    EXPECT_EQ(apply.out, lines(applied));
    EXPECT_EQ(apply.err, "");
    EXPECT_EQ(apply.status, 0);
    EXPECT_EQ(readTree(box, "w"), patched);
    // The undo runs under the same limit. With "--quiet" its output is left unchecked, and the
    // files below are the proof.
    const RunResult undo = runLimited({"--patch", "../s.pat", "--reverse", "--quiet"});
    EXPECT_EQ(undo.err, "");
    EXPECT_EQ(undo.status, 0);
    EXPECT_EQ(readTree(box, "w"), original);
  }
}

// A check reports on each file even when one of them already settles the answer, unlike an apply,
// which names the file at fault.
TEST(SetApplyTest, CheckPrintsEveryFileAndTheFolderState) {
  const ThreeFiles files;
  Sandbox box;
  std::map<std::string, std::string> otherVersion = files.patched;
  // "hellx" is neither the original "hello" nor the patched "hellO", so a.bin fits no side of the
  // set while the other two files are fully patched.
  otherVersion["a.bin"] = "hellx world";
  files.make(box, otherVersion);
  // With "--reverse" the check asks whether the patch can be undone, so patched files are the good
  // case here.
  const RunResult refused = runIn(box, {"--check", "../s.pat", "--reverse"});
  EXPECT_EQ(refused.out,
            lines({"Reading patch file: ../s.pat", "Reversing patch data... DONE",
                   "Patch for 3 files in the current folder", "Message: none",
                   "File a.bin (11 bytes): another version: the patch does not apply to this file",
                   "File sub/b.bin (10 bytes): patched, the patch can be undone",
                   "File sub/\xc3\xa9.dat (6 bytes): patched, the patch can be undone",
                   "State: the patch does not apply to this folder"}));
  // One file that does not fit decides for the whole folder, though the other two could be undone.
  EXPECT_EQ(refused.err, "Error: Patch does not apply to this file (data mismatch)\n");
  EXPECT_EQ(refused.status, 10);

  // Only a.bin is replaced. The other files are still patched, as the check above wrote nothing,
  // so the folder can now be undone.
  writeTree(box, {{"w/a.bin", files.patched.at("a.bin")}});
  const RunResult undo = runIn(box, {"--patch", "../s.pat", "--reverse", "--quiet"});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_EQ(readTree(box, "w"), files.original);
  // The same check on the restored folder finds each file original. Nothing to undo is an error
  // with status 9, the same status as applying a patch twice.
  const RunResult check = runIn(box, {"--check", "../s.pat", "--reverse"});
  EXPECT_EQ(check.out,
            lines({"Reading patch file: ../s.pat", "Reversing patch data... DONE",
                   "Patch for 3 files in the current folder", "Message: none",
                   "File a.bin (11 bytes): not patched", "File sub/b.bin (10 bytes): not patched",
                   "File sub/\xc3\xa9.dat (6 bytes): not patched", "State: no file is patched"}));
  EXPECT_EQ(check.err, "Error: File is not patched, nothing to undo\n");
  EXPECT_EQ(check.status, 9);
}

/// `text` with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
  // again: "a" to "aa" in "ba" gives "baa" and stops. `from` must not be empty, as an empty text
  // is found at every position.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A valid set is damaged in one way at a time. The tool must refuse each result while reading it,
// before it looks at the working folder.
TEST(SetApplyTest, CraftedSetsAreNotValidAndTouchNothing) {
  Sandbox box;
  // The contents are digits only, so replacing letters in the finished set cannot hit them.
  writeTree(box, {{"o/aa", "1111"},
                  {"p/aa", "2222"},
                  {"o/ab", "3333"},
                  {"p/ab", "4444"},
                  {"o/zz/f", "5555"},
                  {"p/zz/f", "6666"}});
  ASSERT_EQ(box.run({"--original", "o", "--patched", "p", "--patch", "s.pat"}).status, 0);
  const std::string set = box.read("s.pat");
  // The sum is 24, the offset in the set where the first entry of the index starts. The case that
  // cuts inside the index keeps 26 bytes, which ends two bytes into that entry.
  const size_t firstEntry = 8 + 8 + 4 + 4;
  // Each replaced name is as long as the one it stands for, two or four characters, so no length
  // or position in the set becomes wrong and the name itself is the only ground for a refusal. The
  // cut at the end of an entry goes eight bytes back from the name "ab", to where its entry
  // begins.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"a duplicate name", replaced(set, "ab", "aa")},
      {"a name equal to another ignoring case", replaced(set, "ab", "AA")},
      {"a name that goes up", replaced(set, "zz/f", "../f")},
      {"an absolute name", replaced(set, "zz/f", "/z/f")},
      {"an empty part", replaced(set, "zz/f", "z//f")},
      {"a name Windows cannot hold", replaced(set, "zz/f", "zz/?")},
      {"bytes after the end", set + "x"},
      {"cut inside the index", set.substr(0, firstEntry + 2)},
      {"cut at the end of an entry", set.substr(0, set.find("ab") - 8)},
      {"cut inside the last entry", set.substr(0, set.size() - 1)},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    box.write("bad.pat", bytes);
    fs::create_directories(box.path("w/zz"));
    // The three files are written anew for each case with their original contents, so a damaged
    // set that was accepted would find files it can change, and one failing case does not disturb
    // the next.
    box.write("w/aa", "1111");
    box.write("w/ab", "3333");
    box.write("w/zz/f", "5555");
    // Applying and checking have to refuse a bad set with the same output and status.
    for (const char* mode : {"--patch", "--check"}) {
      const RunResult result = runIn(box, {mode, "../bad.pat"});
      // Nothing follows the line about reading: the set is refused before the number of files or
      // the folder is announced.
      EXPECT_EQ(result.out, "Reading patch file: ../bad.pat\n");
      EXPECT_EQ(result.err, "Error: Not a valid patch file\n");
      EXPECT_EQ(result.status, 8);
    }
    // The parentheses around the map keep the commas in its braces from being taken as separate
    // arguments of the macro.
    EXPECT_EQ(readTree(box, "w"), (std::map<std::string, std::string>{
                                      {"aa", "1111"}, {"ab", "3333"}, {"zz/f", "5555"}}));
  }
}

/// Kills applies and undoes of three files with dense changes at random
/// moments; after each, a plain run must give the whole patched folder and
/// an undo the whole original one. `copy` runs a self-applying copy of the
/// set instead of the tool with the set.
void killSetRunsAtRandomMoments(bool copy) {
  // Only the names and the make() of ThreeFiles are wanted here. The short contents are cleared
  // and replaced by large ones, so that a run lasts long enough to be hit in the middle.
  ThreeFiles files;
  files.original.clear();
  files.patched.clear();
  for (const char* name : {"a.bin", "sub/b.bin", "sub/\xc3\xa9.dat"}) {
    // Shifting 6 by 20 bits gives 6 MiB for each file, 18 MiB for the set.
    const std::string original = testing::patternedBytes(size_t{6} << 20, 7, name[0], 251);
    std::string patched = original;
    // XOR with a value other than zero changes every byte, so no part of a file is the same in
    // both versions and a half-written file matches neither.
    for (char& c : patched) c = static_cast<char>(c ^ 0x5A);
    files.original[name] = original;
    files.patched[name] = patched;
  }
  Sandbox box;
  files.make(box, files.original);
  // Makes the self-applying copy from the same two folders. make() has already written "s.pat" for
  // the runs of the tool itself.
  ASSERT_EQ(box.run({"--original", "o", "--patched", "p", "--patch", "fix", "--executable"}).status,
            0);
  const fs::path program = copy ? box.path("fix") : binaryPath();
  // A copy carries its set inside, so it gets no "--patch" argument.
  const std::vector<std::string> patch =
      copy ? std::vector<std::string>{} : std::vector<std::string>{"--patch", "../s.pat"};
  // Despite its name this starts nothing; it only puts together the arguments of an apply or an
  // undo.
  auto run = [&](bool reverse) {
    std::vector<std::string> arguments = patch;
    arguments.push_back("--quiet");
    if (reverse) arguments.push_back("--reverse");
    return arguments;
  };
  // One full apply is timed first, and the kills below are spread over that time, so they fit a
  // slow machine as well as a fast one.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(box.runProgram(program, run(false), {}, box.path("w")).status, 0);
  const auto took = std::chrono::steady_clock::now() - start;
  // The undo brings back the original folder and shows that both directions work undisturbed
  // before any run is killed.
  ASSERT_EQ(box.runProgram(program, run(true), {}, box.path("w")).status, 0);
  // A fixed seed for each mode repeats the same sequence of random numbers in each test run. The
  // moments still vary, as they are scaled by the measured time.
  std::mt19937 random(copy ? 20261226 : 20261225);
  // Counts for the report at the end and is not asserted, because whether a kill lands between two
  // writes depends on the machine.
  int mixed = 0;
  const int rounds = 8;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Even rounds kill an apply and odd rounds an undo, four of each.
    const bool reverse = round % 2 == 1;
    // The folder is filled with the state the coming run will change: patched files before an
    // undo, original ones before an apply.
    for (const auto& [name, bytes] : reverse ? files.patched : files.original) {
      writeTree(box, {{"w/" + name, bytes}});
    }
    const std::string folder = box.path("w").string();
    // The callback changes the working folder to "w", where the file names of the set and
    // "../s.pat" are resolved. It is the counterpart of the last argument of runProgram, which is
    // not used here because the process has to be running while this function waits.
    const pid_t pid = box.start(
        run(reverse), -1, {}, [&folder] { (void)!chdir(folder.c_str()); }, copy ? program : "");
    const long long whole = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
    // Both ends belong to the range. If the full apply took 40000 microseconds, the kill comes
    // after 10000 to 40000 of them.
    std::uniform_int_distribution<long long> moment(whole / 4, whole);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    // SIGKILL cannot be caught, so the program gets no chance to tidy up. If it has already ended,
    // its process number stays reserved until waitpid, and the signal cannot reach another
    // process.
    kill(pid, SIGKILL);
    int status = 0;
    // Waits until the process is really gone; before that, the folder could still change while it
    // is read. The status is not looked at, as the run may have been killed or may have finished
    // in time.
    waitpid(pid, &status, 0);
    const auto left = readTree(box, "w");
    // A file that is half written also makes the folder unequal to both maps, so such a state
    // counts as mixed too.
    if (left != files.original && left != files.patched) ++mixed;

    const RunResult plain = box.runProgram(program, run(false), {}, box.path("w"));
    // The plain run finishes the patch with 0, or finds it complete with 9 when the killed apply
    // had already done all its work. It goes forward even after a killed undo.
    EXPECT_TRUE(plain.status == 0 || plain.status == 9) << plain.err;
    // Written as a plain truth test because EXPECT_EQ would print the maps, with megabytes of
    // contents, on a failure.
    EXPECT_TRUE(readTree(box, "w") == files.patched);
    const RunResult undo = box.runProgram(program, run(true), {}, box.path("w"));
    // Only 0 is accepted here, since the run before has left a completely patched folder.
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_TRUE(readTree(box, "w") == files.original);
  }
  std::printf("%d of %d kills left a mixed folder\n", mixed, rounds);
}

TEST(SetApplyTest, AKilledSetApplyIsFinishedEitherWay) {
  if (underRunner()) GTEST_SKIP() << "POSIX signals";
  killSetRunsAtRandomMoments(false);
}

// The same rounds with the self-applying copy, which finds its files in the current folder "w"
// because no folder is given to it.
TEST(SetCopyTest, AKilledCopyIsFinishedEitherWay) {
  if (underRunner()) GTEST_SKIP() << "POSIX signals";
  killSetRunsAtRandomMoments(true);
}

// The steps build on one another in a single sandbox: help and check must leave the files
// original, then the copy applies, refuses a second apply and undoes, and the tool applies the set
// once more.
TEST(SetCopyTest, ACopyPatchesTheCurrentFolderAndUndoesIt) {
  const ThreeFiles files;
  Sandbox box;
  files.make(box, files.original);
  ASSERT_EQ(box.run({"--original", "o", "--patched", "p", "--patch", "fix", "--executable"}).status,
            0);
  // What the copy prints first on a run, in the place where the tool has its line about the patch
  // file. It goes in front of the expected outputs below.
  const std::string self = readingCopy(box.path("fix"));
  auto copy = [&](const std::vector<std::string>& arguments) {
    return box.runProgram(box.path("fix"), arguments, {}, box.path("w"));
  };
  const RunResult help = copy({"--help"});
  // The inner find gives the end of the first line and the outer one the end of the second, so the
  // comparison starts with the third line and leaves the first two unchecked.
  EXPECT_EQ(help.out.substr(help.out.find('\n', help.out.find('\n') + 1) + 1),
            lines({"This self-applying patch patches 3 files in the current folder.", "",
                   "Usage:", "\tfix [--reverse] [--check] [--quiet] [<folder>]", "",
                   "Parameters:", "\t--reverse\tReverses (undoes) the patch.",
                   "\t--check\tChecks the patch and the files, writing nothing.",
                   "\t--quiet\tLeaves out the line of each block during application.",
                   "\t<folder>\tFolder to patch (a folder dropped onto this program).",
                   "\t--help\tDisplay this message.", "",
                   "Without <folder>, the files are looked for in the current folder, then "
                   "beside this program.",
                   ""}));
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(readTree(box, "w"), files.original);

  const RunResult check = copy({"--check"});
  EXPECT_EQ(check.out, self + lines({"Patch for 3 files in the current folder", "Message: none",
                                     "File a.bin (11 bytes): the patch applies",
                                     "File sub/b.bin (10 bytes): the patch applies",
                                     "File sub/\xc3\xa9.dat (6 bytes): the patch applies",
                                     "State: the patch applies to every file"}));
  EXPECT_EQ(check.status, 0);
  // "--quiet" drops the "@" lines of the blocks but keeps the line of each file.
  const RunResult applied = copy({"--quiet"});
  EXPECT_EQ(applied.out, self + lines({"Patch for 3 files in the current folder", "Applying patch:",
                                       "File a.bin (11 bytes)", "File sub/b.bin (10 bytes)",
                                       "File sub/\xc3\xa9.dat (6 bytes)"}));
  EXPECT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(readTree(box, "w"), files.patched);
  // A second apply without "--reverse" is refused with status 9, as the folder is already patched.
  EXPECT_EQ(copy({}).status, 9);
  const RunResult undone = copy({"--reverse", "--quiet"});
  EXPECT_EQ(undone.status, 0) << undone.err;
  EXPECT_EQ(readTree(box, "w"), files.original);
  // The tool reads the set inside the copy as well.
  const RunResult tool = runIn(box, {"--patch", "../fix", "--quiet"});
  EXPECT_EQ(tool.status, 0) << tool.err;
  EXPECT_EQ(readTree(box, "w"), files.patched);
}

// The copy is started from an empty folder, so it cannot find its files in the current one: first
// the folder is given as an argument, then the copy lies in it.
TEST(SetCopyTest, ACopyFindsItsFolderBesideItselfOrDroppedOnIt) {
  const ThreeFiles files;
  Sandbox box;
  files.make(box, files.original);
  ASSERT_EQ(box.run({"--original", "o", "--patched", "p", "--patch", "fix", "--executable"}).status,
            0);
  // Dropped onto the copy, from a folder that holds none of the files.
  fs::create_directories(box.path("elsewhere"));
  // A folder dropped onto a program reaches it as a path argument, which the test passes directly.
  const RunResult dropped = box.runProgram(box.path("fix"), {"--quiet", box.path("w").string()}, {},
                                           box.path("elsewhere"));
  EXPECT_EQ(dropped.status, 0) << dropped.err;
  // The heading names the given folder instead of "the current folder". Only its beginning is
  // looked for, so the way the path is printed stays open.
  EXPECT_NE(dropped.out.find("Patch for 3 files in the folder "), std::string::npos);
  EXPECT_EQ(readTree(box, "w"), files.patched);

  // Beside the copy, started from a folder that holds none of the files.
  fs::copy_file(box.path("fix"), box.path("w/fix"));
  // The add option sets this one bit and keeps the others; without it the call would replace all
  // permissions of the file.
  fs::permissions(box.path("w/fix"), fs::perms::owner_exec, fs::perm_options::add);
  // No folder is given and "elsewhere" holds none of the files, so the copy goes on to look in its
  // own folder, which is "w".
  const RunResult beside =
      box.runProgram(box.path("w/fix"), {"--reverse", "--quiet"}, {}, box.path("elsewhere"));
  EXPECT_EQ(beside.status, 0) << beside.err;
  std::map<std::string, std::string> back = files.original;
  // The copy itself now lies in "w" and shows up in the tree. Comparing it with "fix" also shows
  // that the run has not changed it.
  back["fix"] = box.read("fix");
  EXPECT_EQ(readTree(box, "w"), back);
}

/// Two versions of a folder, "v1" and "v2", and the patched folder "p": the
/// fix changes a.bin in both and sub/b.bin only in v1 (v2 has it already).
struct TwoVersions {
  // Against the patched folder this version differs by one byte in each file: offset 2 of a.bin
  // and offset 7 of sub/b.bin.
  std::map<std::string, std::string> v1 = {{"a.bin", "AAAAAAAA"}, {"sub/b.bin", "bbbbbbbb"}};
  // Here a.bin differs at offsets 2 and 7, which become one block of 6 bytes, while sub/b.bin
  // equals the patched file and needs no change.
  std::map<std::string, std::string> v2 = {{"a.bin", "AAAAAAAZ"}, {"sub/b.bin", "bbbbbbbB"}};
  std::map<std::string, std::string> patched = {{"a.bin", "AAXAAAAA"}, {"sub/b.bin", "bbbbbbbB"}};

  void make(const Sandbox& box) const {
    // Only the folders are written. The set is left to the tests, which need it under different
    // names and in different forms.
    for (const auto& [name, bytes] : v1) writeTree(box, {{"v1/" + name, bytes}});
    for (const auto& [name, bytes] : v2) writeTree(box, {{"v2/" + name, bytes}});
    for (const auto& [name, bytes] : patched) writeTree(box, {{"p/" + name, bytes}});
  }

  /// Fills the working folder "w" with `files`, and only them.
  static void start(const Sandbox& box, const std::map<std::string, std::string>& files) {
    // Clearing the folder first keeps files of an earlier round out of a later comparison. A
    // folder that does not exist yet is no error.
    fs::remove_all(box.path("w"));
    fs::create_directories(box.path("w"));
    for (const auto& [name, bytes] : files) writeTree(box, {{"w/" + name, bytes}});
  }
};

TEST(SetVersionsTest, CreateNamesEachVersionAndRefusesTheSameOneTwice) {
  Sandbox box;
  const TwoVersions versions;
  versions.make(box);
  // The order of the "--original" arguments gives the versions their numbers, and the folder names
  // become their labels.
  const RunResult made =
      box.run({"--original", "v1", "--original", "v2", "--patched", "p", "--patch", "s.pat"});
  // The totals add up all versions: 1 + 1 + 6 = 8 bytes in 3 blocks. Files are counted once by
  // name, hence 2, and the unchanged file adds no block.
  EXPECT_EQ(
      made.out,
      lines({"Original folder: v1", "Original folder: v2", "Patched folder: p",
             "Comparing folders... DONE", "File a.bin (v1): Found 1 byte in 1 block.",
             "File sub/b.bin (v1): Found 1 byte in 1 block.",
             "File a.bin (v2): Found 6 bytes in 1 block.", "File sub/b.bin (v2): unchanged",
             "Found 8 bytes in 3 blocks in 2 files.", "Writing patch file: s.pat", "Completed!"}));
  EXPECT_EQ(made.status, 0) << made.err;

  // The copy has the same contents under another name, so the refusal must come from comparing
  // contents and not names. Without the recursive option the subfolder "sub" would be missing from
  // it.
  fs::copy(box.path("v1"), box.path("v1copy"), fs::copy_options::recursive);
  const RunResult twice = box.run({"--original", "v1", "--original", "v2", "--original", "v1copy",
                                   "--patched", "p", "--patch", "t.pat"});
  // The message names the version given first and then the one that repeats it. A third version
  // between them, "v2", does not hide the match.
  EXPECT_EQ(twice.out, lines({"Original folder: v1", "Original folder: v2",
                              "Original folder: v1copy", "Patched folder: p",
                              "Comparing folders...", "The same version twice: v1 and v1copy"}));
  EXPECT_EQ(twice.err, "Error: Nothing to patch, both files are identical\n");
  EXPECT_EQ(twice.status, 7);
  EXPECT_FALSE(box.exists("t.pat"));
}

// An apply can tell the version from the files, but an undo cannot, so each round tries an undo
// without a version and with an unknown one before the right one.
TEST(SetVersionsTest, EachVersionIsAppliedAndUndoneWhenNamed) {
  Sandbox box;
  const TwoVersions versions;
  versions.make(box);
  ASSERT_EQ(box.run({"--original", "v1", "--original", "v2", "--patched", "p", "--patch", "s.pat"})
                .status,
            0);
  // Both versions are listed on each run, whichever of them the folder holds.
  const std::string listed =
      lines({"Reading patch file: ../s.pat", "Patch for 2 files in the current folder",
             "Version 1: v1", "Version 2: v2"});
  const std::string undoListed =
      lines({"Reading patch file: ../s.pat", "Reversing patch data... DONE",
             "Patch for 2 files in the current folder", "Version 1: v1", "Version 2: v2"});
  // The tuples hold copies of the maps, so `files` can be compared with versions.v1 below to tell
  // the two rounds apart.
  for (const auto& [label, position, files] :
       {std::tuple{"v1", "1", versions.v1}, std::tuple{"v2", "2", versions.v2}}) {
    SCOPED_TRACE(label);
    TwoVersions::start(box, files);
    const RunResult applied = runIn(box, {"--patch", "../s.pat", "--quiet"});
    // For v2 the file sub/b.bin does not appear, because that version already has its patched
    // contents and nothing is written to it.
    EXPECT_EQ(
        applied.out,
        listed +
            lines({std::string("This folder is version ") + position + ": " + label,
                   "Applying patch:"}) +
            (files == versions.v1 ? lines({"File a.bin (8 bytes)", "File sub/b.bin (8 bytes)"})
                                  : lines({"File a.bin (8 bytes)"})));
    EXPECT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(readTree(box, "w"), versions.patched);

    // The patched folder is the same for every version: an undo must be
    // told which to go back to.
    const RunResult unnamed = runIn(box, {"--patch", "../s.pat", "--reverse"});
    EXPECT_EQ(unnamed.out, undoListed);
    EXPECT_EQ(
        unnamed.err,
        "Error: Name the version to go back to with \"--folder-version\", one of those listed\n");
    EXPECT_EQ(unnamed.status, 10);
    EXPECT_EQ(readTree(box, "w"), versions.patched);

    // The set has versions 1 and 2 only, so "3" is neither a position nor a label. It is refused
    // with the same status as no version at all.
    const RunResult unknown =
        runIn(box, {"--patch", "../s.pat", "--reverse", "--folder-version", "3"});
    EXPECT_EQ(unknown.status, 10);
    EXPECT_EQ(readTree(box, "w"), versions.patched);

    // By label once, by position the other time.
    const RunResult undone =
        runIn(box, {"--patch", "../s.pat", "--reverse", "--quiet", "--folder-version",
                    files == versions.v1 ? std::string(label) : std::string(position)});
    EXPECT_EQ(undone.status, 0) << undone.err;
    // The two versions lead to different files, such as a last byte "Z" in a.bin for v2 only, so
    // going back to the wrong one would show here.
    EXPECT_EQ(readTree(box, "w"), files);
  }
}

TEST(SetVersionsTest, AFolderOfNoVersionIsRefusedWithNothingWritten) {
  Sandbox box;
  const TwoVersions versions;
  versions.make(box);
  ASSERT_EQ(box.run({"--original", "v1", "--original", "v2", "--patched", "p", "--patch", "s.pat"})
                .status,
            0);
  // a.bin of v1 beside a sub/b.bin that is neither version's.
  const std::map<std::string, std::string> neither = {{"a.bin", "AAAAAAAA"},
                                                      {"sub/b.bin", "bbbxbbbB"}};
  // a.bin alone would pass for v1, but sub/b.bin has an "x" at offset 3, where no version and not
  // the patched file has one. A version therefore has to match in all its files.
  TwoVersions::start(box, neither);
  for (const char* mode : {"--patch", "--check"}) {
    const RunResult refused = runIn(box, {mode, "../s.pat"});
    // The check prints the same lines plus the message of the patch, which stands between the
    // heading and the list of versions.
    EXPECT_EQ(refused.out,
              lines({"Reading patch file: ../s.pat", "Patch for 2 files in the current folder"}) +
                  (std::string(mode) == "--check" ? lines({"Message: none"}) : "") +
                  lines({"Version 1: v1", "Version 2: v2",
                         "This folder is none of the versions the patch was made for"}));
    EXPECT_EQ(refused.err, "Error: Patch does not apply to this file (data mismatch)\n");
    EXPECT_EQ(refused.status, 10);
    EXPECT_EQ(readTree(box, "w"), neither);
  }
}

/// Two versions of one file, "a-1.0" and "a-1.1", and the patched file "a".
const std::map<std::string, std::string> kFileVersions = {
    {"a-1.0", "AAAAAAAA"}, {"a-1.1", "AAAAAAAZ"}, {"a", "AAXAAAAA"}};

// The name of the patch file must stay the last element, as the test of the self-applying copy
// replaces it through back().
const std::vector<std::string> kCreateFileVersions = {"--original", "a-1.0", "--original", "a-1.1",
                                                      "--patched",  "a",     "--patch",    "s.pat"};

// The versions here are single files beside each other instead of folders. Each refusal names the
// version at fault on the standard output and leaves no patch file.
TEST(FileVersionsTest, CreateNamesEachVersionAndRefusesWhatCannotBeOne) {
  const std::string head =
      lines({"Original file: a-1.0", "Original file: a-1.1", "Patched file: a"}) +
      "Comparing files...";
  struct Case {
    std::string name;
    std::map<std::string, std::string> extra;  ///< files added or replaced
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
    int status;
  };
  // Adds "b" as a third version. The rows decide through `extra` what it holds, or that it does
  // not exist.
  const std::vector<std::string> third = {"--original", "a-1.0", "--original", "a-1.1",
                                          "--original", "b",     "--patched",  "a",
                                          "--patch",    "s.pat"};
  // In the first row the totals count versions instead of files: 1 byte for a-1.0 and 6 for a-1.1
  // make 7 bytes in 2 blocks. A repeated version and one equal to the patched file both end with
  // status 7, but with different reasons printed.
  for (const Case& row : std::vector<Case>{
           {"two versions",
            {},
            kCreateFileVersions,
            lines({"Original file: a-1.0", "Original file: a-1.1", "Patched file: a",
                   "Comparing files... DONE", "File a (a-1.0): Found 1 byte in 1 block.",
                   "File a (a-1.1): Found 6 bytes in 1 block.",
                   "Found 7 bytes in 2 blocks in 2 versions.", "Writing patch file: s.pat",
                   "Completed!"}),
            "",
            0},
           {"the same version twice",
            {{"b", "AAAAAAAA"}},
            third,
            lines({"Original file: a-1.0", "Original file: a-1.1", "Original file: b",
                   "Patched file: a", "Comparing files...", "The same version twice: a-1.0 and b"}),
            "Error: Nothing to patch, both files are identical\n",
            7},
           {"a version that is the patched file",
            {{"b", "AAXAAAAA"}},
            third,
            lines({"Original file: a-1.0", "Original file: a-1.1", "Original file: b",
                   "Patched file: a", "Comparing files...", "No byte differs: b"}),
            "Error: Nothing to patch, both files are identical\n",
            7},
           {"a version of another size",
            {{"a-1.1", "AAAAAAAZZ"}},
            kCreateFileVersions,
            head + lines({"", "Sizes differ: a-1.1"}),
            "Error: Files have different sizes\n",
            6},
           {"a missing version",
            {},
            third,
            lines({"Original file: a-1.0", "Original file: a-1.1", "Original file: b",
                   "Patched file: a", "Comparing files...", "Cannot read: b"}),
            "Error: Could not open original file\n",
            4},
       }) {
    SCOPED_TRACE(row.name);
    Sandbox box;
    writeTree(box, kFileVersions);
    // Written second so that it can replace a file of the common set, as the row with a nine-byte
    // "a-1.1" does.
    writeTree(box, row.extra);
    const RunResult result = box.run(row.arguments);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(box.exists("s.pat"), row.status == 0);
  }
}

TEST(FileVersionsTest, EachVersionIsPatchedAndUndoneWhenNamed) {
  const std::string head =
      lines({"Reading patch file: ../s.pat", "Patch for 1 file in the current folder",
             "Version 1: a-1.0", "Version 2: a-1.1"});
  const std::string undoHead =
      lines({"Reading patch file: ../s.pat", "Reversing patch data... DONE",
             "Patch for 1 file in the current folder", "Version 1: a-1.0", "Version 2: a-1.1"});
  // All undo rows start from these contents, which are the same for both versions and give no hint
  // which one was there before.
  const std::string patched = kFileVersions.at("a");
  struct Case {
    std::string name;
    // The file is named "a" after the patched file, since that is the name the set looks for. The
    // version names serve as labels only.
    std::string start;  ///< what the working folder's "a" holds
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
    int status;
    std::string after;
  };
  // "AAAAAAZZ" differs from version 2 only at offset 6, so a near match is still no version. A
  // file that is already patched is reported as such without any version being named. The last two
  // rows give the version once by label and once by position and must arrive at different files.
  for (const Case& row : std::vector<Case>{
           {"version 1 applied",
            kFileVersions.at("a-1.0"),
            {},
            head + lines({"This file is version 1: a-1.0", "Applying patch:", "File a (8 bytes)",
                          "@ 00000002 : 1 bytes"}),
            "",
            0,
            patched},
           {"version 2 applied",
            kFileVersions.at("a-1.1"),
            {"--quiet"},
            head + lines({"This file is version 2: a-1.1", "Applying patch:", "File a (8 bytes)"}),
            "",
            0,
            patched},
           {"a version not in the patch",
            "AAAAAAZZ",
            {},
            head + lines({"This file is none of the versions the patch was made for"}),
            "Error: Patch does not apply to this file (data mismatch)\n",
            10,
            "AAAAAAZZ"},
           {"already patched",
            patched,
            {},
            head,
            "Error: File is already patched, specify \"--reverse\" to undo\n",
            9,
            patched},
           {"an undo without the version",
            patched,
            {"--reverse"},
            undoHead,
            "Error: Name the version to go back to with \"--folder-version\", one of those "
            "listed\n",
            10,
            patched},
           {"an undo to a version not in the patch",
            patched,
            {"--reverse", "--folder-version", "a-2.0"},
            undoHead,
            "Error: Name the version to go back to with \"--folder-version\", one of those "
            "listed\n",
            10,
            patched},
           {"an undo by label",
            patched,
            {"--reverse", "--quiet", "--folder-version", "a-1.1"},
            undoHead + lines({"Applying patch:", "File a (8 bytes)"}),
            "",
            0,
            kFileVersions.at("a-1.1")},
           {"an undo by position",
            patched,
            {"--reverse", "--quiet", "--folder-version", "1"},
            undoHead + lines({"Applying patch:", "File a (8 bytes)"}),
            "",
            0,
            kFileVersions.at("a-1.0")},
       }) {
    SCOPED_TRACE(row.name);
    Sandbox box;
    writeTree(box, kFileVersions);
    ASSERT_EQ(box.run(kCreateFileVersions).status, 0);
    writeTree(box, {{"w/a", row.start}});
    std::vector<std::string> arguments = {"--patch", "../s.pat"};
    // The arguments of the row follow the common ones, so each row states only what is special to
    // it.
    arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
    const RunResult result = runIn(box, arguments);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.status, row.status);
    // Only "a" may be in the folder afterwards, and a refused row must find it with its starting
    // contents.
    EXPECT_EQ(readTree(box, "w"), (std::map<std::string, std::string>{{"a", row.after}}));
  }
}

// A copy made for a single file can be given that file under any name, and it is found by its path
// instead of by the name in the patch.
TEST(FileVersionsTest, ACopyTakesTheDroppedFileAndIsUndoneWithTheVersionNamed) {
  Sandbox box;
  writeTree(box, kFileVersions);
  std::vector<std::string> create = kCreateFileVersions;
  // Replaces the patch name at the end of the common arguments. This has to come before the next
  // line, which adds another element at the end.
  create.back() = "fix";
  create.push_back("--executable");
  ASSERT_EQ(box.run(create).status, 0);
  const std::string self = readingCopy(box.path("fix"));
  // The file has a name the patch does not know. The heading shows the path that was given, while
  // the line of the application still says "File a".
  writeTree(box, {{"w/game.bin", kFileVersions.at("a-1.1")}});
  fs::create_directories(box.path("elsewhere"));
  auto copy = [&](const std::vector<std::string>& arguments) {
    // The folder "elsewhere" is empty and the copy does not lie in "w", so the given path is the
    // only way to the file.
    return box.runProgram(box.path("fix"), arguments, {}, box.path("elsewhere"));
  };
  const std::string dropped = box.path("w/game.bin").string();
  const RunResult applied = copy({"--quiet", dropped});
  EXPECT_EQ(applied.out,
            self + lines({"Patch for the file " + dropped, "Version 1: a-1.0", "Version 2: a-1.1",
                          "This file is version 2: a-1.1", "Applying patch:", "File a (8 bytes)"}));
  EXPECT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(box.read("w/game.bin"), kFileVersions.at("a"));

  // The version's value is no file, wherever it stands.
  const RunResult undone = copy({"--reverse", "--folder-version", "a-1.0", dropped, "--quiet"});
  EXPECT_EQ(undone.status, 0) << undone.err;
  EXPECT_EQ(box.read("w/game.bin"), kFileVersions.at("a-1.0"));
}

// The folder is patched once, then a series of runs that must change nothing is made on it, and
// the real undo comes last.
TEST(SetCopyTest, ACopyOfSeveralVersionsIsUndoneWithTheVersionNamed) {
  Sandbox box;
  const TwoVersions versions;
  versions.make(box);
  ASSERT_EQ(box.run({"--original", "v1", "--original", "v2", "--patched", "p", "--patch", "fix",
                     "--executable"})
                .status,
            0);
  const std::string self = readingCopy(box.path("fix"));
  auto copy = [&](const std::vector<std::string>& arguments) {
    return box.runProgram(box.path("fix"), arguments, {}, box.path("w"));
  };
  TwoVersions::start(box, versions.v2);
  const RunResult help = copy({"--help"});
  // The first two lines are skipped again. With several versions the help also offers
  // "--folder-version" and lists each label with its number.
  EXPECT_EQ(help.out.substr(help.out.find('\n', help.out.find('\n') + 1) + 1),
            lines({"This self-applying patch patches 2 files in the current folder, in any of 2 "
                   "versions.",
                   "", "Usage:",
                   "\tfix [--reverse] [--check] [--quiet] [--folder-version <v>] [<folder>]", "",
                   "Parameters:", "\t--reverse\tReverses (undoes) the patch.",
                   "\t--check\tChecks the patch and the files, writing nothing.",
                   "\t--quiet\tLeaves out the line of each block during application.",
                   "\t--folder-version <v>\tVersion to go back to (needed to undo): its label or "
                   "its number.",
                   "\t\t1: v1", "\t\t2: v2",
                   "\t<folder>\tFolder to patch (a folder dropped onto this program).",
                   "\t--help\tDisplay this message.", "",
                   "Without <folder>, the files are looked for in the current folder, then "
                   "beside this program.",
                   ""}));
  EXPECT_EQ(help.status, 0);

  // The rows below need a patched folder, so the test stops here if the apply fails.
  ASSERT_EQ(copy({"--quiet"}).status, 0);
  EXPECT_EQ(readTree(box, "w"), versions.patched);
  // In an undo the line about reversing comes directly after the copy's own first output. The list
  // of versions is kept apart because a check puts its message line in between.
  const std::string undoHead =
      self + lines({"Reversing patch data... DONE", "Patch for 2 files in the current folder"});
  const std::string listed = lines({"Version 1: v1", "Version 2: v2"});
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
    int status;
  };
  // No row changes the files, so all of them share one sandbox. The missing value is found before
  // anything is read, hence the empty output and status 1. In the check for v2 the file sub/b.bin
  // is reported as unchanged and does not stand in the way of the undo.
  for (const Case& row : std::vector<Case>{
           {"no version named",
            {"--reverse"},
            undoHead + listed,
            "Error: Name the version to go back to with \"--folder-version\", one of those "
            "listed\n",
            10},
           {"a version not in the set",
            {"--reverse", "--folder-version", "v3"},
            undoHead + listed,
            "Error: Name the version to go back to with \"--folder-version\", one of those "
            "listed\n",
            10},
           {"no value", {"--reverse", "--folder-version"}, "", "Error: No version specified\n", 1},
           {"a check of the undo",
            {"--check", "--reverse", "--folder-version", "v2"},
            undoHead + lines({"Message: none", "Version 1: v1", "Version 2: v2",
                              "File a.bin (8 bytes): patched, the patch can be undone",
                              "File sub/b.bin (8 bytes): unchanged by this version",
                              "State: the patch can be undone on every file"}),
            "",
            0},
       }) {
    SCOPED_TRACE(row.name);
    const RunResult result = copy(row.arguments);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(readTree(box, "w"), versions.patched);
  }
  // This is the one run after the rows that writes. Only a.bin is listed, since v2 and the patched
  // folder have the same sub/b.bin.
  const RunResult undone = copy({"--reverse", "--quiet", "--folder-version", "v2"});
  EXPECT_EQ(undone.out, undoHead + listed + lines({"Applying patch:", "File a.bin (8 bytes)"}));
  EXPECT_EQ(undone.status, 0) << undone.err;
  EXPECT_EQ(readTree(box, "w"), versions.v2);
}

}  // namespace
}  // namespace varnel::e2e
