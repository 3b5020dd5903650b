/*
 * Runs the guard on real files in a temporary directory and looks at the disk after its scope has
 * ended. The cases differ in how the scope is left, whether the file was kept and whether it was
 * still open.
 */
#include "cli/temp_file_guard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "support/test_env.h"

namespace varnel {
namespace {

TEST(TempFileGuardTest, RemovesTheFileUnlessAFailureLeavesAKeptOne) {
  struct Case {
    const char* name;
    bool kept;
    bool failing;
    bool remains;
  };
  testing::TempDir dir;
  const std::string name = dir.file("patch.tmp");
  for (const Case& c : std::vector<Case>{
           {"normal end", false, false, false},
           {"normal end, kept", true, false, false},
           {"failure", false, true, false},
           {"failure, kept", true, true, true},
       }) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, since an earlier guard may have removed it.
    testing::writeFile(name, "patch");
    try {
      // Made inside the try, so that a throw destroys it during unwinding, before the handler
      // runs.
      TempFileGuard guard(platform::systemEnv(), name);
      if (c.kept) guard.keep();
      if (c.failing) throw std::runtime_error("failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(std::filesystem::exists(name), c.remains);
  }
}

TEST(TempFileGuardTest, AGuardMadeWhileAFailureUnwindsStillRemovesOnItsNormalEnd) {
  testing::TempDir dir;
  const std::string name = dir.file("patch.tmp");
  testing::writeFile(name, "patch");
  struct Unwinding {
    std::string name;
    ~Unwinding() {
      // The exception is already in flight here, so the guard counts 1 at its start and 1 at its
      // end; as 1 > 1 is false, the end is normal and `keep` does not save the file.
      TempFileGuard guard(platform::systemEnv(), name);
      guard.keep();
    }
  };
  try {
    Unwinding unwinding{name};
    throw std::runtime_error("failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(std::filesystem::exists(name));
}

TEST(TempFileGuardTest, AnOpenFileIsClosedAndRemoved) {
  testing::TempDir dir;
  setenv("TMPDIR", dir.path().c_str(), 1);
  std::optional<platform::TempFile> temp = platform::systemEnv().createTempFile();
  unsetenv("TMPDIR");
  ASSERT_TRUE(temp.has_value());
  // Copied before the move below gives `temp` to the guard.
  const std::string name = temp->name;
  {
    TempFileGuard guard(platform::systemEnv(), std::move(*temp));
    ASSERT_NE(guard.file(), nullptr);
    EXPECT_TRUE(guard.file()->write("x", 1));
  }
  EXPECT_FALSE(std::filesystem::exists(name));
}

}  // namespace
}  // namespace varnel
