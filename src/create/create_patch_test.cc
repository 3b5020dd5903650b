#include "create/create_patch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "support/memory_file.h"
#include "support/test_env.h"

namespace varnel {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

/// No replacement can be made, so the patch is written directly, in memory:
/// the file of the first opening for writing takes at most `writeLimit`
/// bytes, or its close reports a delayed write error; every opening
/// truncates, as the system's does.
class FaultyPatchEnv : public testing::CapturingEnv {
 public:
  size_t writeLimit = SIZE_MAX;
  bool closeFails = false;
  std::string contents;
  std::unique_ptr<platform::ReplacementFile> createReplacement(const std::string&) override {
    return nullptr;
  }
  std::unique_ptr<platform::File> openForWriting(const std::string&) override {
    contents.clear();
    const bool faulty = opened_++ == 0;
    auto file = std::make_unique<testing::MemoryFile>(contents, faulty ? writeLimit : SIZE_MAX);
    file->data().failClose = faulty && closeFails;
    return file;
  }

 private:
  int opened_ = 0;
};

/// What became of the replacements an environment made.
struct ReplacementLog {
  std::vector<std::string> names;  ///< the final names asked for
  int committed = 0;
  int discarded = 0;
  std::string contents;  ///< what the last one was given
};

/// A replacement held in memory, whose writes stop working after
/// `writeLimit` bytes and whose commit can fail.
class MemoryReplacement final : public platform::ReplacementFile {
 public:
  MemoryReplacement(ReplacementLog& log, size_t writeLimit, bool commitFails)
      : log_(log), file_(log.contents, writeLimit), commitFails_(commitFails) {}
  ~MemoryReplacement() override {
    if (!committed_) ++log_.discarded;
  }
  platform::File& file() override { return file_; }
  void addExecutePermissionOf(const std::string&) override {}
  bool commit() override {
    if (commitFails_) return false;
    committed_ = true;
    ++log_.committed;
    return true;
  }

 private:
  ReplacementLog& log_;
  testing::MemoryFile file_;
  bool commitFails_;
  bool committed_ = false;
};

/// Replacements are made in memory and logged; nothing is ever opened for
/// writing directly.
class ReplacingEnv : public testing::CapturingEnv {
 public:
  ReplacementLog log;
  size_t writeLimit = SIZE_MAX;
  bool commitFails = false;
  int directOpens = 0;
  std::unique_ptr<platform::ReplacementFile> createReplacement(const std::string& name) override {
    log.names.push_back(name);
    log.contents.clear();
    return std::make_unique<MemoryReplacement>(log, writeLimit, commitFails);
  }
  std::unique_ptr<platform::File> openForWriting(const std::string& name) override {
    ++directOpens;
    return CapturingEnv::openForWriting(name);
  }
};

/// An input whose first positioned read (the copy of a long block's
/// patched side, after the scan has read the block) does `change` first.
class ChangedOnCopyFile final : public platform::File {
 public:
  ChangedOnCopyFile(std::unique_ptr<platform::File> file, std::function<void()> change)
      : file_(std::move(file)), change_(std::move(change)) {}

  int64_t read(void* buffer, size_t count) override { return file_->read(buffer, count); }
  int64_t readAt(uint64_t position, void* buffer, size_t count) override {
    if (change_) std::exchange(change_, nullptr)();
    return file_->readAt(position, buffer, count);
  }
  bool write(const void* buffer, size_t count) override { return file_->write(buffer, count); }
  bool seek(uint64_t position) override { return file_->seek(position); }
  uint64_t tell() const override { return file_->tell(); }
  uint64_t size() const override { return file_->size(); }
  bool sync() override { return file_->sync(); }
  bool close() override { return file_->close(); }

 private:
  std::unique_ptr<platform::File> file_;
  std::function<void()> change_;
};

/// Serves the inputs "a" and "b" from memory; `change`, done to them when
/// the long block's patched side is copied from "b", changes or cuts them
/// while they keep the sizes they had when opened.
class ChangingInputsEnv : public ReplacingEnv {
 public:
  ChangingInputsEnv(const std::string& original, const std::string& patched)
      : original(std::make_shared<testing::MemoryData>(original, 0, original.size())),
        patched(std::make_shared<testing::MemoryData>(patched, 0, patched.size())) {}

