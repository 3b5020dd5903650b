#include "cli/front_end.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "base/failure.h"
#include "platform/env.h"
#include "support/test_env.h"

namespace varnel {
namespace {

using testing::CapturingEnv;

/// Runs out of memory when the named file is opened.
class OutOfMemoryEnv : public CapturingEnv {
 public:
  explicit OutOfMemoryEnv(std::string failing) : failing_(std::move(failing)) {}

  std::unique_ptr<platform::File> openForReading(const std::string& name) override {
    if (name == failing_) throw std::bad_alloc();
    return CapturingEnv::openForReading(name);
  }

 private:
  std::string failing_;
};

TEST(FrontEndTest, MemoryRunningOutIsAFailureOfItsOwn) {
  OutOfMemoryEnv env("p.pat");
  platform::ScopedEnv scoped(env);
  try {
    runVarnel({"--patch", "p.pat"});
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.status, Status::kOutOfMemory);
    EXPECT_EQ(failure.message, "Not enough memory");
  }

  std::string name = "varnel";
  std::string option = "--patch";
  std::string patch = "p.pat";
  char* argv[] = {name.data(), option.data(), patch.data()};
  EXPECT_EQ(runProcess(3, argv), 11);
  EXPECT_EQ(env.err, "Error: Not enough memory\n");
}

}  // namespace
}  // namespace varnel
