#include "base/fingerprint.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace varnel {
namespace {

/// The fingerprint of `pieces` fed in turn; a piece that begins with '#' is
/// the number of its remaining digits, fed with `addNumber`.
uint64_t fingerprintOf(const std::vector<std::string>& pieces) {
  Fingerprint fingerprint;
  for (const std::string& piece : pieces) {
    if (!piece.empty() && piece[0] == '#') {
      fingerprint.addNumber(std::stoull(piece.substr(1)));
    } else {
      fingerprint.add(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
    }
  }
  return fingerprint.value();
}

TEST(FingerprintTest, TheSameFeedGivesTheSameValueAndReadingItChangesNothing) {
  const std::string bytes(5000, 'x');
  Fingerprint a;
  Fingerprint b;
  a.add(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  b.add(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  EXPECT_EQ(a.value(), b.value());
  EXPECT_EQ(a.value(), a.value());
  a.addNumber(7);
  b.addNumber(7);
  EXPECT_EQ(a.value(), b.value());
}

TEST(FingerprintTest, FeedsThatDifferTellApart) {
  // Each differs from every other in one way a changed file or record would:
  // a byte, the order of pieces, a length, a number, a number in place of
  // its bytes.
  const std::vector<std::vector<std::string>> feeds = {
      {},
      {"abc"},
      {"abd"},
      {"abc", "def"},
      {"def", "abc"},
      {"abcdef"},
      {"abc", "#3"},
      {"abc", "#4"},
      {"#3", "abc"},
      {"abc", std::string("\x03\0\0\0\0\0\0\0", 8)},
      {std::string(4096, 'a')},
      {std::string(4096, 'a') + "b"},
  };
  std::set<uint64_t> values;
  for (const std::vector<std::string>& feed : feeds) values.insert(fingerprintOf(feed));
  EXPECT_EQ(values.size(), feeds.size());
}

}  // namespace
}  // namespace varnel
