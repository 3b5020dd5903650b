// A window on a file: its positions are the file's moved by its start, its
// reads stop at its end, and a file cut under it shows as a short read.
#include "patch/file_window.h"

#include <gtest/gtest.h>

#include <string>

#include "support/memory_env.h"

namespace varnel {
namespace {

TEST(FileWindowTest, ReadsOnlyItsStretch) {
  std::string contents = "imagePATCH1-bodyTRLR";
  testing::MemoryFile file(contents);
  FileWindow window(file, 5, 11);
  EXPECT_EQ(window.size(), 11u);
  EXPECT_EQ(window.tell(), 0u);
  char bytes[32] = {};
  ASSERT_EQ(window.read(bytes, sizeof bytes), 11);
  EXPECT_EQ(std::string(bytes, 11), "PATCH1-body");
  EXPECT_EQ(window.read(bytes, sizeof bytes), 0);
  ASSERT_EQ(window.readAt(6, bytes, sizeof bytes), 5);
  EXPECT_EQ(std::string(bytes, 5), "-body");
  EXPECT_EQ(window.readAt(11, bytes, 1), 0);
  ASSERT_TRUE(window.seek(2));
  ASSERT_EQ(window.read(bytes, 3), 3);
  EXPECT_EQ(std::string(bytes, 3), "TCH");
  // Nothing is written into a window that is read.
  EXPECT_FALSE(window.writeAt(10, "xy", 2));
  EXPECT_EQ(contents, "imagePATCH1-bodyTRLR");
}

TEST(FileWindowTest, AFileCutUnderTheWindowReadsShort) {
  std::string contents = "imagePATCH1-bodyTRLR";
  testing::MemoryFile file(contents);
  FileWindow window(file, 5, 11);
  contents.resize(9);
  char bytes[32] = {};
  EXPECT_EQ(window.read(bytes, sizeof bytes), 4);
  EXPECT_EQ(window.size(), 11u);
}

TEST(FileWindowTest, WritesLandAfterItsStart) {
  std::string contents;
  testing::MemoryFile file(contents);
  ASSERT_TRUE(file.write("image", 5));
  FileWindow window(file, 5, std::nullopt);
  ASSERT_TRUE(window.write("PATCH1", 6));
  ASSERT_TRUE(window.write("----", 4));
  ASSERT_TRUE(window.writeAt(6, "body", 4));
  EXPECT_EQ(window.tell(), 10u);
  EXPECT_TRUE(window.close());
  // The file stays open for its owner, which writes on after the window.
  ASSERT_TRUE(file.write("TRLR", 4));
  EXPECT_EQ(contents, "imagePATCH1bodyTRLR");
}

}  // namespace
}  // namespace varnel
