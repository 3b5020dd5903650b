/*
 * Builds one patch in memory with a digest record, a block of over 3 MiB and a one-byte block,
 * then checks it forwards against the original bytes and in reverse against the patched ones,
 * comparing the printed block count and state.
 */
#include "apply/check_patch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/digest.h"
#include "base/failure.h"
#include "patch/digest_record.h"
#include "support/patch_bytes.h"
#include "support/test_env.h"

namespace varnel {
namespace {

using testing::CapturingEnv;
using testing::TempDir;

/// The line of `text` that begins with `start`; empty when there is none.
std::string lineStarting(const std::string& text, const std::string& start) {
  // The leading newline ties the match to a line start, so the very first line of the text is
  // never found.
  const size_t at = text.find("\n" + start);
  if (at == std::string::npos) return {};
  // For "A\nBlocks: 2\n", `at` is 1 and the next newline 11, giving 9 characters; without a
  // closing newline, `substr` stops at the end of the text.
  return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

TEST(CheckPatchTest, ALongBlockCountsOnceHoweverManyPiecesItIsReadIn) {
  // A block of 3 MiB and 5 bytes is read in four pieces of at most 1 MiB;
  // its common tail of 5 bytes is trimmed. One short block besides.
  TempDir dir;
  const std::string target = dir.file("t.bin");
  const size_t length = (size_t{3} << 20) + 5;
  const std::string original = testing::patternedBytes(length + 100, 3, 1, 200);
  std::string patched = original;
  // XOR with a nonzero value changes every byte it touches, so only the last 5 bytes of the long
  // block stay equal.
  for (size_t i = 0; i < length - 5; ++i) patched[i] = static_cast<char>(patched[i] ^ 0x21);
  patched[length + 50] = '!';
  uint8_t digests[kDigestRecordSize];
  encodeDigestRecord(
      {digestOf(original.data(), original.size()), digestOf(patched.data(), patched.size())},
      digests);
  const std::string patch =
      testing::patchHeader(target, static_cast<uint32_t>(original.size())) +
      std::string(reinterpret_cast<const char*>(digests), sizeof digests) +
      testing::patchRecord(0, original.substr(0, length), patched.substr(0, length)) +
      testing::patchRecord(static_cast<uint32_t>(length + 50), original.substr(length + 50, 1),
                           "!");
  const std::string name = dir.file("p.pat");
  testing::writeFile(name, patch);
  testing::writeFile(target, original);
  for (const bool reverse : {false, true}) {
    SCOPED_TRACE(reverse);
    // A reverse run swaps the sides of each block and the digests, so the target must hold the
    // patched bytes.
    if (reverse) testing::writeFile(target, patched);
    CapturingEnv env;
    ApplyOptions options;
    options.reverse = reverse;
    EXPECT_NO_THROW(checkPatch(env, name, options));
    // 3145728 changed bytes plus 1 from the short block make 3145729.
    EXPECT_EQ(lineStarting(env.out, "Blocks: "),
              "Blocks: 2 blocks, " + std::to_string(length - 5 + 1) + " bytes");
    EXPECT_EQ(lineStarting(env.out, "State: "), reverse
                                                    ? "State: the patch can be undone on this file"
                                                    : "State: the patch applies to this file");
  }
}

}  // namespace
}  // namespace varnel
