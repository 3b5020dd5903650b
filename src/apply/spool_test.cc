#include "apply/spool.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/system_cause.h"
#include "platform/worker.h"
#include "support/test_env.h"

namespace varnel {
namespace {

using testing::CapturingEnv;
using testing::MemoryFile;

/// Serves spool files from memory, or none at all, with a limit on what
/// they take.
class SpoolEnv : public CapturingEnv {
 public:
  bool noFile = false;
  size_t writeLimit = SIZE_MAX;
  int files = 0;
  std::string contents;

  std::unique_ptr<platform::File> createSpoolFile() override {
    if (noFile) return nullptr;
    ++files;
    return std::make_unique<MemoryFile>(contents, writeLimit);
  }
};

/// One range overwritten in a file, as a writing pass does it.
struct Overwrite {
  uint64_t at;
  std::string with;
};

/// Four ranges of 12 bytes one after another from the start: with 12 bytes
/// of bookkeeping each, two fill a spool of 24 bytes in memory.
std::vector<Overwrite> fourRangesOf12() {
  return {{0, std::string(12, 'a')},
          {12, std::string(12, 'b')},
          {24, std::string(12, 'c')},
          {36, std::string(12, 'd')}};
}

/// Keeps each range of `file` and overwrites it, as a writing pass does,
/// until the spool refuses one; the number of ranges overwritten.
size_t overwrite(Spool& spool, std::string& file, const std::vector<Overwrite>& writes) {
  size_t done = 0;
  for (const Overwrite& w : writes) {
    const auto* held = reinterpret_cast<const uint8_t*>(file.data() + w.at);
    if (!spool.keep(w.at, held, w.with.size())) break;
    file.replace(w.at, w.with.size(), w.with);
    ++done;
  }
  return done;
}

TEST(SpoolTest, PutsBackEveryRangeItKept) {
  const std::string before = "0123456789abcdefghijklmnopqrstuvwxyz";
  struct Case {
    const char* name;
    size_t memoryLimit;
    std::vector<Overwrite> writes;
    int files;  // spool files made
  };
  for (const Case& c : std::vector<Case>{
           {"in memory", Spool::kMemoryLimit, {{2, "AB"}, {20, "XYZ"}}, 0},
           {"spilled to its file", 20, {{2, "AB"}, {20, "XYZ"}, {30, "Q"}, {0, "R"}}, 1},
           {"a range larger than memory", 16, {{1, "A"}, {3, std::string(30, '#')}, {35, "B"}}, 1},
           {"overlapping, the last kept put back first",
            20,
            {{4, "ABCDEF"}, {6, "xy"}, {2, "--------"}, {5, "!"}},
            1},
           {"an empty range", Spool::kMemoryLimit, {{4, ""}, {4, "A"}}, 0},
           {"nothing kept", 20, {}, 0},
       }) {
    SCOPED_TRACE(c.name);
    SpoolEnv env;
    std::string contents = before;
    Spool spool(env, c.memoryLimit);
    ASSERT_EQ(overwrite(spool, contents, c.writes), c.writes.size());
    EXPECT_EQ(spool.empty(), c.writes.empty());
    MemoryFile file(contents);
    EXPECT_TRUE(spool.putBack(file));
    EXPECT_EQ(contents, before);
    EXPECT_EQ(env.files, c.files);
  }
}

TEST(SpoolTest, ARangeThatCannotBeKeptIsRefusedAndTheEarlierOnesStillComeBack) {
  const std::string before(64, '.');
  struct Case {
    const char* name;
    bool noFile;
    size_t writeLimit;
  };
  for (const Case& c : std::vector<Case>{
           {"no file can be made", true, SIZE_MAX},
           {"the file takes no more", false, 30},
       }) {
    SCOPED_TRACE(c.name);
    SpoolEnv env;
    env.noFile = c.noFile;
    env.writeLimit = c.writeLimit;
    std::string contents = before;
    Spool spool(env, 24);
    // Each range takes 12 bytes and 12 of bookkeeping: the third must go to
    // the file, the fourth finds it full.
    const std::vector<Overwrite> writes = fourRangesOf12();
    const size_t done = overwrite(spool, contents, writes);
    EXPECT_LT(done, writes.size());
    MemoryFile file(contents);
    EXPECT_TRUE(spool.putBack(file));
    EXPECT_EQ(contents, before);
  }
}

/// A spool file whose writes fail once it holds `room` bytes, each failure
/// noted as a full disk, as the system's files note theirs.
class FullDiskFile final : public platform::File {
 public:
  FullDiskFile(std::string& contents, size_t room) : inner_(contents, room) {}
  int64_t read(void* buffer, size_t count) override { return inner_.read(buffer, count); }
  bool write(const void* buffer, size_t count) override {
    return noted(inner_.write(buffer, count));
  }
  bool seek(uint64_t position) override { return inner_.seek(position); }
  int64_t readAt(uint64_t position, void* buffer, size_t count) override {
    return inner_.readAt(position, buffer, count);
  }
  bool writeAt(uint64_t position, const void* buffer, size_t count) override {
    return noted(inner_.writeAt(position, buffer, count));
  }
  uint64_t tell() const override { return inner_.tell(); }
  uint64_t size() const override { return inner_.size(); }
  bool sync() override { return inner_.sync(); }
  bool close() override { return inner_.close(); }

