/*
 * Checks `DirectOutput` and `openOutput` by the exact order of the calls they make. `RecordingEnv`
 * hands out `RecordingFile` and `RecordingReplacement` objects that refer back to it, so the
 * environment's and the files' calls land in one list, `calls`, and the written bytes in
 * `contents`. The tests run tables of cases: each sets the failures to simulate, lets the output
 * go out of scope, and then compares the list with the expected one.
 */
#include "platform/direct_output.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace varnel::platform {
namespace {

/// Records, in order, every call a direct output makes of the environment
/// and of its file; the file's bytes land in `contents`.
class RecordingEnv : public testing::CapturingEnv {
 public:
  std::vector<std::string> calls;
  std::string contents;
  // At the default of `SIZE_MAX` the count of writes is not reached and no stop is recorded.
  size_t stopAfterWrites = SIZE_MAX;  ///< a stop is recorded after this many writes
  bool syncFails = false;
  bool closeFails = false;
  bool openFails = false;
  bool stop = false;
  bool replacementMade = false;  ///< `createReplacement` gives one
  size_t writes = 0;

  void holdStops(bool hold) override { calls.push_back(hold ? "hold" : "release"); }
  bool stopRequested() override { return stop; }
  void copyExecutePermission(const std::string& source, const std::string& target) override {
    calls.push_back("execute " + source + " " + target);
  }
  std::unique_ptr<File> openForWriting(const std::string& name) override;
  std::unique_ptr<ReplacementFile> createReplacement(const std::string& name) override;
};

// Keeps its bytes and its failure switches in the environment, so that the results can still be
// checked after the output has destroyed the file.
class RecordingFile final : public File {
 public:
  explicit RecordingFile(RecordingEnv& env) : env_(env) {}
  int64_t read(void*, size_t) override { return -1; }
  bool write(const void* data, size_t count) override {
    env_.calls.push_back("write");
    env_.contents.append(static_cast<const char*>(data), count);
    // The write that triggers the stop still succeeds; the output learns of the stop only by
    // asking `stopRequested`.
    if (++env_.writes == env_.stopAfterWrites) env_.stop = true;
    return true;
  }
  bool seek(uint64_t) override { return true; }
  uint64_t tell() const override { return env_.contents.size(); }
  uint64_t size() const override { return 0; }
  bool sync() override {
    // Logged before the result is decided, so a flush that fails shows up in the list as well.
    env_.calls.push_back("flush");
    return !env_.syncFails;
  }
  bool truncate() override {
    env_.calls.push_back("truncate");
    env_.contents.clear();
    return true;
  }
  bool close() override {
    // A repeated close succeeds without a second log line or a second failure.
    if (closed_) return true;
    closed_ = true;
    env_.calls.push_back("close");
    return !env_.closeFails;
  }

 private:
  RecordingEnv& env_;
  bool closed_ = false;
};

/// A replacement whose file is the environment's recording file.
class RecordingReplacement final : public ReplacementFile {
 public:
  // The file is made directly, not through `openForWriting`, so a replacement leaves no "open" in
  // the list.
  explicit RecordingReplacement(RecordingEnv& env) : env_(env), file_(env) {}
  File& file() override { return file_; }
  void addExecutePermissionOf(const std::string& source) override {
    env_.calls.push_back("replacement execute " + source);
  }
  bool commit() override {
    env_.calls.push_back("replacement commit");
    return true;
  }

