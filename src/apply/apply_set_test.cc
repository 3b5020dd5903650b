#include "apply/apply_set.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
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

/// An environment whose stops are asked for once `after` files have been
/// opened for writing; the end of a hold with a stop asked for ends the run
/// as `Failure` cannot, by throwing `Stopped`.
struct Stopped {};
class StoppingEnv final : public platform::EnvWrapper {
 public:
  StoppingEnv(platform::Env& target, unsigned after) : EnvWrapper(target), after_(after) {}
  std::unique_ptr<platform::File> openForUpdate(const std::string& name) override {
    ++opened_;
    return target().openForUpdate(name);
  }
  std::unique_ptr<platform::File> openForSteadyReading(const std::string& name) override {
    return target().openForReading(name);
  }
  void holdStops(bool hold) override {
    if (!hold && stopRequested()) throw Stopped{};
  }
  bool stopRequested() override { return opened_ > after_; }

 private:
  unsigned after_;
  unsigned opened_ = 0;
};

TEST(ApplySet, AFailedWritePutsBackEveryFileWritten) {
  MemoryEnv env;
  std::vector<std::shared_ptr<MemoryData>> data = folderIn(env);
  data[2]->failSync = true;  // the last file cannot reach stable storage
  ApplyOptions options;
  try {
    applyPatchSet(env, "s.pat", options);
    FAIL() << "the apply succeeded";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure, failures::kTargetUnwritable);
  }
  for (size_t i = 0; i < kFiles.size(); ++i) EXPECT_EQ(bytesOf(*data[i]), kFiles[i].original);
}

TEST(ApplySet, AStopWhileWritingPutsBackEveryFileWritten) {
  for (const bool reverse : {false, true}) {
    SCOPED_TRACE(reverse ? "undo" : "apply");
    MemoryEnv memory;
    std::vector<std::shared_ptr<MemoryData>> data = folderIn(memory);
    if (reverse) {
      for (size_t i = 0; i < kFiles.size(); ++i) data[i]->write(2, &kFiles[i].patched[2], 1);
    }
    // Three opens check the files; the stop comes as the second is opened
    // to be written, after the first is whole on disk.
    StoppingEnv env(memory, 4);
    ApplyOptions options;
    options.reverse = reverse;
    EXPECT_THROW(applyPatchSet(env, "s.pat", options), Stopped);
    for (size_t i = 0; i < kFiles.size(); ++i) {
      EXPECT_EQ(bytesOf(*data[i]), reverse ? kFiles[i].patched : kFiles[i].original);
    }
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
