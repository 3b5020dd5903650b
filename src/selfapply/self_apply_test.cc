// Packaging and the reading of a carried patch together: the layout one writes is the layout the
// other reads, and nothing else counts as a carried patch.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "selfapply/carried_patch.h"
#include "selfapply/copy_bytes.h"
#include "selfapply/package.h"
#include "support/patch_bytes.h"
#include "support/pe_bytes.h"
#include "support/test_env.h"

namespace varnel {
namespace {
using testing::le32;

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

std::string patterned(size_t size, int seed) {
  return testing::patternedBytes(size, 31, static_cast<size_t>(seed), 251);
}

/// Packages `image` with the patch in the file `patchName` as the create
/// would write it, into `out`, all files of `env`.
void package(platform::Env& env, const std::string& image, const std::string& patchName,
             const std::string& out) {
  packageExecutable(env, image, out, {patchName}, [&](platform::File& file) {
    std::unique_ptr<platform::File> patch = env.openForReading(patchName);
    if (!patch) failWith(failures::kTemporaryPatchUnreadable);
    if (copyBytes(*patch, file, patch->size()) != platform::CopyEnd::kDone) {
      failWith(failures::kTemporaryPatchUnreadable);
    }
  });
}

/// The patch the file `path` of `env` carries, read whole where it lies;
/// empty when it carries none.
std::string carried(platform::Env& env, const std::string& path) {
  std::unique_ptr<platform::File> patch = openCarriedPatch(env, path);
  if (!patch) return {};
  std::string bytes(static_cast<size_t>(patch->size()), '\0');
  if (patch->read(bytes.data(), bytes.size()) != static_cast<int64_t>(bytes.size())) {
    return "cut short";
  }
  // Nothing beyond the window: the trailer is no part of the patch.
  char more = 0;
  if (patch->read(&more, 1) != 0) return "read past the trailer";
  return bytes;
}

/// Runs the packaging and the reading with the temporary directory inside `dir`.
class ExtractionTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TMPDIR", temp_.path().c_str(), 1); }
  void TearDown() override { unsetenv("TMPDIR"); }

  size_t tempFileCount() const {
    size_t count = 0;
    for (auto it = std::filesystem::directory_iterator(temp_.path());
         it != std::filesystem::directory_iterator(); ++it) {
      ++count;
    }
    return count;
  }

  TempDir dir_;
  TempDir temp_;
  platform::Env& system_ = platform::systemEnv();
};

TEST_F(ExtractionTest, PackagedLayoutIsImagePatchAndTrailer) {
  // Sizes on both sides of the copy chunk's edges.
  for (size_t imageSize : {1u, 1023u, 1024u, 1025u, 2048u, 3001u}) {
    for (size_t patchSize : {7u, 1024u, 4096u, 5000u}) {
      const std::string image = patterned(imageSize, 1);
      const std::string patch = "PATCH1" + patterned(patchSize - 6, 2);
      writeFile(dir_.file("image"), image);
      writeFile(dir_.file("patch"), patch);
      package(system_, dir_.file("image"), dir_.file("patch"), dir_.file("out"));
      const std::string out = readFile(dir_.file("out"));
      ASSERT_EQ(out, image + patch + le32(static_cast<uint32_t>(imageSize)))
          << imageSize << " " << patchSize;

      const std::string extracted = carried(system_, dir_.file("out"));
      ASSERT_FALSE(extracted.empty());
      EXPECT_EQ(extracted, patch);
    }
  }
}

TEST_F(ExtractionTest, WorkedSizesOfASelfApplyingExecutable) {
  // A 36864-byte image carrying a 428-byte patch: 37296 bytes, trailer 00 90 00 00.
  const std::string patch = "PATCH1" + patterned(422, 3);
  writeFile(dir_.file("exe"), patterned(36864, 4) + patch + std::string("\x00\x90\x00\x00", 4));
  const std::string extracted = carried(system_, dir_.file("exe"));
  ASSERT_FALSE(extracted.empty());
  EXPECT_EQ(extracted, patch);
  EXPECT_EQ(extracted.size(), 428u);
}

TEST_F(ExtractionTest, TrailersThatDoNotCount) {
  const std::string image = patterned(100, 5) + "PATCH1" + patterned(50, 6);  // patch at 100
  const uint32_t size = static_cast<uint32_t>(image.size());                  // T after appending
  struct Case {
    const char* name;
    std::string file;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"three bytes", "abc"},
      {"four bytes", le32(0)},
      {"zero offset", image + le32(0)},
      {"offset at the trailer", image + le32(size)},
      {"offset past the trailer", image + le32(size + 1)},
      {"top bit set", image + le32(0x80000000u)},
      {"all ones", image + le32(0xFFFFFFFFu)},
      {"magic in lower case", patterned(100, 5) + "patch1" + patterned(50, 6) + le32(100)},
      {"magic with another digit", patterned(100, 5) + "PATCH2" + patterned(50, 6) + le32(100)},
      {"magic with a zero byte", patterned(100, 5) + std::string("PAT\0H1", 6) + le32(100)},
      {"magic cut by the trailer", patterned(100, 5) + "PATC" + le32(100)},
  };
  for (const Case& c : cases) {
    writeFile(dir_.file("exe"), c.file);
    EXPECT_EQ(carried(system_, dir_.file("exe")), "") << c.name;
  }
  EXPECT_EQ(carried(system_, ""), "");
  EXPECT_EQ(carried(system_, dir_.file("missing")), "");
  EXPECT_EQ(tempFileCount(), 0u);
  // The one-byte patch right before the trailer does count.
  writeFile(dir_.file("exe"), patterned(10, 7) + "PATCH1" + le32(10));
  EXPECT_NE(carried(system_, dir_.file("exe")), "");
}

