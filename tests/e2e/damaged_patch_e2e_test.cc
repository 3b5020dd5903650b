// Damaged patches, end to end: a patch made by the tool and then damaged
// (a bad download, a bit flipped on a stick, a hand edit) is refused in both
// directions, by the apply and by `--check` alike, with the file left byte
// for byte as it was; only blocks stored out of order, which change nothing
// that the patch proves, still apply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness.h"
#include "support/digest_bytes.h"
#include "support/patch_bytes.h"

namespace varnel::e2e {
namespace {

using varnel::testing::withBytes;

// A 64-byte file and its patched form: "ABCD" at 10 and "xyz" at 40.
const std::string kOriginal = testing::patternedBytes(64, 5, 33, 90);
const std::string kPatched = withBytes(kOriginal, {{10, "ABCD"}, {40, "xyz"}});

// Where the parts of the patch the tool makes from them lie: the header for
// a.bin with no message, the digest record, then the two block records.
constexpr size_t kHeader = 23;
constexpr size_t kDigestRecord = kHeader;
constexpr size_t kDigestSide = kDigestRecord + 8;  ///< The first of its two equal sides.
constexpr size_t kFirst = kDigestRecord + 104;     ///< Offset 10, 4 bytes a side.
constexpr size_t kFirstFrom = kFirst + 8;
constexpr size_t kFirstTo = kFirstFrom + 4;
constexpr size_t kSecond = kFirstTo + 4;  ///< Offset 40, 3 bytes a side.
constexpr size_t kSecondTo = kSecond + 8 + 3;
constexpr size_t kEnd = kSecondTo + 3;

/// The patch the tool itself makes from the two files.
const std::string& madePatch() {
  static const std::string patch = [] {
    Sandbox box;
    box.write("a.bin", kOriginal);
    box.write("b.bin", kPatched);
    const RunResult made = box.run({"--original", "a.bin", "--patched", "b.bin", "--patch", "p"});
    EXPECT_EQ(made.status, 0) << made.err;
    return box.read("p");
  }();
  return patch;
}

/// The made patch with the byte at `at` changed.
std::string flipped(size_t at) {
  std::string patch = madePatch();
  patch[at] = static_cast<char>(patch[at] ^ 0x01);
  return patch;
}

/// The made patch with `count` bytes from `at` set to zero.
std::string zeroed(size_t at, size_t count) {
  std::string patch = madePatch();
  patch.replace(at, count, std::string(count, '\0'));
  return patch;
}

/// The made patch with a byte of a digest changed in both sides of the
/// record, so that it is still read as the digest record.
std::string digestEdited(size_t inSide) {
  std::string patch = madePatch();
  for (size_t side : {kDigestSide, kDigestSide + 48}) {
    patch[side + inSide] = static_cast<char>(patch[side + inSide] ^ 0x01);
  }
  return patch;
}

/// The made patch with its two block records in the other order.
std::string swapped() {
  const std::string& patch = madePatch();
  return patch.substr(0, kFirst) + patch.substr(kSecond, kEnd - kSecond) +
         patch.substr(kFirst, kSecond - kFirst);
}

/// How a run in one direction ends.
enum class Outcome {
  kApplies,    ///< status 0: the file is written
  kDamaged,    ///< status 8: the patch contradicts its own digests
  kMismatch,   ///< status 10: the blocks do not fit the file
  kOtherFile,  ///< status 10: the blocks fit, the rest of the file is not the patch's
};

int statusOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::kApplies:
      return 0;
    case Outcome::kDamaged:
      return 8;
    case Outcome::kMismatch:
    case Outcome::kOtherFile:
      return 10;
  }
  return -1;
}

std::string errorOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::kApplies:
      return "";
    case Outcome::kDamaged:
      return "Error: Not a valid patch file\n";
    case Outcome::kMismatch:
    case Outcome::kOtherFile:
      return "Error: Patch does not apply to this file (data mismatch)\n";
  }
  return "";
}

std::string stateOf(Outcome outcome, bool reverse) {
  switch (outcome) {
    case Outcome::kApplies:
      return reverse ? "the patch can be undone on this file" : "the patch applies to this file";
    case Outcome::kDamaged:
      return reverse ? "the patch is damaged: undoing it would not give the original file"
                     : "the patch is damaged: applying it would not give the patched file";
    case Outcome::kMismatch:
      return "the patch does not apply to this file";
    case Outcome::kOtherFile:
      return "another file of the same size: the blocks match, the rest of the file differs";
  }
  return "";
}

