// Files of 4 GiB and more, sparse on disk: their patches take the wide
// layout, and every way of running the tool works on them as on small ones.
// Each case makes its files, runs, and removes them before the next, so the
// disk holds only a few blocks at any time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"

namespace varnel::e2e {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kGiB = uint64_t{1} << 30;

/// A changed run of bytes in the patched file.
struct Change {
  uint64_t offset;
  std::string bytes;
};

/// A sparse file of `size` zero bytes with `changes` written over them.
void writeSparse(const fs::path& file, uint64_t size, const std::vector<Change>& changes = {}) {
  { std::ofstream create(file, std::ios::binary); }
  fs::resize_file(file, size);
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  for (const Change& change : changes) {
    out.seekp(static_cast<std::streamoff>(change.offset));
    out.write(change.bytes.data(), static_cast<std::streamsize>(change.bytes.size()));
  }
}

/// `count` bytes of `file` from `offset` on.
std::string bytesAt(const fs::path& file, uint64_t offset, size_t count) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(count, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  return bytes;
}

/// Whether `file` holds each change (or zeros in its place, with `zeros`).
bool holds(const fs::path& file, const std::vector<Change>& changes, bool zeros) {
  for (const Change& change : changes) {
    const std::string want = zeros ? std::string(change.bytes.size(), '\0') : change.bytes;
    if (bytesAt(file, change.offset, change.bytes.size()) != want) return false;
  }
  return true;
}

/// The block line the tool prints for a change.
std::string blockLine(const Change& change) {
  char line[64];
  std::snprintf(line, sizeof line, "@ %08llX : %zX bytes\n",
                static_cast<unsigned long long>(change.offset), change.bytes.size());
  return line;
}

/// The "State:" line of a check of `box`'s target against p.pat.
std::string stateOf(const Sandbox& box) {
  const RunResult check = box.run({"--check", "p.pat"});
  const size_t at = check.out.find("State: ");
  return at == std::string::npos ? check.err : check.out.substr(at);
}

TEST(LargeFilesTest, SparseFilesBeyond4GiBRoundTripThroughEveryRun) {
  struct Case {
    const char* name;
    uint64_t size;
    std::vector<Change> changes;  ///< in ascending order
  };
  const uint64_t line = uint64_t{1} << 32;
  const std::vector<Case> cases = {
      {"4 GiB", 4 * kGiB, {{0, "A"}, {4 * kGiB - 1, "Z"}}},
      {"4 GiB + 1", 4 * kGiB + 1, {{0, "A"}, {4 * kGiB, "Z"}}},
      {"6 GiB", 6 * kGiB, {{0, "A"}, {line - 2, "LINE"}, {6 * kGiB - 1, "Z"}}},
      {"16 GiB", 16 * kGiB, {{0, "A"}, {line - 2, "LINE"}, {16 * kGiB - 1, "Z"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    const fs::path target = box.path("a.bin");
    writeSparse(target, c.size);
    writeSparse(box.path("b.bin"), c.size, c.changes);
    const RunResult made =
        box.run({"--original", "a.bin", "--patched", "b.bin", "--patch", "p.pat"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "");
    // A self-applying copy carries the same patch; the Windows suite runs
    // its own copies.
    if (!underRunner()) {
      const RunResult packaged =
          box.run({"--original", "a.bin", "--patched", "b.bin", "--patch", "fix", "--executable"});
      ASSERT_EQ(packaged.status, 0) << packaged.err;
    }
    fs::remove(box.path("b.bin"));
    // The wide layout, and a patch of a few hundred bytes.
    EXPECT_EQ(bytesAt(box.path("p.pat"), 0, 6), "PATCH8");
    EXPECT_LT(fs::file_size(box.path("p.pat")), 512u);

    std::string lines;
    for (const Change& change : c.changes) lines += blockLine(change);
    const std::string head =
        "Reading patch file: p.pat\nPatch for file a.bin (" + std::to_string(c.size) + " bytes)\n";
    EXPECT_EQ(stateOf(box), "State: the patch applies to this file\n");

    const RunResult applied = box.run({"--patch", "p.pat"});
    EXPECT_EQ(applied.out, head + "Applying patch:\n" + lines);
    EXPECT_EQ(applied.err, "");
    EXPECT_EQ(applied.status, 0);
    EXPECT_TRUE(holds(target, c.changes, false));
    EXPECT_EQ(fs::file_size(target), c.size);
    EXPECT_EQ(stateOf(box), "State: the file is already patched\n");

    const RunResult undone = box.run({"--patch", "p.pat", "--reverse"});
    EXPECT_EQ(undone.out, "Reading patch file: p.pat\nReversing patch data... DONE\n" +
                              head.substr(head.find('\n') + 1) + "Applying patch:\n" + lines);
    EXPECT_EQ(undone.status, 0);
    EXPECT_TRUE(holds(target, c.changes, true));
    EXPECT_EQ(stateOf(box), "State: the patch applies to this file\n");

    // Killed in the middle of an apply, the next run finishes it, whatever
    // the kill left; an undo then gives the original back.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(box.run({"--patch", "p.pat"}).status, 0);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(box.run({"--patch", "p.pat", "--reverse"}).status, 0);
    if (!underRunner()) {
      const pid_t pid = box.start({"--patch", "p.pat"});
      std::this_thread::sleep_for(took * 3 / 4);
      kill(pid, SIGKILL);
      int status = 0;
      waitpid(pid, &status, 0);
      const RunResult finished = box.run({"--patch", "p.pat"});
      EXPECT_TRUE(finished.status == 0 || finished.status == 9) << finished.err;
      EXPECT_TRUE(holds(target, c.changes, false));
      EXPECT_EQ(stateOf(box), "State: the file is already patched\n");
      ASSERT_EQ(box.run({"--patch", "p.pat", "--reverse"}).status, 0);
      EXPECT_TRUE(holds(target, c.changes, true));

      const RunResult selfApplied = box.runProgram(box.path("fix"), {});
      EXPECT_EQ(selfApplied.status, 0) << selfApplied.err;
      EXPECT_TRUE(holds(target, c.changes, false));
      EXPECT_EQ(stateOf(box), "State: the file is already patched\n");
      const RunResult selfUndone = box.runProgram(box.path("fix"), {"--reverse"});
      EXPECT_EQ(selfUndone.status, 0) << selfUndone.err;
      EXPECT_TRUE(holds(target, c.changes, true));
      EXPECT_TRUE(box.tempFiles().empty());
    }
  }
}

}  // namespace
}  // namespace varnel::e2e