TEST_F(ExtractionTest, EmptyPatchGivesATrailerPointingAtItself) {
  writeFile(dir_.file("image"), patterned(2000, 8));
  writeFile(dir_.file("patch"), "");
  package(system_, dir_.file("image"), dir_.file("patch"), dir_.file("out"));
  EXPECT_EQ(readFile(dir_.file("out")), patterned(2000, 8) + le32(2000));
  EXPECT_EQ(carried(system_, dir_.file("out")), "");
}

TEST_F(ExtractionTest, PackagingAnImageThatAlreadyCarriesAPatch) {
  const std::string oldPatch = "PATCH1old";
  const std::string carrier = patterned(3000, 9) + oldPatch + le32(3000);
  const std::string newPatch = "PATCH1new patch";
  writeFile(dir_.file("carrier"), carrier);
  writeFile(dir_.file("patch"), newPatch);
  package(system_, dir_.file("carrier"), dir_.file("patch"), dir_.file("out"));
  EXPECT_EQ(readFile(dir_.file("out")),
            carrier + newPatch + le32(static_cast<uint32_t>(carrier.size())));
  const std::string extracted = carried(system_, dir_.file("out"));
  ASSERT_FALSE(extracted.empty());
  EXPECT_EQ(extracted, newPatch);
}

TEST_F(ExtractionTest, ASignedCopyCarriesItsPatchBeforeTheCertificateTable) {
  // Images of every length modulo 8, so the table follows 0 to 7 bytes of
  // alignment; the patch and trailer lie just before those bytes.
  for (bool plus : {false, true}) {
    for (size_t patchSize : {6u, 9u, 10u, 11u, 12u, 13u, 14u, 15u}) {
      SCOPED_TRACE(std::to_string(patchSize) + (plus ? " PE32+" : " PE32"));
      const std::string image = testing::peHeaders(plus, 1024);
      const std::string patch = "PATCH1" + patterned(patchSize - 6, 10);
      const std::string copy = image + patch + le32(1024);
      writeFile(dir_.file("signed.exe"), testing::withCertificateTable(copy, plus));
      const std::string extracted = carried(system_, dir_.file("signed.exe"));
      ASSERT_FALSE(extracted.empty());
      EXPECT_EQ(extracted, patch);
    }
  }
  // What lies between the trailer and the table must be alignment: zero
  // bytes, fewer than eight.
  const std::string copy = testing::peHeaders(false, 1024) + "PATCH1ab" + le32(1024);
  for (const std::string& gap : {std::string("x"), std::string(8, '\0')}) {
    writeFile(dir_.file("signed.exe"), testing::withCertificateTable(copy + gap, false));
    EXPECT_EQ(carried(system_, dir_.file("signed.exe")), "") << gap.size();
  }
  // A signed image that carries no patch is the plain tool.
  writeFile(dir_.file("signed.exe"),
            testing::withCertificateTable(testing::peHeaders(false, 1024), false));
  EXPECT_EQ(carried(system_, dir_.file("signed.exe")), "");
  EXPECT_EQ(tempFileCount(), 0u);
}

