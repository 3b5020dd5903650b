#include "base/bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace varnel {
namespace {

/// Lengths and counts that no array can reach, most of them chosen so that
/// the sum with the five bytes held wraps around to a small size.
TEST(BytesTest, SizesPastTheLimitAreRefusedNeverWrapped) {
  const uint8_t source[8] = {};
  struct Case {
    const char* name;
    bool append;  ///< append `amount` bytes; otherwise resize to `amount`
    size_t amount;
  };
  const std::vector<Case> cases = {
      {"append wrapping to 0", true, SIZE_MAX - 4},
      {"append wrapping to 1, a shrink", true, SIZE_MAX - 3},
      {"append SIZE_MAX", true, SIZE_MAX},
      {"append one past the limit", true, kMaxArraySize - 4},
      {"append the limit itself", true, kMaxArraySize},
      {"resize to SIZE_MAX", false, SIZE_MAX},
      {"resize one past the limit", false, kMaxArraySize + 1},
  };
  for (const Case& c : cases) {
    Bytes bytes;
    bytes.append(reinterpret_cast<const uint8_t*>("hello"), 5);
    if (c.append) {
      EXPECT_THROW(bytes.append(source, c.amount), std::length_error) << c.name;
    } else {
      EXPECT_THROW(bytes.resize(c.amount), std::length_error) << c.name;
    }
    EXPECT_EQ(bytes.view(), "hello") << c.name;
    bytes.append(source, 1);
    EXPECT_EQ(bytes.size(), 6u) << c.name << ": still usable";
  }
}

TEST(BytesTest, SumsUpToTheLimitAreExact) {
  EXPECT_EQ(grownLength(5, kMaxArraySize - 5), kMaxArraySize);
  EXPECT_EQ(grownLength(0, 0), 0u);
  EXPECT_THROW(grownLength(kMaxArraySize + 1, 0), std::length_error);
}

}  // namespace
}  // namespace varnel
