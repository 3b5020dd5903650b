/*
 * Runs the doubling lookup against a fake system call and checks both its answer and the rooms it
 * offered. Each table row gets a fresh fake, so the recorded capacities belong to that row alone.
 * The rows probe both sides of the first room, 260.
 */
#include "platform/doubling_lookup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace varnel::platform {
namespace {

/// Answers the way GetModuleFileNameA does for a name `path`: cut short and
/// the capacity returned when it does not fit; records every capacity.
struct FakeLookup {
  std::string path;
  std::vector<uint32_t> capacities;

  uint32_t operator()(char* buffer, uint32_t capacity) {
    capacities.push_back(capacity);
    // A name as long as the room counts as cut short, as its terminating zero would not fit.
    if (path.size() >= capacity) {
      std::memcpy(buffer, path.data(), capacity);
      return path.empty() ? 0 : capacity;
    }
    // Copies the terminating zero too; an empty name also ends here and answers 0.
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<uint32_t>(path.size());
  }
};

TEST(DoublingLookupTest, DoublesTheRoomUntilTheNameFits) {
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> result;
    std::vector<uint32_t> capacities;
  };
  // 1001 characters with the slash: too long for 260 and 520, within 1040.
  const std::string longPath = "/" + std::string(1000, 'x');
  for (const Case& c : std::vector<Case>{
           {"short name", "/bin/varnel", "/bin/varnel", {260}},
           {"one less than the room", std::string(259, 'a'), std::string(259, 'a'), {260}},
           {"exactly the room is asked for again",
            std::string(260, 'y'),
            std::string(260, 'y'),
            {260, 520}},
           {"two doublings", longPath, longPath, {260, 520, 1040}},
           {"no name", "", std::nullopt, {260}},
       }) {
    SCOPED_TRACE(c.name);
    FakeLookup lookup{c.path, {}};
    EXPECT_EQ(
        lookUpDoubling([&](char* buffer, uint32_t capacity) { return lookup(buffer, capacity); }),
        c.result);
    EXPECT_EQ(lookup.capacities, c.capacities);
  }
}

}  // namespace
}  // namespace varnel::platform