 private:
  RecordingEnv& env_;
  RecordingFile file_;
};

std::unique_ptr<ReplacementFile> RecordingEnv::createReplacement(const std::string& name) {
  // Logged even when none is made, which shows that `openOutput` tries a replacement before it
  // opens the name in place.
  calls.push_back("replacement " + name);
  if (!replacementMade) return nullptr;
  return std::make_unique<RecordingReplacement>(*this);
}

std::unique_ptr<File> RecordingEnv::openForWriting(const std::string& name) {
  calls.push_back("open " + name);
  if (openFails) return nullptr;
  // Opening truncates, as a real open for writing does. The case of a failing close depends on it:
  // the file is emptied there by the second open alone, with no "truncate" logged.
  contents.clear();
  return std::make_unique<RecordingFile>(*this);
}

TEST(DirectOutputTest, StopsAreHeldWhileWritingAndACutOutputIsEmptied) {
  struct Case {
    const char* what;
    size_t stopAfterWrites;
    bool syncFails;
    bool closeFails;
    bool openFails;
    bool commits;  // the writer gets to commit; otherwise a failure ends the run first
    bool committed;
    std::string contents;
    std::vector<std::string> calls;
  };
  // In the second case the stop is recorded by the write of "head", yet "body" is still written.
  // `commit` then finds the stop before it flushes, so "truncate" and "close" follow with no
  // "flush" between. "execute tool out" appears only in the case that succeeds, after the close
  // and before the release.
  const Case cases[] = {
      {"written whole",
       SIZE_MAX,
       false,
       false,
       false,
       true,
       true,
       "headbody",
       {"hold", "open out", "write", "write", "flush", "close", "execute tool out", "release"}},
      {"a stop while writing",
       1,
       false,
       false,
       false,
       true,
       false,
       "",
       {"hold", "open out", "write", "write", "truncate", "close", "release"}},
      {"a failure ends the run while writing",
       SIZE_MAX,
       false,
       false,
       false,
       false,
       false,
       "",
       {"hold", "open out", "write", "write", "truncate", "close", "release"}},
      {"a flush that fails",
       SIZE_MAX,
       true,
       false,
       false,
       true,
       false,
       "",
       {"hold", "open out", "write", "write", "flush", "truncate", "close", "release"}},
      {"a delayed write error at the close",
       SIZE_MAX,
       false,
       true,
       false,
       true,
       false,
       "",
       {"hold", "open out", "write", "write", "flush", "close", "open out", "release"}},
      {"the name cannot be opened",
       SIZE_MAX,
       false,
       false,
       true,
       false,
       false,
       "",
       {"hold", "open out", "release"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingEnv env;
    env.stopAfterWrites = c.stopAfterWrites;
    env.syncFails = c.syncFails;
    env.closeFails = c.closeFails;
    env.openFails = c.openFails;
    bool committed = false;
    {
      // The inner scope runs the destructor before the checks. It empties an output that was not
      // committed, and it ends the hold when the open failed.
      DirectOutput output(env, "out");
      EXPECT_EQ(output.opened(), !c.openFails);
      if (output.opened()) {
        output.addExecutePermissionOf("tool");
        ASSERT_TRUE(output.file().write("head", 4));
        ASSERT_TRUE(output.file().write("body", 4));
        // Without this call the destructor takes over, which stands for a failure that ends the
        // run midway.
        if (c.commits) committed = output.commit();
      }
    }
    EXPECT_EQ(committed, c.committed);
    EXPECT_EQ(env.contents, c.contents);
    // Also shows that the hold ends once: `commit` and the destructor both call `release`, but the
    // list has a single "release".
    EXPECT_EQ(env.calls, c.calls);
  }
}

TEST(OpenOutputTest, AReplacementWhereOneCanBeMadeTheNameInPlaceOtherwise) {
  struct Case {
    const char* what;
    bool replacementMade;
    bool openFails;
    bool opened;
    std::vector<std::string> calls;
  };
  // The replacement case has no "hold", since only the output written in place holds stops. In the
  // last case `openOutput` gives up the output it could not open, whose hold has ended by the time
  // nullptr is returned.
  const Case cases[] = {
      {"a replacement",
       true,
       false,
       true,
       {"replacement out", "replacement execute tool", "write", "replacement commit"}},
      {"in place",
       false,
       false,
       true,
       {"replacement out", "hold", "open out", "write", "flush", "close", "execute tool out",
        "release"}},
      {"neither", false, true, false, {"replacement out", "hold", "open out", "release"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingEnv env;
    env.replacementMade = c.replacementMade;
    env.openFails = c.openFails;
    {
      std::unique_ptr<Output> output = openOutput(env, "out");
      // An assertion, not an expectation, so a wrong result leaves the test before the steps that
      // depend on it.
      ASSERT_EQ(output != nullptr, c.opened);
      if (output) {
        output->addExecutePermissionOf("tool");
        ASSERT_TRUE(output->file().write("body", 4));
        EXPECT_TRUE(output->commit());
      }
    }
    EXPECT_EQ(env.calls, c.calls);
  }
}

}  // namespace
}  // namespace varnel::platform
