/*
 * Checks how ownImagePath grows its buffer, using a fake environment that records each capacity it
 * is asked with, and then runs it once against the real system.
 */
#include "selfapply/own_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/env.h"
#include "support/test_env.h"

namespace varnel {
namespace {

/// Reports a path of a given length the way the system call does: cut and
/// the capacity returned when it does not fit.
class LongPathEnv : public testing::CapturingEnv {
 public:
  explicit LongPathEnv(std::string path) : path_(std::move(path)) {}
  std::vector<uint32_t> capacities;

  uint32_t moduleFileName(char* buffer, uint32_t capacity) override {
    capacities.push_back(capacity);
    // A name as long as the capacity counts as cut too, since the ending zero needs a place.
    if (path_.size() >= capacity) {
      std::memcpy(buffer, path_.data(), capacity);
      return path_.empty() ? 0 : capacity;
    }
    std::memcpy(buffer, path_.c_str(), path_.size() + 1);
    return static_cast<uint32_t>(path_.size());
  }

 private:
  std::string path_;
};

TEST(OwnImagePathTest, DoublesTheCapacityUntilTheNameFits) {
  const std::string longPath = "/" + std::string(1000, 'x');
  LongPathEnv env(longPath);
  // ownImagePath takes no environment and asks platform::env(), so the fake has to be installed
  // there.
  platform::ScopedEnv scoped(env);
  EXPECT_EQ(ownImagePath(), longPath);
  // The path has 1001 characters: 260 and 520 are too small, 1040 holds it with its ending zero.
  EXPECT_EQ(env.capacities, (std::vector<uint32_t>{260, 520, 1040}));
}

TEST(OwnImagePathTest, ANameOfExactlyTheCapacityIsAskedForAgain) {
  const std::string path(260, 'y');
  LongPathEnv env(path);
  platform::ScopedEnv scoped(env);
  EXPECT_EQ(ownImagePath(), path);
  EXPECT_EQ(env.capacities, (std::vector<uint32_t>{260, 520}));
}

TEST(OwnImagePathTest, NoPathGivesAnEmptyName) {
  // The empty name fits at once, and its length 0 is below 260, so the loop ends on the first
  // call.
  LongPathEnv env("");
  platform::ScopedEnv scoped(env);
  EXPECT_EQ(ownImagePath(), "");
}

TEST(OwnImagePathTest, TheSystemReportsTheRunningTestBinary) {
  std::string path = ownImagePath();
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(std::filesystem::path(path).is_absolute());
  EXPECT_EQ(std::filesystem::path(path).filename(), "varnel_unit_tests");
}

}  // namespace
}  // namespace varnel
