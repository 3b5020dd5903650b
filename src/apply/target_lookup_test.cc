#include "apply/target_lookup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace varnel {
namespace {
namespace fs = std::filesystem;

TEST(TargetLookupTest, FolderOfAPath) {
  EXPECT_EQ(folderOf("/home/user/fix"), "/home/user/");
  EXPECT_EQ(folderOf("/fix"), "/");
  EXPECT_EQ(folderOf("fix"), "");
  EXPECT_EQ(folderOf(""), "");
}

/// A current directory and, beside it, the folder of a copy's image.
class TargetLookupFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::create_directories(root_.path() / "here");
    fs::create_directories(root_.path() / "image" / "sub");
    fs::current_path(root_.path() / "here");
    testing::writeFile(root_.file("image/game.bin"), "beside");
    testing::writeFile(root_.file("image/sub/part.bin"), "beside");
    testing::writeFile(root_.file("image/both.bin"), "beside");
    testing::writeFile(root_.file("here/both.bin"), "here");
    testing::writeFile(root_.file("here/dropped.bin"), "dropped");
    fs::create_directories(root_.path() / "here" / "folder.bin");
    testing::writeFile(root_.file("image/folder.bin"), "beside");
  }
  void TearDown() override { fs::current_path(previous_); }

  testing::TempDir root_;
  fs::path previous_;
};

TEST_F(TargetLookupFilesTest, StoredNameHereThenBesideTheImageThenDropped) {
  const std::string folder = root_.file("image") + "/";
  struct Case {
    const char* name;
    std::string stored;
    TargetLookup lookup;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"plain tool", "game.bin", {}, "game.bin"},
      {"beside the image", "game.bin", {"", folder}, folder + "game.bin"},
      {"in a folder beside the image", "sub/part.bin", {"", folder}, folder + "sub/part.bin"},
      {"here first", "both.bin", {"", folder}, "both.bin"},
      {"a folder here is still what is meant", "folder.bin", {"", folder}, "folder.bin"},
      {"nowhere", "missing.bin", {"", folder}, "missing.bin"},
      {"absolute names are not moved",
       root_.file("here/missing.bin"),
       {"", folder},
       root_.file("here/missing.bin")},
      {"dropped file wins", "both.bin", {"dropped.bin", folder}, "dropped.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(targetNameFor(platform::systemEnv(), c.stored, c.lookup), c.expected);
  }
}

}  // namespace
}  // namespace varnel