  std::shared_ptr<testing::MemoryData> original;
  std::shared_ptr<testing::MemoryData> patched;
  std::function<void(ChangingInputsEnv&)> change;

  std::unique_ptr<platform::File> openForReading(const std::string& name) override {
    if (name == "a") return std::make_unique<testing::MemoryFile>(original);
    if (name != "b") return ReplacingEnv::openForReading(name);
    return std::make_unique<ChangedOnCopyFile>(std::make_unique<testing::MemoryFile>(patched),
                                               [this] {
                                                 if (change) change(*this);
                                               });
  }
};

/// A terminal on both streams whose clock moves on at every look.
class SlowTerminalEnv : public testing::CapturingEnv {
 public:
  double now = 0;
  bool isTerminal(platform::Stream) override { return true; }
  double monotonicSeconds() override { return now += 0.4; }
};

int failureStatus(platform::Env& env, const TempDir& dir) {
  try {
    createPatch(env, dir.file("a"), dir.file("b"), dir.file("p"), "");
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message, "Can't write to patch file");
    return exitStatus(failure.status);
  }
  return 0;
}

TEST(CreatePatchTest, ADirectlyWrittenPatchThatFailsIsEmptied) {
  TempDir dir;
  writeFile(dir.file("a"), std::string(100000, 'a'));
  writeFile(dir.file("b"), std::string(50000, 'a') + std::string(50000, 'b'));
  struct Fault {
    size_t writeLimit;
    bool closeFails;
  };
  // A write failing in the header, one failing inside the block data, and a
  // close reporting a delayed write error after every write succeeded.
  for (Fault fault : {Fault{3, false}, Fault{70000, false}, Fault{SIZE_MAX, true}}) {
    FaultyPatchEnv env;
    env.writeLimit = fault.writeLimit;
    env.closeFails = fault.closeFails;
    EXPECT_EQ(failureStatus(env, dir), 5) << fault.writeLimit;
    EXPECT_EQ(env.out.find("Completed!"), std::string::npos);
    EXPECT_NE(env.out.find("Writing patch file: "), std::string::npos);
    // Nothing of the cut patch is left to be applied in part.
    EXPECT_EQ(env.contents, "");
  }
}

TEST(CreatePatchTest, AReplacementThatFailsIsNeverCommitted) {
  TempDir dir;
  const std::string original(3 << 20, 'a');
  const std::string patched = std::string(1 << 20, 'a') + std::string(2 << 20, 'b');
  writeFile(dir.file("a"), original);
  writeFile(dir.file("b"), patched);
  writeFile(dir.file("p"), "kept");
  struct Fault {
    size_t writeLimit;
    bool commitFails;
  };
  // A write failing in the header, before the scan; one failing inside the
  // long block, while the scan runs; and a commit that fails after every
  // write succeeded.
  for (Fault fault : {Fault{3, false}, Fault{1 << 20, false}, Fault{SIZE_MAX, true}}) {
    ReplacingEnv env;
    env.writeLimit = fault.writeLimit;
    env.commitFails = fault.commitFails;
    EXPECT_EQ(failureStatus(env, dir), 5) << fault.writeLimit;
    EXPECT_TRUE(env.out.ends_with("Writing patch file: " + dir.file("p") + "\n")) << env.out;
    EXPECT_EQ(env.log.names, std::vector<std::string>{dir.file("p")});
    EXPECT_EQ(env.log.committed, 0);
    EXPECT_EQ(env.log.discarded, 1);
    EXPECT_EQ(env.directOpens, 0);
    EXPECT_EQ(readFile(dir.file("p")), "kept");
  }
}