 private:
  static bool noted(bool done) {
    if (!done) platform::noteSystemCause("pwrite", ENOSPC);
    return done;
  }
  MemoryFile inner_;
};

/// A worker whose tasks all run on its own thread: the caller only waits,
/// so that what a task leaves on its thread stays there.
class ThreadOnlyWorker final : public platform::Worker {
 public:
  uint64_t post(std::function<void()> task) override { return inner_->post(std::move(task)); }
  void waitFor(uint64_t ticket) override { inner_->waitFor(ticket); }
  void runOrWaitFor(uint64_t ticket) override { inner_->waitFor(ticket); }
  bool threaded() const override { return true; }

 private:
  std::unique_ptr<platform::Worker> inner_ = platform::startThreadWorker();
};

/// Serves spool files that fill up after `room` bytes, written by a thread
/// of their own.
class FullDiskEnv : public CapturingEnv {
 public:
  size_t room = 0;
  std::string contents;

  std::unique_ptr<platform::File> createSpoolFile() override {
    return std::make_unique<FullDiskFile>(contents, room);
  }
  std::unique_ptr<platform::Worker> startWorker() override {
    return std::make_unique<ThreadOnlyWorker>();
  }
};

TEST(SpoolTest, AWriteOfItsFileThatFailsLaterStillPutsBackItsBytesAndKeepsItsCause) {
  // The file is written beside the keeping: the write of the first range
  // works, the second's fails while the third is kept in memory. Both are
  // still put back, the cause of the failed write is the caller's once the
  // spool refuses a range, and nothing more is kept after it.
  const std::string before(64, '.');
  FullDiskEnv env;
  env.room = 24;
  platform::forgetSystemCause();
  std::string contents = before;
  Spool spool(env, 24);
  const std::vector<Overwrite> writes = fourRangesOf12();
  EXPECT_EQ(overwrite(spool, contents, writes), 3u);
  const platform::SystemCause cause = platform::lastSystemCause();
  ASSERT_TRUE(cause);
  EXPECT_STREQ(cause.call, "pwrite");
  EXPECT_EQ(cause.code, ENOSPC);
  const auto* held = reinterpret_cast<const uint8_t*>(contents.data());
  EXPECT_FALSE(spool.keep(48, held + 48, 1));
  MemoryFile file(contents);
  EXPECT_TRUE(spool.putBack(file));
  EXPECT_EQ(contents, before);
}

TEST(SpoolTest, ReadsBackALargeSpoolInPieces) {
  // Many ranges spread over a file of a few MiB: the spool's file is read
  // back from its end in pieces, ranges that straddle two pieces included.
  SpoolEnv env;
  std::string before(size_t{3} << 20, '\0');
  for (size_t i = 0; i < before.size(); ++i) before[i] = static_cast<char>(i * 7 + i / 251);
  std::string contents = before;
  Spool spool(env, 4096);
  std::vector<Overwrite> writes;
  for (uint64_t at = 0; at + 5000 < contents.size(); at += 9973) {
    writes.push_back({at, std::string(1 + at % 4999, 'x')});
  }
  ASSERT_EQ(overwrite(spool, contents, writes), writes.size());
  ASSERT_NE(contents, before);
  MemoryFile file(contents);
  EXPECT_TRUE(spool.putBack(file));
  EXPECT_TRUE(contents == before);
}

}  // namespace
}  // namespace varnel
