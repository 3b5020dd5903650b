#include "platform/system_cause.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/env.h"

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
  EXPECT_EQ(directory.code, EISDIR);
#endif
  noteSystemCause("write", ENOSPC);
  EXPECT_EQ(systemEnv().openForReading("no such file here"), nullptr);
  EXPECT_NE(std::string(lastSystemCause().call), "write");
  forgetSystemCause();
  EXPECT_FALSE(lastSystemCause());
}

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
}

}  // namespace
}  // namespace varnel::platform
