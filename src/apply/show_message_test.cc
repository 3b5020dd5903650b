#include "apply/show_message.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

/// Records what the viewer was asked for and what the file held by then.
class ViewerEnv final : public testing::CapturingEnv {
 public:
  std::optional<std::string> directory;
  std::optional<bool> writeResult;  // instead of the real write
  bool viewerStarts = true;
  std::vector<std::string> viewed;
  std::string fileWhenViewed;

  std::optional<std::string> tempDirectory() override { return directory; }
  bool writeMessageFile(const std::string& path, std::string_view bytes) override {
    if (writeResult) return *writeResult;
    return CapturingEnv::writeMessageFile(path, bytes);
  }
  bool openInViewer(const std::string& path) override {
    viewed.push_back(path);
    fileWhenViewed = readFile(path);
    return viewerStarts;
  }
};

class ShowMessageTest : public ::testing::Test {
 protected:
  ShowMessageTest() {
    env_.directory = dir_.path().string() + "/";
    path_ = dir_.file("PATCH.TXT");
  }

  TempDir dir_;
  ViewerEnv env_;
  std::string path_;
};

TEST_F(ShowMessageTest, WritesTheFileBeforeTheViewerOpensIt) {
  for (const std::string& message :
       {std::string("x"), std::string("line one\r\nline two\n"), std::string("a\0b", 3)}) {
    env_.viewed.clear();
    showMessage(env_, message);
    EXPECT_EQ(readFile(path_), message);
    EXPECT_EQ(env_.viewed, std::vector<std::string>{path_});
    EXPECT_EQ(env_.fileWhenViewed, message);
  }
  EXPECT_EQ(env_.out, "");
}

TEST_F(ShowMessageTest, ReplacesAnEarlierFileWhetherShorterOrLonger) {
  writeFile(path_, "an older and much longer message");
  showMessage(env_, "short");
  EXPECT_EQ(readFile(path_), "short");
  showMessage(env_, "a longer one this time");
  EXPECT_EQ(readFile(path_), "a longer one this time");
}

TEST_F(ShowMessageTest, FallsBackToTheConsole) {
  struct Case {
    const char* name;
    bool haveDirectory;
    std::optional<bool> write;  // what the system reports instead of the real write
    bool viewerStarts;
    bool viewerAsked;
    std::string fileAfter;  // PATCH.TXT afterwards; empty when absent
  };
  const std::string message = "Read me\n";
  for (const Case& c : std::vector<Case>{
           {"no temporary directory", false, std::nullopt, true, false, ""},
           {"file cannot be created", true, false, true, false, ""},
           {"file cut short", true, false, true, false, ""},
           {"no viewer", true, std::nullopt, false, true, message},
       }) {
    SCOPED_TRACE(c.name);
    fs::remove(path_);
    env_.out.clear();
    env_.viewed.clear();
    env_.directory =
        c.haveDirectory ? std::optional<std::string>(dir_.path().string() + "/") : std::nullopt;
    env_.writeResult = c.write;
    env_.viewerStarts = c.viewerStarts;
    showMessage(env_, message);
    // The bytes unchanged, then a line end: a message ending in a newline is
    // followed by an empty line.
    EXPECT_EQ(env_.out, "Read me\n\n");
    EXPECT_EQ(env_.viewed.size(), c.viewerAsked ? 1u : 0u);
    EXPECT_EQ(fs::exists(path_), !c.fileAfter.empty());
    if (!c.fileAfter.empty()) {
      EXPECT_EQ(readFile(path_), c.fileAfter);
    }
  }
}

TEST_F(ShowMessageTest, AFileTheSystemRefusesFallsBackWithNothingWritten) {
  // What the system refuses is its own rule (a link, a lock, a directory in
  // the file's place); the apply layer only sees the refusal.
  fs::create_directory(path_);
  showMessage(env_, "text");
  EXPECT_EQ(env_.out, "text\n");
  EXPECT_TRUE(env_.viewed.empty());
  EXPECT_TRUE(fs::is_directory(path_));
}

}  // namespace
}  // namespace varnel
