#include "base/digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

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

// Every build of the inner loop that this processor runs gives the
// baseline's digests, at every length around the loop's stripes and blocks
// and for pieces cut anywhere.
TEST(DigestTest, EveryBuildOfTheLoopGivesTheSameDigests) {
  std::string bytes(1 << 20 | 7, '\0');
  uint32_t seed = 12345;
  for (char& byte : bytes) {
    seed = seed * 1103515245 + 12345;
    byte = static_cast<char>(seed >> 24);
  }
  const std::vector<std::string_view> loops = runnableDigestLoops();
  ASSERT_EQ(loops.back(), "baseline");
  for (size_t length :
       {size_t{0}, size_t{1}, size_t{16}, size_t{17}, size_t{128}, size_t{129}, size_t{240},
        size_t{241}, size_t{1023}, size_t{1024}, size_t{1025}, size_t{65536 + 3}, bytes.size()}) {
    DigestStream reference("baseline");
    reference.update(bytes.data(), length);
    for (std::string_view loop : loops) {
      DigestStream whole(loop);
      whole.update(bytes.data(), length);
      DigestStream pieces(loop);
      for (size_t at = 0, piece = 1; at < length; at += piece, piece = piece * 5 + 3) {
        pieces.update(bytes.data() + at, std::min(piece, length - at));
      }
      EXPECT_EQ(whole.finish(), reference.finish()) << loop << " " << length;
      EXPECT_EQ(pieces.finish(), reference.finish()) << loop << " " << length;
    }
  }
}

}  // namespace
}  // namespace varnel
