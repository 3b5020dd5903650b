#include "apply/apply_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "patch/patch_set.h"
#include "platform/env_wrapper.h"
#include "support/digest_bytes.h"
#include "support/memory_env.h"
#include "support/patch_bytes.h"

namespace varnel {
namespace {

using testing::MemoryData;
using testing::MemoryEnv;

/// One file of a set: its name and both versions, which differ at byte 2.
struct SetFile {
  std::string name;
  std::string original;
  std::string patched;
};

const std::vector<SetFile> kFiles = {{"a.bin", "aaaaaaaa", "aaXaaaaa"},
                                     {"sub/b.bin", "bbbbbbbb", "bbYbbbbb"},
                                     {"sub/c.bin", "cccccccc", "ccZccccc"}};

/// The set of `files`, each entry a whole patch with its digest record.
std::string setOf(const std::vector<SetFile>& files) {
  std::string set;
  encodeSetHead(set, "", {"o"}, static_cast<uint32_t>(files.size()));
  for (const SetFile& file : files) {
    const std::string patch =
        testing::patchHeader(file.name, static_cast<uint32_t>(file.original.size())) +
        testing::digestRecord(file.original, file.patched) +
        testing::patchRecord(2, file.original.substr(2, 1), file.patched.substr(2, 1));
    encodeEntryHead(set, 0, file.name, patch.size());
    set += patch;
  }
  encodeSetSize(reinterpret_cast<uint8_t*>(set.data()) + kSetSizeOffset, set.size());
  return set;
}

/// A folder of `kFiles` in their original state and the set, in `env`; the
/// contents of each file by name.
std::vector<std::shared_ptr<MemoryData>> folderIn(MemoryEnv& env) {
  env.addFile("s.pat", std::make_shared<MemoryData>(setOf(kFiles), 0, setOf(kFiles).size()));
  std::vector<std::shared_ptr<MemoryData>> data;
  for (const SetFile& file : kFiles) {
    data.push_back(std::make_shared<MemoryData>(file.original, 0, file.original.size()));
    env.addFile(file.name, data.back());
  }
  return data;
}

/// The bytes `data` holds.
std::string bytesOf(const MemoryData& data) {
  return data.bytes(0, static_cast<size_t>(data.length()));
}

/// A file that counts every byte read through it into `read`, stamped with
/// the change time `changed`.
class CountingFile final : public platform::File {
 public:
  CountingFile(std::unique_ptr<platform::File> file, uint64_t& read, const int64_t& changed)
      : file_(std::move(file)), read_(read), changed_(changed) {}
  int64_t read(void* buffer, size_t count) override { return counted(file_->read(buffer, count)); }
  int64_t readAt(uint64_t position, void* buffer, size_t count) override {
    return counted(file_->readAt(position, buffer, count));
  }
  bool write(const void* buffer, size_t count) override { return file_->write(buffer, count); }
  bool writeAt(uint64_t position, const void* buffer, size_t count) override {
    return file_->writeAt(position, buffer, count);
  }
  bool seek(uint64_t position) override { return file_->seek(position); }
  uint64_t tell() const override { return file_->tell(); }
  uint64_t size() const override { return file_->size(); }
  std::optional<platform::FileStamp> stamp() override {
    return platform::FileStamp{changed_, 0, file_->size()};
  }
  bool sync() override { return file_->sync(); }
  bool close() override { return file_->close(); }

 private:
  int64_t counted(int64_t got) {
    if (got > 0) read_ += static_cast<uint64_t>(got);
    return got;
  }
  std::unique_ptr<platform::File> file_;
  uint64_t& read_;
  const int64_t& changed_;
};

/// The end of a hold with a stop asked for, which ends the run as
/// `Failure` cannot.
struct Stopped {};

/// An environment that gives a set `room` files to hold open, counts the
/// opens for update of each name and the bytes read through them, stamps
/// each with its change time in `changed`, runs
/// `onLine` on every console write, and asks for a stop once `stop` is set.
class SetRunEnv final : public platform::EnvWrapper {
 public:
  SetRunEnv(platform::Env& target, size_t room) : EnvWrapper(target), room_(room) {}

