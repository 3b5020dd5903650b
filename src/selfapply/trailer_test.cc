/*
 * Pins the trailer's byte order and the range of positions that decoding accepts. Decoding is fed
 * by the encoder itself, so the byte order rests on the first test alone.
 */
#include "selfapply/trailer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

namespace varnel {
namespace {

TEST(TrailerTest, EncodesThePositionLeastSignificantByteFirst) {
  // 36864 is 0x9000, so the second byte is 0x90 and the others are zero.
  const Trailer trailer = encodeTrailer(36864);
  EXPECT_EQ(std::vector<uint8_t>(trailer.bytes, trailer.bytes + kTrailerSize),
            (std::vector<uint8_t>{0x00, 0x90, 0x00, 0x00}));
}

TEST(TrailerTest, DecodesOnlyAPositionStrictlyBeforeTheTrailer) {
  struct Case {
    const char* name;
    uint32_t patchOffset;
    uint64_t fileSize;
    std::optional<uint32_t> result;
  };
  // In a file of 104 bytes the trailer begins at 100: 99 leaves one byte of patch, 100 leaves
  // none.
  for (const Case& c : std::vector<Case>{
           {"the worked example", 36864, 37296, 36864},
           {"one byte of patch", 99, 104, 99},
           {"zero", 0, 37296, std::nullopt},
           {"a patch of no bytes", 100, 104, std::nullopt},
           {"beyond the trailer", 200, 104, std::nullopt},
           {"top bit set, compared unsigned", 0x80000000u, 1000, std::nullopt},
           {"top bit set in a file that large", 0x80000000u, 0x80000010u, 0x80000000u},
           {"a file shorter than a trailer", 1, 3, std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeTrailer(encodeTrailer(c.patchOffset).bytes, c.fileSize), c.result);
  }
}

}  // namespace
}  // namespace varnel
