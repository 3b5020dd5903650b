// Extraction from an executable whose bytes stop arriving after the trailer
// and the magic have been read: the copy must not be taken for the patch.
#include "selfapply/extract.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/failure.h"
#include "support/patch_bytes.h"
#include "support/test_env.h"

namespace varnel {
namespace {
using testing::le32;

/// An image held in memory that shrinks to `cut` bytes after two reads (the
/// trailer and the magic), or whose third read fails outright. Its size
/// stays what it was when it was opened.
class ShrinkingImage final : public platform::File {
 public:
  ShrinkingImage(std::string& contents, size_t cut, bool failInstead)
      : contents_(contents), inner_(contents), cut_(cut), failInstead_(failInstead) {}

  int64_t read(void* buffer, size_t count) override {
    if (++reads_ == 3) {
      if (failInstead_) return -1;
      contents_.resize(cut_);
    }
    return inner_.read(buffer, count);
  }
  bool write(const void*, size_t) override { return false; }
  bool seek(uint64_t position) override { return inner_.seek(position); }
  uint64_t tell() const override { return inner_.tell(); }
  uint64_t size() const override { return inner_.size(); }
  bool sync() override { return true; }
  bool close() override { return true; }

 private:
  std::string& contents_;
  testing::MemoryFile inner_;
  size_t cut_;
  bool failInstead_;
  int reads_ = 0;
};

/// Opens every name as the shrinking image; records the temporary files made.
class ShrinkingImageEnv : public testing::CapturingEnv {
 public:
  ShrinkingImageEnv(std::string image, size_t cut, bool failInstead)
      : image_(std::move(image)), cut_(cut), failInstead_(failInstead) {}

  std::unique_ptr<platform::File> openForReading(const std::string&) override {
    return std::make_unique<ShrinkingImage>(image_, cut_, failInstead_);
  }
  std::optional<platform::TempFile> createTempFile() override {
    std::optional<platform::TempFile> temp = target().createTempFile();
    if (temp) createdName = temp->name;
    return temp;
  }

  std::string createdName;

 private:
  std::string image_;
  size_t cut_;
  bool failInstead_;
};

TEST(ExtractionReadsTest, AnImageThatComesUpShortFailsTheRun) {
  testing::TempDir temp;
  setenv("TMPDIR", temp.path().c_str(), 1);
  const std::string program(5000, 'x');
  const std::string patch = "PATCH1" + std::string(3000, 'p');
  const std::string image = program + patch + le32(static_cast<uint32_t>(program.size()));
  struct Case {
    const char* name;
    size_t cut;
    bool failInstead;
  };
  for (const Case& c : {Case{"cut inside the patch", program.size() + 100, false},
                        Case{"cut just before the trailer", image.size() - 5, false},
                        Case{"read error", image.size(), true}}) {
    SCOPED_TRACE(c.name);
    ShrinkingImageEnv env(image, c.cut, c.failInstead);
    try {
      extractEmbeddedPatch(env, "fix");
      ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(exitStatus(failure.status), 4);
      EXPECT_EQ(failure.message, "Could not open patch file");
    }
    // A copy was begun, and is gone again.
    ASSERT_FALSE(env.createdName.empty());
    EXPECT_FALSE(std::filesystem::exists(env.createdName));
  }
  unsetenv("TMPDIR");
}

}  // namespace
}  // namespace varnel