  size_t roomForOpenFiles(size_t wanted) override { return std::min(wanted, room_); }
  std::unique_ptr<platform::File> openForUpdate(const std::string& name) override {
    ++opens[name];
    std::unique_ptr<platform::File> file = target().openForUpdate(name);
    if (!file) return file;
    return std::make_unique<CountingFile>(std::move(file), read[name], changed[name]);
  }
  void writeConsole(platform::Stream stream, std::string_view text, bool flush) override {
    if (onLine) onLine(text);
    target().writeConsole(stream, text, flush);
  }
  void holdStops(bool hold) override {
    if (!hold && stop) throw Stopped{};
  }
  bool stopRequested() override { return stop; }

  std::map<std::string, unsigned> opens;
  std::map<std::string, uint64_t> read;
  std::map<std::string, int64_t> changed;
  std::function<void(std::string_view)> onLine;
  bool stop = false;

 private:
  size_t room_;
};

/// Rooms for open files: none (every file opened anew to be written and
/// checked again), fewer than the files, and all of them.
const std::vector<size_t> kRooms = {0, 1, kFiles.size()};

TEST(ApplySet, FilesHeldFromTheCheckAreOpenedAndReadWholeOnce) {
  for (const size_t room : kRooms) {
    SCOPED_TRACE("room " + std::to_string(room));
    MemoryEnv memory;
    std::vector<std::shared_ptr<MemoryData>> data = folderIn(memory);
    SetRunEnv env(memory, room);
    applyPatchSet(env, "s.pat", ApplyOptions{});
    for (size_t i = 0; i < kFiles.size(); ++i) {
      SCOPED_TRACE(kFiles[i].name);
      EXPECT_EQ(bytesOf(*data[i]), kFiles[i].patched);
      const uint64_t size = kFiles[i].original.size();
      // A file past the room is opened again to be written, and read whole
      // again to be checked once more.
      const bool held = i < room;
      EXPECT_EQ(env.opens[kFiles[i].name], held ? 1u : 2u);
      if (held) {
        EXPECT_LT(env.read[kFiles[i].name], 2 * size);
      } else {
        EXPECT_GE(env.read[kFiles[i].name], 2 * size);
      }
    }
  }
}

TEST(ApplySet, AFailedWritePutsBackEveryFileWritten) {
  for (const size_t room : kRooms) {
    SCOPED_TRACE("room " + std::to_string(room));
    MemoryEnv memory;
    std::vector<std::shared_ptr<MemoryData>> data = folderIn(memory);
    data[2]->failSync = true;  // the last file cannot reach stable storage
    SetRunEnv env(memory, room);
    try {
      applyPatchSet(env, "s.pat", ApplyOptions{});
      FAIL() << "the apply succeeded";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure, failures::kTargetUnwritable);
    }
    for (size_t i = 0; i < kFiles.size(); ++i) EXPECT_EQ(bytesOf(*data[i]), kFiles[i].original);
  }
}

TEST(ApplySet, AStopWhileWritingPutsBackEveryFileWritten) {
  for (const size_t room : kRooms) {
    for (const bool reverse : {false, true}) {
      SCOPED_TRACE((reverse ? "undo, room " : "apply, room ") + std::to_string(room));
      MemoryEnv memory;
      std::vector<std::shared_ptr<MemoryData>> data = folderIn(memory);
      if (reverse) {
        for (size_t i = 0; i < kFiles.size(); ++i) data[i]->write(2, &kFiles[i].patched[2], 1);
      }
      // The stop comes as the second file is about to be written, after
      // the first is whole on disk.
      SetRunEnv env(memory, room);
      env.onLine = [&](std::string_view text) {
        if (text.find("File sub/b.bin") != std::string_view::npos) env.stop = true;
      };
      ApplyOptions options;
      options.reverse = reverse;
      EXPECT_THROW(applyPatchSet(env, "s.pat", options), Stopped);
      for (size_t i = 0; i < kFiles.size(); ++i) {
        EXPECT_EQ(bytesOf(*data[i]), reverse ? kFiles[i].patched : kFiles[i].original);
      }
    }
  }
}

TEST(ApplySet, AChangeBetweenCheckAndWriteIsCaughtWithEveryFilePutBack) {
  // Once the whole folder is checked (the first file's line comes before
  // its write), another program changes the last file, which moves its
  // change time, or the set's records of it: the file is not written, and
  // the files written go back, whether it was held since its check or not.
  struct Case {
    std::string name;
    size_t room;
    bool changeSet;
    Failure failure;
  };
  for (const Case& row : std::vector<Case>{
           {"a file not held", 2, false, failures::kMismatch},
           {"a held file", kFiles.size(), false, failures::kMismatch},
           {"the records of a held file", kFiles.size(), true, failures::kPatchUnreadable},
           {"the records of a file not held", 2, true, failures::kMismatch},
       }) {
    SCOPED_TRACE(row.name);
    MemoryEnv memory;
    std::vector<std::shared_ptr<MemoryData>> data = folderIn(memory);
    std::shared_ptr<MemoryData> set = memory.files().at("s.pat");
    SetRunEnv env(memory, row.room);
    bool changed = false;
    env.onLine = [&](std::string_view text) {
      if (changed || text.find("File a.bin") == std::string_view::npos) return;
      changed = true;
      if (row.changeSet) {
        // The patched side of the last record: 'Z' becomes 'W'.
        const std::string bytes = bytesOf(*set);
        set->write(bytes.rfind('Z'), "W", 1);
      } else {
        data[2]->write(5, "!", 1);
        ++env.changed["sub/c.bin"];
      }
    };
    try {
      applyPatchSet(env, "s.pat", ApplyOptions{});
      FAIL() << "the apply succeeded";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure, row.failure);
    }
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(bytesOf(*data[i]), kFiles[i].original);
    EXPECT_EQ(bytesOf(*data[2]), row.changeSet ? kFiles[2].original : "ccccc!cc");
  }
}

