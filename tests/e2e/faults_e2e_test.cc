// Real faults end to end: full disks, read-only mounts, inputs that deliver
// fewer bytes than they report, and files the user may not read or write.
// Every row shows the error line that its fault gives and what stays on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/create_runs.h"
#include "e2e/harness.h"
#include "e2e/mounts.h"
#include "e2e/two_block_patch.h"
#include "e2e/unprivileged.h"
#include "support/digest_bytes.h"
#include "support/patch_bytes.h"

namespace varnel::e2e {
namespace {
using varnel::testing::le32;
using varnel::testing::patchHeader;
using varnel::testing::patchRecord;
namespace fs = std::filesystem;

const std::string kMessage = "Read me first.\n";
const std::string kMessagePatch = patchHeader("a.bin", 32, kMessage) + kRecords;

/// The first line of a self-applying copy, with its name left out.
const std::string kReadingCopy = "Reading patch file: $COPY\n";
const std::string kApplied = kApplying + kTwoBlocks;

const std::string kCantWriteTarget = "Error: Could not write to file to patch\n";

const char* const kNoMount = "mounting a file system is refused here (it needs root)";

/// Writes `bytes` as the executable file `name` of the sandbox.
void writeExecutable(const Sandbox& sandbox, const std::string& name, const std::string& bytes) {
  sandbox.write(name, bytes);
  fs::permissions(sandbox.path(name), fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
}

/// Creates the sparse file `file` of `size` zero bytes: all of it holes.
void writeHoles(const fs::path& file, uint64_t size) {
  { std::ofstream create(file, std::ios::binary); }
  fs::resize_file(file, size);
}

void expectResult(const RunResult& result, const std::string& out, const std::string& err,
                  int status) {
  EXPECT_EQ(result.out, out);
  EXPECT_EQ(result.err, err);
  EXPECT_EQ(result.status, status);
}

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (underRunner()) GTEST_SKIP() << "these faults are made with Linux devices and mounts";
  }
};

// Full disks.

TEST_F(FaultTest, TemporaryFilesOnAFullDisk) {
  Sandbox sandbox;
  TmpfsMount full(sandbox.path("full"), "size=16k");
  if (!full.mounted()) GTEST_SKIP() << kNoMount;
  sandbox.write("a.bin", kOriginal);
  sandbox.write("b.bin", kPatched);
  sandbox.write("p.pat", kMessagePatch);
  writeExecutable(sandbox, "fix", selfApplying(kPatch));
  const std::string usage = sandbox.run({}).out;
  ASSERT_TRUE(full.fillLeaving(0));
  const std::map<std::string, std::string> onFull = {{"TMPDIR", sandbox.path("full").string()}};
  const std::vector<std::string> onlyTheFill = {"fill"};

  {
    // Packaging needs no temporary file: the patch goes into the output.
    SCOPED_TRACE("the create-and-package mode");
    RunResult result = sandbox.run(createTo("out", true), onFull);
    EXPECT_EQ(result.out, created("out") + "Completed!\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(sandbox.exists("out"));
    EXPECT_EQ(namesIn(sandbox.path("full")), onlyTheFill);
    fs::remove(sandbox.path("out"));
  }
  {
    // The carried patch is read where it lies: nothing is copied out.
    SCOPED_TRACE("a self-applying executable");
    const std::string copy = "Reading patch file: " + fs::canonical(sandbox.path("fix")).string();
    expectResult(sandbox.runProgram(sandbox.path("fix"), {}, onFull),
                 copy + "\n" + kFor32 + kApplied, "", 0);
    EXPECT_EQ(sandbox.read("a.bin"), kPatched);
    expectResult(sandbox.runProgram(sandbox.path("fix"), {"--reverse"}, onFull),
                 copy + "\nReversing patch data... DONE\n" + kFor32 + kApplied, "", 0);
    EXPECT_EQ(sandbox.read("a.bin"), kOriginal);
    EXPECT_EQ(namesIn(sandbox.path("full")), onlyTheFill);
  }
  {
    SCOPED_TRACE("PATCH.TXT");
    expectResult(sandbox.run(kApply, onFull), kReading + kMessage + "\n" + kFor32 + kApplied, "",
                 0);
    EXPECT_EQ(sandbox.read("a.bin"), kPatched);
    EXPECT_EQ(sandbox.read("full/PATCH.TXT"), "");
  }
  {
    // More than the run keeps in memory of what it overwrites: the rest has
    // no room, so what was written is put back.
    SCOPED_TRACE("the bytes an apply overwrites");
    const std::string zeros(3 << 20, '\0');
    const std::string ones(zeros.size(), '\1');
    sandbox.write("big.bin", zeros);
    sandbox.write("big.pat", patchHeader("big.bin", 3 << 20) + patchRecord(0, zeros, ones));
    const auto filesBefore = namesIn(sandbox.path("full"));
    expectResult(
        sandbox.run({"--patch", "big.pat"}, onFull),
        "Reading patch file: big.pat\nPatch for file big.bin (3145728 bytes)\n" + kApplying,
        "Error: Could not keep the bytes to overwrite in a temporary file\n", 5);
    EXPECT_TRUE(sandbox.read("big.bin") == zeros);
    EXPECT_EQ(namesIn(sandbox.path("full")), filesBefore);
    expectResult(
        sandbox.run({"--patch", "big.pat", "--quiet"}),
        "Reading patch file: big.pat\nPatch for file big.bin (3145728 bytes)\n" + kApplying, "", 0);
    EXPECT_TRUE(sandbox.read("big.bin") == ones);
  }
}

TEST_F(FaultTest, AFullDiskUnderTheTargetPutsItsBytesBack) {
  // A sparse target four times as large as its disk: writing into a hole
  // needs a free page, and one page is left, so the first block fits and the
  // second does not. Plain application has its row beside the other apply
  // tests; here the reversed and the self-applying ways.
  const uint32_t size = 4 << 20;
  const std::string zeros(4, '\0');
  const std::string forward = patchHeader("disk/t.bin", size) + patchRecord(0, zeros, "AAAA") +
                              patchRecord(1 << 20, zeros, "BBBB") +
                              patchRecord(2 << 20, zeros, "CCCC");
  const std::string backward = patchHeader("disk/t.bin", size) + patchRecord(0, "AAAA", zeros) +
                               patchRecord(1 << 20, "BBBB", zeros) +
                               patchRecord(2 << 20, "CCCC", zeros);
  const std::string reversing = "Reversing patch data... DONE\n";
  // No block line before the whole target is written and flushed.
  const std::string written = "Patch for file disk/t.bin (4194304 bytes)\nApplying patch:\n";
  struct Case {
    const char* name;
    bool selfApplying;
    std::string patch;
    std::vector<std::string> arguments;
    std::string out;
  };
  for (const Case& c : std::vector<Case>{
           {"reversed",
            false,
            backward,
            {"--patch", "p.pat", "--reverse"},
            kReading + reversing + written},
           {"self-applying", true, forward, {}, written},
           {"self-applying, reversed", true, backward, {"--reverse"}, reversing + written},
       }) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    TmpfsMount disk(sandbox.path("disk"), "size=1m");
    if (!disk.mounted()) GTEST_SKIP() << kNoMount;
    writeHoles(sandbox.path("disk/t.bin"), size);
    if (c.selfApplying) {
      writeExecutable(sandbox, "fix", selfApplying(c.patch));
    } else {
      sandbox.write("p.pat", c.patch);
    }
    ASSERT_TRUE(disk.fillLeaving(1));
    RunResult result = c.selfApplying ? sandbox.runProgram(sandbox.path("fix"), c.arguments)
                                      : sandbox.run(c.arguments);
    EXPECT_EQ(result.out, (c.selfApplying ? readingCopy(sandbox.path("fix")) : "") + c.out);
    EXPECT_EQ(result.err, kCantWriteTarget);
    EXPECT_EQ(result.status, 5);
    EXPECT_TRUE(sandbox.read("disk/t.bin") == std::string(size, '\0'));
    // A failed run leaves no file behind.
    EXPECT_TRUE(sandbox.tempFiles().empty());
  }
}

// A read-only bind mount.

TEST_F(FaultTest, AReadOnlyBindMount) {
  Sandbox sandbox;
  fs::create_directory(sandbox.path("store"));
  sandbox.write("store/a.bin", kOriginal);
  sandbox.write("store/b.bin", kPatched);
  sandbox.write("store/m.txt", kMessage);
  sandbox.write("store/p.pat", kPatch);  // for a.bin in the working directory
  writeExecutable(sandbox, "store/fix", selfApplying(kPatch));
  ReadOnlyBind readOnly(sandbox.path("store"), sandbox.path("ro"));
  if (!readOnly.mounted()) GTEST_SKIP() << kNoMount;
  sandbox.write("a.bin", kOriginal);
  sandbox.write("b.bin", kPatched);
  const std::string usage = sandbox.run({}).out;
  const std::map<std::string, std::string> tempOnIt = {{"TMPDIR", sandbox.path("ro").string()}};

  {
    SCOPED_TRACE("target on it");
    sandbox.write("p.pat", patchHeader("ro/a.bin", 32) + kRecords);
    expectResult(sandbox.run(kApply), kReading + "Patch for file ro/a.bin (32 bytes)\n", kNoTarget,
                 4);
    EXPECT_EQ(sandbox.read("ro/a.bin"), kOriginal);
  }
  {
    SCOPED_TRACE("patch written into it");
    expectResult(sandbox.run(createTo("ro/out.pat")), created("ro/out.pat"), kCantWritePatch, 5);
    EXPECT_FALSE(sandbox.exists("ro/out.pat"));
  }
  {
    SCOPED_TRACE("self-applying executable written into it");
    // Refused before the patch is begun, and nothing is left anywhere.
    expectResult(sandbox.run(createTo("ro/out", true)), "", kCantWriteOutput, 5);
    EXPECT_FALSE(sandbox.exists("ro/out"));
    EXPECT_TRUE(sandbox.tempFiles().empty());
  }
  {
    SCOPED_TRACE("inputs of the create mode read from it");
    expectResult(
        sandbox.run({"--original", "ro/a.bin", "--patched", "ro/b.bin", "--message", "ro/m.txt",
                     "--patch", "out.pat"}),
        lines({"Original file: ro/a.bin", "Patched file: ro/b.bin", "Comparing files... DONE",
               "Found 5 bytes in 2 blocks.", "Writing patch file: out.pat", "Completed!"}),
        "", 0);
    EXPECT_EQ(sandbox.read("out.pat"), patchHeader("ro/a.bin", 32, kMessage) +
                                           testing::digestRecord(kOriginal, kPatched) + kRecords);
  }
  {
    SCOPED_TRACE("patch read from it");
    expectResult(sandbox.run({"--patch", "ro/p.pat"}),
                 "Reading patch file: ro/p.pat\n" + kFor32 + kApplied, "", 0);
    EXPECT_EQ(sandbox.read("a.bin"), kPatched);
  }
  {
    SCOPED_TRACE("self-applying executable started from it");
    RunResult result = sandbox.runProgram(sandbox.path("ro/fix"), {"--reverse"});
    EXPECT_EQ(result.out, readingCopy(sandbox.path("ro/fix")) + "Reversing patch data... DONE\n" +
                              kFor32 + kApplied);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(sandbox.read("a.bin"), kOriginal);
    EXPECT_TRUE(sandbox.tempFiles().empty());
  }
  {
    SCOPED_TRACE("temporary directory on it");
    // Packaging and a copy need no temporary file at all.
    expectResult(sandbox.run(createTo("out", true), tempOnIt), created("out") + "Completed!\n", "",
                 0);
    EXPECT_TRUE(sandbox.exists("out"));
    fs::remove(sandbox.path("out"));
    const std::string copy = readingCopy(sandbox.path("ro/fix"));
    expectResult(sandbox.runProgram(sandbox.path("ro/fix"), {}, tempOnIt), copy + kFor32 + kApplied,
                 "", 0);
    EXPECT_EQ(sandbox.read("a.bin"), kPatched);
    expectResult(sandbox.runProgram(sandbox.path("ro/fix"), {"--reverse"}, tempOnIt),
                 copy + "Reversing patch data... DONE\n" + kFor32 + kApplied, "", 0);
    EXPECT_EQ(sandbox.read("a.bin"), kOriginal);
    // No PATCH.TXT can be made: the message goes to the console.
    sandbox.write("p.pat", kMessagePatch);
    expectResult(sandbox.run(kApply, tempOnIt), kReading + kMessage + "\n" + kFor32 + kApplied, "",
                 0);
    EXPECT_EQ(sandbox.read("a.bin"), kPatched);
    EXPECT_EQ(namesIn(sandbox.path("ro")),
              (std::vector<std::string>{"a.bin", "b.bin", "fix", "m.txt", "p.pat"}));
  }
}

// Inputs that deliver fewer bytes than their size.

/// A sysfs file: its name and the bytes it delivers, fewer than the 4096 it
/// reports as its size.
struct ShortFile {
  std::string name;
  std::string content;
};

std::optional<ShortFile> findShortFile() {
  for (const char* name : {"/sys/devices/system/cpu/online", "/sys/kernel/profiling",
                           "/sys/power/state", "/sys/kernel/mm/transparent_hugepage/enabled"}) {
    struct stat info;
    if (stat(name, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 4096) continue;
    std::string content = Sandbox::readPath(name);
    if (!content.empty() && content.size() < 4096) return ShortFile{name, content};
  }
  return std::nullopt;
}

TEST_F(FaultTest, InputsThatDeliverFewerBytesThanTheirSize) {
  const std::optional<ShortFile> file = findShortFile();
  if (!file) GTEST_SKIP() << "no sysfs file that reports more bytes than it holds";
  // A file that stops delivering before its size is a failure to read it,
  // wherever the cut falls: the rest must not pass for equal or for zeros.
  const std::string differing(4096, '\xFF');
  checkRow({"original that comes up short",
            {{"b.bin", differing}, {"p.pat", "kept"}},
            {"--original", file->name, "--patched", "b.bin", "--patch", "p.pat"},
            lines({"Original file: " + file->name, "Patched file: b.bin"}) + "Comparing files...",
            "Error: Could not open original file\n",
            4,
            {{"p.pat", "kept"}}});
  checkRow({"original that comes up short before the first difference",
            {{"b.bin", file->content + std::string(4096 - file->content.size(), 'q')}},
            {"--original", file->name, "--patched", "b.bin", "--patch", "p.pat"},
            lines({"Original file: " + file->name, "Patched file: b.bin"}) + "Comparing files...",
            "Error: Could not open original file\n",
            4,
            {},
            {"p.pat"}});
  checkRow({"patched file that comes up short",
            {{"a.bin", differing}},
            {"--original", "a.bin", "--patched", file->name, "--patch", "p.pat"},
            lines({"Original file: a.bin", "Patched file: " + file->name}) + "Comparing files...",
            "Error: Could not open patched file\n",
            4,
            {},
            {"p.pat"}});
  checkRow(
      {"message that comes up short",
       {{"a.bin", kOriginal}, {"b.bin", kPatched}},
       {"--original", "a.bin", "--patched", "b.bin", "--patch", "p.pat", "--message", file->name},
       lines({"Original file: a.bin", "Patched file: b.bin", "Comparing files... DONE",
              "Found 5 bytes in 2 blocks."}),
       "Error: Could not open message file\n",
       4,
       {},
       {"p.pat"}});
}

/// The standard output of a run as a pipe of the least capacity, read no
/// further than a given point for a while: the run then waits in a known
/// place, inside the write of a text longer than the pipe can hold.
class StallingPipe {
 public:
  StallingPipe() {
    if (pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    fcntl(fds_[1], F_SETPIPE_SZ, static_cast<int>(sysconf(_SC_PAGESIZE)));
    capacity_ = static_cast<size_t>(fcntl(fds_[1], F_GETPIPE_SZ));
  }
  ~StallingPipe() {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  StallingPipe(const StallingPipe&) = delete;
  StallingPipe& operator=(const StallingPipe&) = delete;

  /// The most output that can be neither in the pipe nor read while the
  /// run waits: a text longer than this keeps it waiting.
  size_t slack() const { return capacity_ + kReadChunk; }

  /// Runs the binary under test in the sandbox's working directory. Once
  /// more than `heldAfter` bytes of output have arrived, reading stops and
  /// `meanwhile` is called; then the run goes on to its end.
  RunResult run(const Sandbox& sandbox, const std::vector<std::string>& arguments, size_t heldAfter,
                const std::function<void()>& meanwhile) {
    const fs::path errFile = sandbox.dir().parent_path() / "stalled-stderr";
    const pid_t child = sandbox.start(arguments, fds_[1], errFile);
    ::close(fds_[1]);
    fds_[1] = -1;
    RunResult result;
    bool held = false;
    char chunk[kReadChunk];
    while (true) {
      if (!held && result.out.size() > heldAfter) {
        held = true;
        meanwhile();
      }
      ssize_t got = ::read(fds_[0], chunk, sizeof chunk);
      if (got == 0) break;
      if (got > 0) result.out.append(chunk, static_cast<size_t>(got));
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    result.err = Sandbox::readPath(errFile);
    result.status = statusOf(status);
    return result;
  }

 private:
  static constexpr size_t kReadChunk = 4096;
  int fds_[2] = {-1, -1};
  size_t capacity_ = 0;
};

TEST_F(FaultTest, APatchCutShortWhileTheToolWaits) {
  // The message is longer than the pipe can take, so once its first byte
  // arrives the tool is held while it prints the message: after reading the
  // header, before reading the blocks. The patch is then cut inside its
  // records.
  const std::string message(4 * StallingPipe().slack(), 'm');
  const uint32_t size = (4 << 20) + 64;
  const size_t large = 4 << 20;
  const std::string first =
      patchHeader("a.bin", size, message) + patchRecord(0, std::string(4, '\0'), "AAAA");
  std::string shortRecords = first;
  for (uint32_t at = 16; at < 16 + 1000 * 8; at += 8) {
    shortRecords += patchRecord(at, std::string(2, '\0'), "BB");
  }
  struct Case {
    const char* name;
    std::string patch;
    size_t cutTo;
  };
  for (const Case& c : std::vector<Case>{
           {"inside a long record",
            first + patchRecord(16, std::string(large, '\0'), std::string(large, 'B')),
            first.size() + 8 + large},
           {"inside its short records", shortRecords, first.size() + 500 * 12 + 5},
           // Cut exactly between two records, the patch still ends with a
           // whole record.
           {"between its short records", shortRecords, first.size() + 500 * 12},
           {"after its first record", shortRecords, first.size()},
           {"before a long record",
            first + patchRecord(16, std::string(large, '\0'), std::string(large, 'B')),
            first.size()},
       }) {
    SCOPED_TRACE(c.name);
    StallingPipe pipe;
    Sandbox sandbox;
    sandbox.write("p.pat", c.patch);
    writeHoles(sandbox.path("a.bin"), size);
    RunResult result = pipe.run(sandbox, kApply, kReading.size(),
                                [&] { fs::resize_file(sandbox.path("p.pat"), c.cutTo); });
    // The file no longer holds what it held when it was opened and checked
    // whole: a failure to read it as soon as the message is shown, and
    // nothing is applied, not even the first record.
    EXPECT_TRUE(result.out == kReading + message + "\n")
        << result.out.substr(result.out.size() - 80);
    EXPECT_EQ(result.err, "Error: Could not open patch file\n");
    EXPECT_EQ(result.status, 4);
    EXPECT_TRUE(sandbox.read("a.bin") == std::string(size, '\0'));
  }
}

// Files the user may not read or write.

TEST_F(FaultTest, FilesTheUserMayNotReadOrWrite) {
  constexpr fs::perms kNone = fs::perms::none;
  constexpr fs::perms kReadOnly =
      fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  constexpr fs::perms kLocked =
      kReadOnly | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  const std::string named = "Original file: a.bin\nPatched file: b.bin\n";
  const std::string compared = named + "Comparing files... DONE\nFound 5 bytes in 2 blocks.\n";
  struct Case {
    const char* name;
    std::map<std::string, fs::perms> modes;
    std::vector<std::string> arguments;
    bool selfApplying;
    bool lockedTemp;  // the temporary directory is one the user cannot write
    std::string out;
    std::string err;
    int status;
    std::string targetAfter;
    size_t tempFilesLeft;
  };
  const std::vector<Case> cases = {
      // Runs that may work, to show the user can do what the other rows refuse.
      {"apply", {}, kApply, false, false, kReading + kFor32 + kApplied, "", 0, kPatched, 0},
      {"self-applying", {}, {}, true, false, kReadingCopy + kFor32 + kApplied, "", 0, kPatched, 0},
      {"original unreadable",
       {{"a.bin", kNone}},
       createTo("out.pat"),
       false,
       false,
       named,
       "Error: Could not open original file\n",
       4,
       kOriginal,
       0},
      {"patched unreadable",
       {{"b.bin", kNone}},
       createTo("out.pat"),
       false,
       false,
       named,
       "Error: Could not open patched file\n",
       4,
       kOriginal,
       0},
      {"message unreadable",
       {{"m.txt", kNone}},
       {"--original", "a.bin", "--patched", "b.bin", "--patch", "out.pat", "--message", "m.txt"},
       false,
       false,
       compared,
       "Error: Could not open message file\n",
       4,
       kOriginal,
       0},
      {"patch unreadable",
       {{"p.pat", kNone}},
       kApply,
       false,
       false,
       kReading,
       "Error: Could not open patch file\n",
       4,
       kOriginal,
       0},
      {"target read-only",
       {{"a.bin", kReadOnly}},
       kApply,
       false,
       false,
       kReading + kFor32,
       kNoTarget,
       4,
       kOriginal,
       0},
      {"patch into an unwritable directory",
       {},
       createTo("locked/out.pat"),
       false,
       false,
       created("locked/out.pat"),
       kCantWritePatch,
       5,
       kOriginal,
       0},
      {"executable into an unwritable directory",
       {},
       createTo("locked/out", true),
       false,
       false,
       "",
       kCantWriteOutput,
       5,
       kOriginal,
       0},
      // Neither packaging nor a copy needs a temporary file.
      {"temporary directory unwritable, create-and-package",
       {},
       createTo("out", true),
       false,
       true,
       created("out") + "Completed!\n",
       "",
       0,
       kOriginal,
       0},
      {"temporary directory unwritable, self-applying",
       {},
       {},
       true,
       true,
       kReadingCopy + kFor32 + kApplied,
       "",
       0,
       kPatched,
       0},
      {"PATCH.TXT's directory unwritable",
       {},
       {"--patch", "q.pat"},
       false,
       true,
       "Reading patch file: q.pat\n" + kMessage + "\n" + kFor32 + kApplied,
       "",
       0,
       kPatched,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    if (std::string reason = Unprivileged::unavailable(sandbox); !reason.empty()) {
      GTEST_SKIP() << "cannot run as an unprivileged user: " << reason;
    }
    sandbox.write("a.bin", kOriginal);
    sandbox.write("b.bin", kPatched);
    sandbox.write("m.txt", kMessage);
    sandbox.write("p.pat", kPatch);
    sandbox.write("q.pat", kMessagePatch);
    writeExecutable(sandbox, "fix", selfApplying(kPatch));
    fs::create_directory(sandbox.path("locked"));
    Unprivileged::handOver(sandbox);
    fs::permissions(sandbox.path("locked"), kLocked);
    for (const auto& [name, mode] : c.modes) fs::permissions(sandbox.path(name), mode);

    std::map<std::string, std::string> environment;
    if (c.lockedTemp) environment["TMPDIR"] = sandbox.path("locked").string();
    const fs::path program = c.selfApplying ? sandbox.path("fix") : binaryPath();
    RunResult result = Unprivileged::run(sandbox, program, c.arguments, environment);
    std::string out = result.out;
    if (out.starts_with(readingCopy(sandbox.path("fix")))) {
      out.replace(0, readingCopy(sandbox.path("fix")).size(), kReadingCopy);
    }
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
    fs::permissions(sandbox.path("a.bin"), fs::perms::owner_read, fs::perm_options::add);
    EXPECT_EQ(sandbox.read("a.bin"), c.targetAfter);
    EXPECT_FALSE(sandbox.exists("out.pat"));
    EXPECT_TRUE(namesIn(sandbox.path("locked")).empty());
    EXPECT_EQ(sandbox.tempFiles().size(), c.tempFilesLeft);
  }
}

}  // namespace
}  // namespace varnel::e2e
