/*
 * Checks the slot that holds the last failed system call: an open replaces what was there, a
 * KeptSystemCause restores it after cleanup, and describeSystemCause makes one line of it. The
 * slot outlives a test, so those that read it first record a cause or open a file.
 */
#include "platform/system_cause.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/env.h"
#include "support/test_env.h"

namespace varnel::platform {
namespace {

TEST(SystemCauseTest, AnOpenForgetsAndAFailedOneRecordsItsCall) {
  noteSystemCause("write", ENOSPC);
  // A file that opens wipes what an earlier file left.
  std::unique_ptr<File> file = systemEnv().openForReading(".");
  EXPECT_EQ(file, nullptr);
  const SystemCause directory = lastSystemCause();
  ASSERT_TRUE(directory);
#if defined(_WIN32)
  EXPECT_STREQ(directory.call, "CreateFile");
#else
  EXPECT_STREQ(directory.call, "open");
  // A read-only open of a directory succeeds on POSIX itself, so EISDIR has to come from the
  // platform layer's own check.
  EXPECT_EQ(directory.code, EISDIR);
#endif
  noteSystemCause("write", ENOSPC);
  EXPECT_EQ(systemEnv().openForReading("no such file here"), nullptr);
  EXPECT_NE(std::string(lastSystemCause().call), "write");
  forgetSystemCause();
  EXPECT_FALSE(lastSystemCause());
}

#if !defined(_WIN32)
TEST(SystemCauseTest, AFileCutShortWhileItIsReadLeavesNoCause) {
  testing::TempDir dir;
  const std::string path = dir.file("cut.bin");
  testing::writeFile(path, std::string(4096, 'x'));
  std::unique_ptr<File> file = systemEnv().openForReading(path);
  ASSERT_NE(file, nullptr);
  testing::writeFile(path, "xx");
  char buffer[4096];
  // Of the 4096 bytes asked for, the 2 left are returned; a short read is no failed call, so the
  // slot stays empty.
  EXPECT_EQ(file->read(buffer, sizeof buffer), 2);
  EXPECT_FALSE(lastSystemCause());
}
#endif

TEST(SystemCauseTest, CleanupKeepsTheCauseOfTheFailedStep) {
  noteSystemCause("fdatasync", EIO);
  {
    KeptSystemCause kept;
    noteSystemCause("close", EBADF);
    forgetSystemCause();
  }
  EXPECT_STREQ(lastSystemCause().call, "fdatasync");
  EXPECT_EQ(lastSystemCause().code, EIO);
  forgetSystemCause();
  {
    // The slot is empty when kept, so the destructor notes a null call and thereby wipes the close
    // failure.
    KeptSystemCause kept;
    noteSystemCause("close", EBADF);
  }
  EXPECT_FALSE(lastSystemCause());
}

TEST(SystemCauseTest, DescribesTheCallTheTextAndTheNumber) {
  EXPECT_EQ(describeSystemCause({}), "");
#if defined(_WIN32)
  const std::string text = describeSystemCause({"CreateFile", 2});
  EXPECT_EQ(text.rfind("CreateFile: ", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 10), " (error 2)") << text;
#else
  EXPECT_EQ(describeSystemCause({"open", ENOENT}), "open: No such file or directory (errno 2)");
#endif
  // The tool's own words, where it gives them, stand in for the system's.
  const std::string own = describeSystemCause({"lock", 11, "the file is in use"});
  // Both systems' endings, (errno 11) and (error 11), begin alike and share their last four
  // characters.
  EXPECT_EQ(own.rfind("lock: the file is in use (err", 0), 0u) << own;
  EXPECT_EQ(own.substr(own.size() - 4), " 11)") << own;
}

}  // namespace
}  // namespace varnel::platform