/// A digest line as `xxh128sum` prints it for a file named a.bin.
std::string digestLine(const std::string& label, const std::string& digest16) {
  Digest128 digest{};
  for (size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<uint8_t>(digest16[i]);
  return label + " XXH3-128: " + toHex(digest) + "  a.bin\n";
}

TEST(DamagedPatchTest, EachDamageIsRefusedInBothDirectionsWithTheFileAsItWas) {
  ASSERT_EQ(madePatch().size(), kEnd);
  struct Case {
    const char* name;
    std::string patch;
    std::string blocks;        ///< The check's line of blocks.
    bool digests;              ///< Whether the patch still carries its digest record.
    Outcome forward;           ///< Applied to the original file.
    Outcome backward;          ///< Undone on the patched file.
    std::string written = {};  ///< The block lines of a run that writes.
  };
  const std::string two = "Blocks: 2 blocks, 7 bytes";
  const std::string inOrder = "@ 0000000A : 4 bytes\n@ 00000028 : 3 bytes\n";
  const std::string dropped = madePatch().substr(0, kSecond);
  for (const Case& c : std::vector<Case>{
           {"as made", madePatch(), two, true, Outcome::kApplies, Outcome::kApplies, inOrder},
           {"a flipped byte in a from side", flipped(kFirstFrom), two, true, Outcome::kMismatch,
            Outcome::kDamaged},
           {"a flipped byte in a to side", flipped(kFirstTo + 1), two, true, Outcome::kDamaged,
            Outcome::kMismatch},
           {"a zeroed from side", zeroed(kFirstFrom, 4), two, true, Outcome::kMismatch,
            Outcome::kDamaged},
           {"a zeroed to side", zeroed(kSecondTo, 3), two, true, Outcome::kDamaged,
            Outcome::kMismatch},
           {"a dropped block", dropped, "Blocks: 1 block, 4 bytes", true, Outcome::kDamaged,
            Outcome::kDamaged},
           {"the original digest edited", digestEdited(16), two, true, Outcome::kOtherFile,
            Outcome::kDamaged},
           {"the patched digest edited", digestEdited(32), two, true, Outcome::kDamaged,
            Outcome::kOtherFile},
           // One side of the record edited: it is no digest record any more
           // but a block at offset 0 whose sides the file does not hold.
           {"the digest record edited in one side", flipped(kDigestSide + 48 + 40),
            "Blocks: 3 blocks, 48 bytes", false, Outcome::kMismatch, Outcome::kMismatch},
           {"blocks out of order", swapped(), two, true, Outcome::kApplies, Outcome::kApplies,
            "@ 00000028 : 3 bytes\n@ 0000000A : 4 bytes\n"},
       }) {
    SCOPED_TRACE(c.name);
    std::string contents = c.blocks + "\nMessage: none\n";
    if (c.digests) {
      contents += digestLine("Original file", c.patch.substr(kDigestSide + 16, 16)) +
                  digestLine("Patched file", c.patch.substr(kDigestSide + 32, 16));
    } else {
      contents += "Digests: none (the patch holds no digest of the whole files)\n";
    }
    for (const bool reverse : {false, true}) {
      SCOPED_TRACE(reverse ? "undone" : "applied");
      const Outcome outcome = reverse ? c.backward : c.forward;
      const std::string& before = reverse ? kPatched : kOriginal;
      const std::string& after = reverse ? kOriginal : kPatched;
      const std::string start = "Reading patch file: p.pat\n" +
                                std::string(reverse ? "Reversing patch data... DONE\n" : "") +
                                "Patch for file a.bin (64 bytes)\n";
      std::vector<std::string> direction;
      if (reverse) direction.push_back("--reverse");

      std::vector<std::string> check = {"--check", "p.pat"};
      check.insert(check.end(), direction.begin(), direction.end());
      const std::string own =
          c.digests ? digestLine("This file", testing::digestBytes(testing::digestOfBytes(before)))
                    : "";
      checkRow({"check",
                {{"p.pat", c.patch}, {"a.bin", before}},
                check,
                start + contents + own + "State: " + stateOf(outcome, reverse) + "\n",
                errorOf(outcome),
                statusOf(outcome),
                {{"a.bin", before}, {"p.pat", c.patch}}});

      std::vector<std::string> apply = {"--patch", "p.pat"};
      apply.insert(apply.end(), direction.begin(), direction.end());
      const bool writes = outcome == Outcome::kApplies;
      checkRow({"apply",
                {{"p.pat", c.patch}, {"a.bin", before}},
                apply,
                start + (writes ? "Applying patch:\n" + c.written : ""),
                errorOf(outcome),
                statusOf(outcome),
                {{"a.bin", writes ? after : before}, {"p.pat", c.patch}}});
    }
  }
}

TEST(DamagedPatchTest, TheBlockCheckAloneStillRefusesADamagedPatch) {
  // Asking to skip the check of the rest of the file lets another version
  // of it be patched; it does not let a patch that contradicts its own
  // digests write the file it was made for.
  const std::string start = "Reading patch file: p.pat\nPatch for file a.bin (64 bytes)\n";
  checkRow({"a flipped byte in a to side, on the block check alone",
            {{"p.pat", flipped(kFirstTo + 1)}, {"a.bin", kOriginal}},
            {"--patch", "p.pat", "--no-whole-file-check"},
            start,
            errorOf(Outcome::kDamaged),
            8,
            {{"a.bin", kOriginal}}});
}

}  // namespace
}  // namespace varnel::e2e
