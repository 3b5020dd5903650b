#include "base/digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace varnel {
namespace {

// Known digests, as `xxh128sum` prints them for files of these contents.
TEST(DigestTest, MatchesTheStandardCommandWhateverThePieces) {
  struct Case {
    std::string bytes;
    const char* hex;
  };
  const std::string large(300000, 'x');
  for (const Case& c : {Case{"", "99aa06d3014798d86001c324468d497f"},
                        Case{"abc", "06b05ab6733a618578af5f94892f3950"},
                        Case{large, "2e523d36bd31644506fe7c0f19bb18bf"}}) {
    EXPECT_EQ(toHex(digestOf(c.bytes.data(), c.bytes.size())), c.hex) << c.bytes.size();
  }
  // Fed in uneven pieces, the stream gives what one piece gives.
  const Digest128 whole = digestOf(large.data(), large.size());
  DigestStream stream;
  for (size_t at = 0, piece = 1; at < large.size(); at += piece, piece = piece * 3 + 1) {
    stream.update(large.data() + at, std::min(piece, large.size() - at));
  }
  EXPECT_EQ(stream.finish(), whole);
  EXPECT_NE(digestOf(large.data(), large.size() - 1), whole);
}

}  // namespace
}  // namespace varnel