TEST(ApplySet, AnEntryThatNamesAnotherFileIsNotValid) {
  MemoryEnv env;
  folderIn(env);
  std::vector<SetFile> files = kFiles;
  std::string set = setOf(files);
  // The index says "sub/c.bin", the entry's own patch "sub/x.bin".
  set.replace(set.rfind("sub/c.bin"), 9, "sub/x.bin");
  env.addFile("s.pat", std::make_shared<MemoryData>(set, 0, set.size()));
  try {
    applyPatchSet(env, "s.pat", ApplyOptions{});
    FAIL() << "the apply succeeded";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure, failures::kNotAPatch);
  }
}

TEST(ApplySet, ReadingTheWholeSetWalksEveryEntryAndOpensNoFileOfTheFolder) {
  MemoryEnv env;
  std::vector<std::shared_ptr<MemoryData>> data = folderIn(env);
  const PatchSet set = readWholeSet(env, "s.pat");
  ASSERT_EQ(set.entries.size(), kFiles.size());
  EXPECT_EQ(set.entries[1].name, "sub/b.bin");
  EXPECT_EQ(set.versions, std::vector<std::string>{"o"});

  // An index that reads whole around an entry whose own patch does not:
  // the last entry names another file inside its patch.
  std::string damaged = setOf(kFiles);
  damaged.replace(damaged.rfind("sub/c.bin"), 9, "sub/x.bin");
  env.addFile("d.pat", std::make_shared<MemoryData>(damaged, 0, damaged.size()));
  try {
    readWholeSet(env, "d.pat");
    FAIL() << "the damaged set was read";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure, failures::kNotAPatch);
  }
  try {
    readWholeSet(env, "missing.pat");
    FAIL() << "a missing set was read";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure, failures::kPatchUnreadable);
  }
  for (size_t i = 0; i < kFiles.size(); ++i) EXPECT_EQ(bytesOf(*data[i]), kFiles[i].original);
}

}  // namespace
}  // namespace varnel
