/*
 * Checks findCertificateTable on images built in memory. One test signs an image of each header
 * kind and compares the positions found; the other starts from one signed PE32 image and spoils a
 * single thing per case, so that a refusal can be traced to that change.
 */
#include "selfapply/pe_image.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/patch_bytes.h"
#include "support/pe_bytes.h"
#include "support/test_env.h"

namespace varnel {
namespace {
using testing::le32;
using testing::peHeaders;
using testing::securityEntryAt;
using testing::withCertificateTable;

std::optional<CertificateTable> tableOf(std::string bytes) {
  testing::MemoryFile file(bytes);
  return findCertificateTable(file);
}

TEST(PeImageTest, FindsTheTableAtTheEndOfPe32AndPe32PlusImages) {
  for (bool plus : {false, true}) {
    SCOPED_TRACE(plus ? "PE32+" : "PE32");
    // 1001 bytes of image: the table comes after 7 bytes of alignment.
    const std::string image = peHeaders(plus, 1001);
    const std::string signedImage = withCertificateTable(image, plus, 40);
    std::optional<CertificateTable> table = tableOf(signedImage);
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->entryPosition, securityEntryAt(plus));
    EXPECT_EQ(table->offset, 1008u);
    EXPECT_EQ(table->size, 40u);
    EXPECT_EQ(signedImage.size(), 1048u);
  }
}

TEST(PeImageTest, NoTableWhereTheHeadersDoNotSayOne) {
  // 1000 is already a multiple of 8, so the table follows the image without padding.
  const std::string signedImage = withCertificateTable(peHeaders(false, 1000), false);
  const size_t entry = securityEntryAt(false);
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string notMz = signedImage;
  notMz[1] = 'Y';
  std::string notPe = signedImage;
  notPe[testing::kPeSignatureAt + 1] = 'X';
  std::string otherMagic = signedImage;
  // The magic lies 24 bytes on, after the 4-byte signature and the 20-byte COFF header; its high
  // byte turns 0x10B into 0x30B.
  otherMagic[testing::kPeSignatureAt + 24 + 1] = 0x03;
  std::string notAtEnd = signedImage + "appended after the signature";
  std::string emptyEntry = signedImage;
  emptyEntry.replace(entry, 8, std::string(8, '\0'));
  std::string zeroSize = signedImage;
  zeroSize.replace(entry + 4, 4, le32(0));
  std::string intoHeaders = signedImage;
  // The table runs from 16 to the file's end, so the end check would pass and only its place
  // before the directory entry refuses it.
  intoHeaders.replace(entry, 8, le32(16) + le32(static_cast<uint32_t>(signedImage.size() - 16)));
  // Four directories end before the security one, whatever bytes follow.
  std::string fewDirectories = signedImage;
  // The count field is at 92 in a PE32 optional header; a count of 4 covers indexes 0 to 3, and
  // the security entry is index 4.
  fewDirectories.replace(testing::kPeSignatureAt + 24 + 92, 4, le32(4));
  // The entry starts at 96 + 4 * 8 = 128 and ends at 136, past an optional header of 128 bytes.
  std::string shortOptional = withCertificateTable(peHeaders(false, 1000, 16, 96 + 32), false);
  const std::vector<Case> cases = {
      {"unsigned image", peHeaders(false, 1000)},
      {"no MZ", notMz},
      {"no PE signature", notPe},
      {"unknown optional header magic", otherMagic},
      {"table not at the end", notAtEnd},
      {"entry cleared", emptyEntry},
      {"table of no bytes", zeroSize},
      {"table inside the headers", intoHeaders},
      {"four data directories", fewDirectories},
      {"entry past the optional header", shortOptional},
      {"cut inside the headers", signedImage.substr(0, entry + 4)},
      {"new header pointer past the end", std::string("MZ") + std::string(58, '\0') + le32(5000)},
      {"empty file", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(tableOf(c.bytes).has_value());
  }
}

}  // namespace
}  // namespace varnel