TEST_F(ExtractionTest, PackagingFromASignedImageLeavesTheSignatureOut) {
  for (bool plus : {false, true}) {
    SCOPED_TRACE(plus ? "PE32+" : "PE32");
    const std::string image = testing::peHeaders(plus, 3001) + patterned(2000, 11);
    const std::string signedImage = testing::withCertificateTable(image, plus, 1500);
    const std::string patch = "PATCH1" + patterned(700, 12);
    writeFile(dir_.file("signed.exe"), signedImage);
    writeFile(dir_.file("patch"), patch);
    package(system_, dir_.file("signed.exe"), dir_.file("patch"), dir_.file("out.exe"));
    // The image as it was before signing, with its alignment bytes: the
    // entry cleared, the table gone.
    std::string unsignedImage = signedImage.substr(0, signedImage.size() - 1500);
    unsignedImage.replace(testing::securityEntryAt(plus), 8, std::string(8, '\0'));
    const std::string out = readFile(dir_.file("out.exe"));
    EXPECT_EQ(out, unsignedImage + patch + le32(static_cast<uint32_t>(unsignedImage.size())));
    const std::string extracted = carried(system_, dir_.file("out.exe"));
    ASSERT_FALSE(extracted.empty());
    EXPECT_EQ(extracted, patch);
  }
}

TEST_F(ExtractionTest, ACarriedPatchIsReadWithNoTemporaryFolder) {
  writeFile(dir_.file("exe"), patterned(10, 7) + "PATCH1xyz" + le32(10));
  setenv("TMPDIR", dir_.file("missing-dir").c_str(), 1);
  EXPECT_EQ(carried(system_, dir_.file("exe")), "PATCH1xyz");
}

TEST_F(ExtractionTest, APatchFileIsNeverTakenForACopy) {
  // A patch whose last bytes read as a trailer pointing at the magic inside
  // its own blocks (a patch made for this very program holds the magic).
  const std::string inner = "PATCH1" + patterned(20, 3);
  const std::string patch = "PATCH1" + patterned(30, 4) + inner + le32(36);
  writeFile(dir_.file("p.pat"), patch);
  EXPECT_FALSE(carriesPatch(system_, dir_.file("p.pat")));
  writeFile(dir_.file("exe"), "MZ" + patch.substr(2));
  EXPECT_TRUE(carriesPatch(system_, dir_.file("exe")));
}

TEST_F(ExtractionTest, AlignmentZerosAfterTheTrailerOfAnUnsignedCopy) {
  // What a tool removing a signature leaves: the copy, then the zeros that
  // aligned the table, and no table.
  const std::string copy = patterned(100, 5) + "PATCH1" + patterned(13, 6) + le32(100);
  for (size_t zeros = 0; zeros < 8; ++zeros) {
    SCOPED_TRACE(zeros);
    writeFile(dir_.file("exe"), copy + std::string(zeros, '\0'));
    EXPECT_EQ(carried(system_, dir_.file("exe")), "PATCH1" + patterned(13, 6));
  }
  // Eight zeros are no alignment, nor is anything but zeros.
  for (const std::string& tail : {std::string(8, '\0'), std::string("\0x", 2)}) {
    writeFile(dir_.file("exe"), copy + tail);
    EXPECT_EQ(carried(system_, dir_.file("exe")), "") << tail.size();
  }
}

TEST_F(ExtractionTest, PackagingFailuresInTheirOrder) {
  writeFile(dir_.file("image"), "image");
  writeFile(dir_.file("patch"), "PATCH1");
  writeFile(dir_.file("out"), "untouched");
  struct Case {
    std::string image, patch, output;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", dir_.file("patch"), dir_.file("out"), 4,
       "Cannot use this executable to build embedded patch"},
      {dir_.file("image"), dir_.file("patch"), dir_.file("no-dir/out"), 5,
       "Cannot write to output file"},
      {dir_.file("image"), dir_.file("patch"), "/dev/full", 5, "Cannot write to output file"},
  };
  for (const Case& c : cases) {
    try {
      package(system_, c.image, c.patch, c.output);
      ADD_FAILURE() << c.message;
    } catch (const Failure& failure) {
      EXPECT_EQ(exitStatus(failure.status), c.status);
      EXPECT_EQ(failure.message, c.message);
    }
  }
  EXPECT_EQ(readFile(dir_.file("out")), "untouched");
}

TEST_F(ExtractionTest, PackagingACopyThatStopsDeliveringFails) {
  // The cut falls inside the copy, after bytes of it have arrived.
  const std::string patch = "PATCH1" + patterned(2994, 3);
  writeFile(dir_.file("image"), patterned(2500, 5));
  writeFile(dir_.file("patch"), patch);
  struct Case {
    std::string cutName, contents, message;
  };
  for (const Case& c : std::vector<Case>{
           {dir_.file("image"), patterned(2500, 5),
            "Cannot use this executable to build embedded patch"},
       }) {
    testing::CutFileEnv env(c.cutName, c.contents, 1500);
    try {
      package(env, dir_.file("image"), dir_.file("patch"), dir_.file("out"));
      ADD_FAILURE() << c.message;
    } catch (const Failure& failure) {
      EXPECT_EQ(exitStatus(failure.status), 4);
      EXPECT_EQ(failure.message, c.message);
    }
  }
}

}  // namespace
}  // namespace varnel
