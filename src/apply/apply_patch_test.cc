/*
 * Runs `applyPatch` on small files in a temporary directory and checks the exit status, the
 * message, the printed lines and the bytes left in the target. Patches are put together byte by
 * byte from a header and records, so each test knows where a block or a cut lies. `runApply` turns
 * a thrown `Failure` into a status and text that can be compared. `FaultEnv` hands out targets
 * wrapped in `FaultyFile`, and both share one `Faults`, which a test sets before the run and reads
 * after it. The last test builds its own, much larger patch to reach the edge of a read window.
 */
#include "apply/apply_patch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/coding.h"
#include "base/digest.h"
#include "base/failure.h"
#include "patch/digest_record.h"
#include "support/patch_bytes.h"
#include "support/test_env.h"

namespace varnel {
namespace {

using testing::CapturingEnv;
using testing::TempDir;

/// A patch for `target` without a message, with `blocks` as its records.
std::string patchFor(const std::string& target, uint32_t size,
                     const std::vector<std::tuple<uint32_t, std::string, std::string>>& blocks) {
  std::string patch = testing::patchHeader(target, size);
  // No digest record is put in, so a run with this patch has only the blocks to judge the target
  // by.
  for (const auto& [offset, original, patched] : blocks) {
    patch += testing::patchRecord(offset, original, patched);
  }
  return patch;
}

/// Faults for the target file; each fires once, so that putting the bytes
/// back afterwards can succeed.
struct Faults {
  size_t writeBudget = SIZE_MAX;  ///< Bytes accepted before a write fails part-way.
  bool failSync = false;
  int writeCalls = 0;
};

// The fired flags belong to the file object while the budget lives in the shared `Faults`, so
// opening the target a second time would arm both faults again. `Faults` is held by reference and
// must outlive the file.
class FaultyFile final : public platform::File {
 public:
  FaultyFile(std::unique_ptr<platform::File> inner, Faults& faults)
      : inner_(std::move(inner)), faults_(faults) {}

  int64_t read(void* buffer, size_t count) override { return inner_->read(buffer, count); }
  bool write(const void* buffer, size_t count) override {
    // Counted before the fault is considered, so a refused write counts as well.
    ++faults_.writeCalls;
    if (!writeFired_ && count > faults_.writeBudget) {
      writeFired_ = true;
      inner_->write(buffer, faults_.writeBudget);  // the part that reached the disk
      return false;
    }
    // Cannot wrap below zero: until the fault has fired, a count above the budget has already
    // returned. After it has fired, writes pass without limit, which putting the bytes back relies
    // on.
    if (!writeFired_) faults_.writeBudget -= count;
    return inner_->write(buffer, count);
  }
  bool seek(uint64_t position) override { return inner_->seek(position); }
  uint64_t tell() const override { return inner_->tell(); }
  uint64_t size() const override { return inner_->size(); }
  bool sync() override {
    if (faults_.failSync && !syncFired_) {
      syncFired_ = true;
      return false;
    }
    return inner_->sync();
  }
  bool close() override { return inner_->close(); }

 private:
  std::unique_ptr<platform::File> inner_;
  Faults& faults_;
  bool writeFired_ = false;
  bool syncFired_ = false;
};

class FaultEnv final : public CapturingEnv {
 public:
  Faults faults;
  std::unique_ptr<platform::File> openForUpdate(const std::string& name) override {
    std::unique_ptr<platform::File> inner = target().openForUpdate(name);
    if (!inner) return nullptr;
    return std::make_unique<FaultyFile>(std::move(inner), faults);
  }
};

/// The status `applyPatch` ended with (0 when it returned) and its message.
std::pair<int, std::string> runApply(platform::Env& env, const std::string& patchName,
                                     bool reverse = false, bool quiet = false) {
  // Only `Failure` is caught; another exception reaches the test framework and fails the test.
  try {
    applyPatch(env, patchName, reverse, quiet);
    return {0, ""};
  } catch (const Failure& failure) {
    return {exitStatus(failure.status), std::string(failure.message)};
  }
}

const std::string kOriginal = "0123456789abcdefghijklmnopqrstuv";  // 32 bytes
// Differs from `kOriginal` at offsets 2 to 3, 11 to 13 and 29 to 31, the three blocks `SetUp`
// records. The last block ends exactly at the end of the file.
const std::string kPatched = "01XY456789aBCDefghijklmnopqrsTUV";

class ApplyPatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::writeFile(target_, kOriginal);
    testing::writeFile(
        patch_, patchFor(target_, 32, {{2, "23", "XY"}, {11, "bcd", "BCD"}, {29, "tuv", "TUV"}}));
  }

  std::string header() const {
    return "Reading patch file: " + patch_ + "\nPatch for file " + target_ + " (32 bytes)\n";
  }

  // Must stay declared before the two names, whose initializers call `dir_.file`.
  TempDir dir_;
  std::string target_ = dir_.file("target.bin");
  std::string patch_ = dir_.file("p.pat");
};

TEST_F(ApplyPatchTest, AppliesThenUndoes) {
  {
    CapturingEnv env;
    EXPECT_EQ(runApply(env, patch_), std::make_pair(0, std::string()));
    EXPECT_EQ(env.out, header() +
                           "Applying patch:\n@ 00000002 : 2 bytes\n@ 0000000B : 3 bytes\n"
                           "@ 0000001D : 3 bytes\n");
    EXPECT_EQ(env.err, "");
  }
  EXPECT_EQ(testing::readFile(target_), kPatched);
  CapturingEnv env;
  EXPECT_EQ(runApply(env, patch_, true).first, 0);
  EXPECT_EQ(testing::readFile(target_), kOriginal);
}

