/*
 * Checks the digest record byte for byte, in both layouts and inside a whole patch. The expected
 * sides are put together by `side` rather than by the encoder, so a mistake made alike in encoding
 * and decoding would still show. The last test takes the record through `writePatch` and back
 * through a reader that treats it as an ordinary block.
 */
#include "patch/digest_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "patch/patch_format.h"
#include "support/patch_bytes.h"
#include "support/read_blocks.h"
#include "support/test_env.h"

namespace varnel {
namespace {
using testing::patchHeader;
using testing::patchRecord;

FileDigests sampleDigests() {
  FileDigests digests;
  // The original digest runs from 0xA0 to 0xAF and the patched one from 0x10 to 0x1F; they share
  // no byte value, so swapped roles would show.
  for (uint8_t i = 0; i < 16; ++i) {
    digests.original[i] = static_cast<uint8_t>(0xA0 + i);
    digests.patched[i] = static_cast<uint8_t>(0x10 + i);
  }
  return digests;
}

std::string side(const FileDigests& digests) {
  return std::string(kDigestTag) + std::string(digests.original.begin(), digests.original.end()) +
         std::string(digests.patched.begin(), digests.patched.end());
}

const uint8_t* bytesOf(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

TEST(DigestRecordTest, TheWideLayoutWidensOnlyTheHead) {
  const FileDigests digests = sampleDigests();
  uint8_t encoded[kWideDigestRecordSize];
  encodeDigestRecord(digests, encoded, PatchLayout::kWide);
  // The head is an offset of eight zero bytes, then the length 0x30, which is 48, low byte first.
  // The explicit count of 8 keeps the zero bytes at which a plain C string would end.
  const std::string expected =
      std::string(8, '\0') + std::string("\x30\0\0\0\0\0\0\0", 8) + side(digests) + side(digests);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(encoded), sizeof encoded), expected);
  EXPECT_EQ(decodeDigestRecord(encoded, sizeof encoded, PatchLayout::kWide), digests);
  // Neither layout takes the other's record for one.
  EXPECT_EQ(decodeDigestRecord(encoded, sizeof encoded), std::nullopt);
  // A narrow record is shorter than a wide one, so the size check already refuses it as wide.
  uint8_t narrow[kDigestRecordSize];
  encodeDigestRecord(digests, narrow);
  EXPECT_EQ(decodeDigestRecord(narrow, sizeof narrow, PatchLayout::kWide), std::nullopt);
}

TEST(DigestRecordTest, IsAnEqualSidedRecordAtOffsetZero) {
  const FileDigests digests = sampleDigests();
  uint8_t encoded[kDigestRecordSize];
  encodeDigestRecord(digests, encoded);
  const std::string expected = patchRecord(0, side(digests), side(digests));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(encoded), sizeof encoded), expected);
  EXPECT_EQ(decodeDigestRecord(encoded, sizeof encoded), digests);
  EXPECT_EQ(digests.reversed().original, digests.patched);
  EXPECT_EQ(digests.reversed().patched, digests.original);
}

TEST(DigestRecordTest, OnlyTheExactRecordIsRecognised) {
  const FileDigests digests = sampleDigests();
  const std::string good = side(digests);
  std::string otherSecond = good;
  // Index 40 lies in the patched digest, bytes 32 to 47 of a side, so head and tag still match and
  // only the comparison of the sides can refuse it.
  otherSecond[40] ^= 1;
  std::string lowerTag = good;
  // Used for both sides below, so that they stay equal and the tag check alone decides.
  lowerTag[0] = 'd';
  const std::string whole = patchRecord(0, good, good);
  struct Case {
    const char* name;
    std::string bytes;
  };
  for (const Case& c : std::vector<Case>{
           {"at another offset", patchRecord(1, good, good)},
           {"one byte longer", patchRecord(0, good + "x", good + "x")},
           {"one byte shorter", patchRecord(0, good.substr(0, 47), good.substr(0, 47))},
           {"sides differ", patchRecord(0, good, otherSecond)},
           {"tag in another case", patchRecord(0, lowerTag, lowerTag)},
           {"cut short", whole.substr(0, whole.size() - 1)},
       }) {
    EXPECT_FALSE(decodeDigestRecord(bytesOf(c.bytes), c.bytes.size())) << c.name;
  }
}

// A reader that knows only the format's rules sees the record as one empty
// block at offset 0 in front of the patch's own blocks.
TEST(DigestRecordTest, APlainReaderSeesAnEmptyBlockFirst) {
  BlockList blocks;
  blocks.append(2, "23", "xy");
  const PatchHeader header{"a.bin", 32, ""};
  const FileDigests digests = sampleDigests();
  std::string contents;
  testing::MemoryFile file(contents);
  BufferedWriter out(file);
  writePatch(out, header, blocks, &digests);
  ASSERT_TRUE(out.flush());
  EXPECT_EQ(contents, patchHeader("a.bin", 32) + patchRecord(0, side(digests), side(digests)) +
                          patchRecord(2, "23", "xy"));

  testing::MemoryFile written(contents);
  BufferedReader in(written);
  PatchHeader read;
  ASSERT_EQ(read.decodeFrom(in), HeaderRead::kWhole);
  BlockList back;
  testing::readBlocks(in, back);
  std::vector<std::pair<uint32_t, size_t>> seen;
  for (const Block& block : back) seen.emplace_back(block.offset, block.length());
  // The 48 pairs of the record are equal and trim to length 0; "23" against "xy" ends in a
  // differing pair and keeps its 2.
  EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, size_t>>{{0, 0}, {2, 2}}));
}

}  // namespace
}  // namespace varnel