TEST(CreatePatchTest, AFailureBeforeTheEndDiscardsTheReplacement) {
  TempDir dir;
  writeFile(dir.file("a"), "0123456789");
  writeFile(dir.file("b"), "01234X6789");
  writeFile(dir.file("same"), "0123456789");
  writeFile(dir.file("p"), "kept");
  struct Case {
    std::string patched;
    std::string message;
    int status;
    bool replacementMade;
  };
  for (const Case& c : std::vector<Case>{
           {dir.file("same"), "", 7, true},
           {dir.file("b"), dir.file("missing"), 4, false},
       }) {
    ReplacingEnv env;
    try {
      createPatch(env, dir.file("a"), c.patched, dir.file("p"), c.message);
      ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(exitStatus(failure.status), c.status);
    }
    EXPECT_EQ(env.log.names.size(), c.replacementMade ? 1u : 0u) << c.status;
    EXPECT_EQ(env.log.committed, 0);
    EXPECT_EQ(env.directOpens, 0);
    EXPECT_EQ(readFile(dir.file("p")), "kept");
  }
}

TEST(CreatePatchTest, APatchIsNeverWrittenOverAnInput) {
  TempDir dir;
  const std::string original = "0123456789abcdef";
  const std::string patched = "0123X56789abcdeY";
  writeFile(dir.file("a"), original);
  writeFile(dir.file("b"), patched);
  writeFile(dir.file("m"), "message");
  writeFile(dir.file("image"), "the running program");
  std::filesystem::create_symlink(dir.file("b"), dir.file("link"));
  for (const std::string& output :
       {dir.file("a"), dir.file("b"), dir.file("m"), dir.file("link"), dir.file("image")}) {
    ReplacingEnv env;
    PatchDestination destination(output);
    destination.protectedNames = {dir.file("image")};
    try {
      createPatch(env, dir.file("a"), dir.file("b"), destination, dir.file("m"));
      ADD_FAILURE() << "no failure for " << output;
    } catch (const Failure& failure) {
      EXPECT_EQ(exitStatus(failure.status), 5);
      EXPECT_EQ(failure.message, "Can't write to patch file");
    }
    // Every line up to the one naming the patch, as for an output that
    // cannot be opened; nothing was made to take the name.
    EXPECT_EQ(env.out, "Original file: " + dir.file("a") + "\nPatched file: " + dir.file("b") +
                           "\nComparing files... DONE\nFound 2 bytes in 2 blocks.\n"
                           "Writing patch file: " +
                           output + "\n");
    EXPECT_TRUE(env.log.names.empty());
    EXPECT_EQ(env.directOpens, 0);
    EXPECT_EQ(readFile(dir.file("a")), original);
    EXPECT_EQ(readFile(dir.file("b")), patched);
    EXPECT_EQ(readFile(dir.file("m")), "message");
    EXPECT_EQ(readFile(dir.file("image")), "the running program");
  }
}

TEST(CreatePatchTest, ProgressOnATerminalLeavesTheLineAsItIs) {
  TempDir dir;
  std::string original(3 << 20, 'x');
  std::string patched = original;
  patched[1 << 20] = 'y';
  writeFile(dir.file("a"), original);
  writeFile(dir.file("b"), patched);
  SlowTerminalEnv env;
  createPatch(env, dir.file("a"), dir.file("b"), dir.file("p"), "");
  EXPECT_EQ(env.out, "Original file: " + dir.file("a") + "\nPatched file: " + dir.file("b") +
                         "\nComparing files... DONE\nFound 1 byte in 1 block.\n"
                         "Writing patch file: " +
                         dir.file("p") + "\nCompleted!\n");
  // Percentages were shown and then wiped with spaces.
  EXPECT_NE(env.err.find("%"), std::string::npos);
  ASSERT_GE(env.err.size(), 15u) << env.err;
  EXPECT_EQ(env.err.substr(env.err.size() - 15),
            std::string(5, '\b') + "     " + std::string(5, '\b'));
}