TEST_F(ApplyPatchTest, AFailingWriteOrSyncPutsTheOriginalBytesBack) {
  struct Case {
    const char* name;
    size_t writeBudget;
    bool failSync;
  };
  // No block line comes before the target is written and on stable
  // storage, so a failed write or sync prints none.
  for (const Case& c : std::vector<Case>{
           {"write fails at once", 0, false},
           {"write fails part-way", 7, false},
           {"sync fails", SIZE_MAX, true},
       }) {
    SCOPED_TRACE(c.name);
    testing::writeFile(target_, kOriginal);
    FaultEnv env;
    env.faults.writeBudget = c.writeBudget;
    env.faults.failSync = c.failSync;
    EXPECT_EQ(runApply(env, patch_),
              std::make_pair(5, std::string("Could not write to file to patch")));
    EXPECT_EQ(env.out, header() + "Applying patch:\n");
    EXPECT_EQ(testing::readFile(target_), kOriginal);
  }
}

TEST_F(ApplyPatchTest, NoFailedCheckWritesAnything) {
  struct Case {
    const char* name;
    std::string target;
    bool reverse;
    int status;
  };
  // In "mixed", blocks one and three hold the patched side and block two the original; with no
  // digests to prove an interrupted run, it counts as a mismatch. The last two cases differ in
  // size, which is tested before any content.
  for (const Case& c : std::vector<Case>{
           {"already patched", kPatched, false, 9},
           {"never patched, reversed", kOriginal, true, 9},
           {"mixed", "01XY456789abcdefghijklmnopqrsTUV", false, 10},
           {"neither side", "0123456789a###efghijklmnopqrstuv", false, 10},
           {"longer", kOriginal + "!", false, 6},
           {"shorter", kOriginal.substr(1), false, 6},
       }) {
    SCOPED_TRACE(c.name);
    testing::writeFile(target_, c.target);
    FaultEnv env;
    EXPECT_EQ(runApply(env, patch_, c.reverse).first, c.status);
    // Comparing the bytes alone would miss a write that was put back afterwards.
    EXPECT_EQ(env.faults.writeCalls, 0);
    EXPECT_EQ(testing::readFile(target_), c.target);
  }
}

TEST_F(ApplyPatchTest, APatchThatStopsDeliveringIsNotAppliedInPart) {
  const std::string patch = testing::readFile(patch_);
  const size_t headerSize = 18 + target_.size();
  // The cuts fall inside the header, one byte before its end, right after the first record and one
  // byte before the end of the patch. The first record takes 8 bytes of head and 2 + 2 of data,
  // hence 12; what is delivered up to there looks like a complete patch with one block.
  for (size_t cut : {size_t{3}, headerSize - 1, headerSize + 12, patch.size() - 1}) {
    SCOPED_TRACE(cut);
    testing::CutFileEnv env(patch_, patch, cut);
    EXPECT_EQ(runApply(env, patch_), std::make_pair(4, std::string("Could not open patch file")));
    EXPECT_EQ(env.out, "Reading patch file: " + patch_ + "\n");
    EXPECT_EQ(testing::readFile(target_), kOriginal);
  }
}

TEST(ApplyPatchWalkTest, ARecordHeadAcrossTheWalksWindowIsReadWhole) {
  // Before anything else the records are walked, by their lengths, through
  // a window of 4 MiB from where they begin. Equal-sided records fill the
  // window up to 2, 4 or 6 bytes before its end, so that the head of the
  // record after them lies across it; the patch is whole and must apply.
  TempDir dir;
  const std::string target = dir.file("t.bin");
  const std::string name = dir.file("p.pat");
  const std::string original = testing::patternedBytes(8192, 3, 1, 200);
  const std::string patched = testing::withBytes(original, {{5000, "A"}, {6000, "BB"}});
  uint8_t digests[kDigestRecordSize];
  encodeDigestRecord(
      {digestOf(original.data(), original.size()), digestOf(patched.data(), patched.size())},
      digests);
  for (const size_t across : {2, 4, 6}) {
    SCOPED_TRACE(across);
    std::string records(reinterpret_cast<const char*>(digests), sizeof digests);
    const std::string equal(4092, '=');
    // Each record takes 8 + 2 * 4092 = 8192 bytes, so 510 of them take 4177920 of the window's
    // 4194304, leaving 16384 for the digest record, the filler below and the gap.
    for (int i = 0; i < 510; ++i) records += testing::patchRecord(64, equal, equal);
    const size_t rest = (size_t{4} << 20) - across - records.size();
    // The filler's 8-byte head and its two equal sides must use up `rest` exactly; an odd
    // remainder would lose a byte in the division and trip the assertion below.
    const std::string last((rest - 8) / 2, '=');
    records += testing::patchRecord(64, last, last);
    ASSERT_EQ(records.size(), (size_t{4} << 20) - across);
    records += testing::patchRecord(5000, original.substr(5000, 1), "A");
    records += testing::patchRecord(6000, original.substr(6000, 2), "BB");
    testing::writeFile(name, testing::patchHeader(target, 8192) + records);
    // Written anew for each gap, since the previous pass left the target patched and a second
    // apply would be refused.
    testing::writeFile(target, original);
    CapturingEnv env;
    EXPECT_EQ(runApply(env, name, false, true), std::make_pair(0, std::string()));
    EXPECT_TRUE(testing::readFile(target) == patched);
  }
}

}  // namespace
}  // namespace varnel
