#include "platform/env_wrapper.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace varnel::platform {
namespace {

/// Notes which of its two ways of opening a file for reading is asked.
class OpenRecordingEnv : public testing::CapturingEnv {
 public:
  std::vector<std::string> calls;

  std::unique_ptr<File> openForReading(const std::string& name) override {
    calls.push_back("read " + name);
    return nullptr;
  }
  std::unique_ptr<File> openForSteadyReading(const std::string& name) override {
    calls.push_back("steady " + name);
    return nullptr;
  }
};

TEST(EnvWrapperTest, EachWayOfOpeningForReadingReachesTheSameWayOfTheTarget) {
  // A steady read handed on as a plain one would lose the hold against
  // writers that the target gives.
  OpenRecordingEnv target;
  // As an Env: the target is itself a wrapper, which would be copied.
  EnvWrapper wrapper(static_cast<Env&>(target));
  wrapper.openForSteadyReading("patch");
  wrapper.openForReading("file");
  const std::vector<std::string> expected = {"steady patch", "read file"};
  EXPECT_EQ(target.calls, expected);
}

}  // namespace
}  // namespace varnel::platform