TEST(CreatePatchTest, AnInputThatStopsDeliveringIsAFailure) {
  TempDir dir;
  const std::string original(300000, 'a');
  const std::string patched = std::string(1000, 'b') + std::string(299000, 'a');
  writeFile(dir.file("a"), original);
  writeFile(dir.file("b"), patched);
  writeFile(dir.file("m"), "message");
  writeFile(dir.file("p"), "kept");
  struct Case {
    std::string name;
    std::string contents;
    size_t cut;
    std::string message;
  };
  // A cut inside the first chunk of the scan and one after the difference,
  // where the rest of the files would otherwise pass for equal.
  for (const Case& c : std::vector<Case>{
           {"a", original, 10, "Could not open original file"},
           {"a", original, 290000, "Could not open original file"},
           {"b", patched, 290000, "Could not open patched file"},
           {"m", "message", 3, "Could not open message file"},
       }) {
    SCOPED_TRACE(c.name + " cut at " + std::to_string(c.cut));
    testing::CutFileEnv env(dir.file(c.name), c.contents, c.cut);
    try {
      createPatch(env, dir.file("a"), dir.file("b"), dir.file("p"), dir.file("m"));
      ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(exitStatus(failure.status), 4);
      EXPECT_EQ(failure.message, c.message);
    }
    // A cut scan ends the progress line without " DONE".
    EXPECT_EQ(env.out.ends_with("Comparing files..."), c.name != "m") << env.out;
    EXPECT_EQ(readFile(dir.file("p")), "kept");
  }
}

TEST(CreatePatchTest, AnInputChangedWhileALongBlockIsCopiedLeavesNoPatch) {
  TempDir dir;
  // One long block of 1.5 MiB in files of 3 MiB. Where it comes first, it
  // ends, and its patched side is copied from the file again, while the
  // scan still has half the files to read; where it comes last, the copy
  // comes after the scan has read everything, and only the copy can notice.
  const size_t size = 3 << 20;
  const size_t half = 3 << 19;
  const std::string original(size, 'a');
  const std::string first = std::string(half, 'b') + std::string(size - half, 'a');
  const std::string last = std::string(size - half, 'a') + std::string(half, 'b');
  writeFile(dir.file("p"), "kept");
  struct Case {
    const char* name;
    const std::string& patched;
    std::function<void(ChangingInputsEnv&)> change;
    std::string message;  // empty: the patch is made, as of still files
  };
  const std::string written(4096, 'c');
  const std::string same(4096, 'b');
  for (const Case& c : std::vector<Case>{
           {"4 KiB written into the patched side already scanned", first,
            [&](ChangingInputsEnv& env) { env.patched->write(65536, written.data(), 4096); },
            "Could not open patched file"},
           {"4 KiB written into the last block's patched side", last,
            [&](ChangingInputsEnv& env) { env.patched->write(size - 4096, written.data(), 4096); },
            "Could not open patched file"},
           {"the patched file cut inside the last block", last,
            [](ChangingInputsEnv& env) { env.patched->resize(2 << 20); },
            "Could not open patched file"},
           {"the patched file cut inside the first block", first,
            [](ChangingInputsEnv& env) { env.patched->resize(1 << 20); },
            "Could not open patched file"},
           {"the patched file cut after the first block", first,
            [](ChangingInputsEnv& env) { env.patched->resize(2 << 20); },
            "Could not open patched file"},
           {"the original cut after the first block", first,
            [](ChangingInputsEnv& env) { env.original->resize(2 << 20); },
            "Could not open original file"},
           {"the original cut once the scan has read it", last,
            [](ChangingInputsEnv& env) { env.original->resize(2 << 20); }, ""},
           {"the patched side written with the bytes it holds", first,
            [&](ChangingInputsEnv& env) { env.patched->write(65536, same.data(), 4096); }, ""},
       }) {
    SCOPED_TRACE(c.name);
    ChangingInputsEnv env(original, c.patched);
    env.change = c.change;
    try {
      createPatch(env, "a", "b", dir.file("p"), "");
      EXPECT_EQ(c.message, "") << "no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(exitStatus(failure.status), 4);
      EXPECT_EQ(failure.message, c.message);
    }
    if (!c.message.empty()) {
      EXPECT_EQ(env.out.find("Completed!"), std::string::npos) << env.out;
      EXPECT_EQ(env.log.committed, 0);
      EXPECT_EQ(env.log.discarded, 1);
      continue;
    }
    // What was read is what the patch holds: the patch of still files.
    ChangingInputsEnv still(original, c.patched);
    createPatch(still, "a", "b", dir.file("p"), "");
    EXPECT_EQ(env.log.committed, 1);
    EXPECT_EQ(env.log.contents, still.log.contents);
    EXPECT_TRUE(env.out.ends_with("Completed!\n")) << env.out;
  }
  EXPECT_EQ(readFile(dir.file("p")), "kept");
}

}  // namespace
}  // namespace varnel
