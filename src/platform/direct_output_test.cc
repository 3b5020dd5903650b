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
  size_t stopAfterWrites = SIZE_MAX;  ///< a stop is recorded after this many writes
  bool syncFails = false;
  bool closeFails = false;
  bool openFails = false;
  bool stop = false;
  size_t writes = 0;

  void holdStops(bool hold) override { calls.push_back(hold ? "hold" : "release"); }
  bool stopRequested() override { return stop; }
  void copyExecutePermission(const std::string& source, const std::string& target) override {
    calls.push_back("execute " + source + " " + target);
  }
  std::unique_ptr<File> openForWriting(const std::string& name) override;
};

class RecordingFile final : public File {
 public:
  explicit RecordingFile(RecordingEnv& env) : env_(env) {}
  int64_t read(void*, size_t) override { return -1; }
  bool write(const void* data, size_t count) override {
    env_.calls.push_back("write");
    env_.contents.append(static_cast<const char*>(data), count);
    if (++env_.writes == env_.stopAfterWrites) env_.stop = true;
    return true;
  }
  bool seek(uint64_t) override { return true; }
  uint64_t tell() const override { return env_.contents.size(); }
  uint64_t size() const override { return 0; }
  bool sync() override {
    env_.calls.push_back("flush");
    return !env_.syncFails;
  }
  bool truncate() override {
    env_.calls.push_back("truncate");
    env_.contents.clear();
    return true;
  }
  bool close() override {
    if (closed_) return true;
    closed_ = true;
    env_.calls.push_back("close");
    return !env_.closeFails;
  }

 private:
  RecordingEnv& env_;
  bool closed_ = false;
};

std::unique_ptr<File> RecordingEnv::openForWriting(const std::string& name) {
  calls.push_back("open " + name);
  if (openFails) return nullptr;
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
      DirectOutput output(env, "out");
      EXPECT_EQ(output.opened(), !c.openFails);
      if (output.opened()) {
        output.addExecutePermissionOf("tool");
        ASSERT_TRUE(output.file().write("head", 4));
        ASSERT_TRUE(output.file().write("body", 4));
        if (c.commits) committed = output.commit();
      }
    }
    EXPECT_EQ(committed, c.committed);
    EXPECT_EQ(env.contents, c.contents);
    EXPECT_EQ(env.calls, c.calls);
  }
}

}  // namespace
}  // namespace varnel::platform
