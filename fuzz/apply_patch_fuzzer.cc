// Fuzz target: applying arbitrary patch bytes to an arbitrary target held in
// memory, through the platform seam, with faults on the target's writes.
//
// Input: one byte of flags, two bytes (little-endian) giving the length P of
// the patch, P bytes of patch file, and the rest as the target's bytes.
//   bit 0      apply in reverse
//   bit 1      the target has the size the patch records (up to 4 GiB, the
//              given bytes first and zeros after them; up to 16 MiB for a
//              patch that carries a digest record, whose apply reads the
//              whole target); otherwise it holds exactly the given bytes
//   bit 2      there is no target
//   bit 3      every sync of the target fails
//   bits 4..7  without bit 3: the number of the target write that fails
//              halfway (0: none). One fault per run: a second one, in the
//              writes that put the old bytes back, is beyond any repair.
//
// After every input: the run ends normally or with a Failure whose status is
// in the tool's table; the outcome is the one the patch and the target call
// for; the target is unchanged, or equals what writing every block's
// patchedData in order gives; it is written only when every non-empty block
// matched its originalData, or, for a patch whose first record is a digest
// record, when every byte of every block holds one of its sides, the
// target's digest with the blocks laid over it as their originalData is the
// one the record gives for before the run, and its digest with the blocks
// laid over it as their patchedData (in record order, whatever the offsets)
// is the one the record gives for after it; success comes only after a good
// sync.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "apply/apply_patch.h"
#include "base/digest.h"
#include "base/failure.h"
#include "platform/env.h"
#include "support/allocation_watch.h"
#include "support/check.h"
#include "support/memory_env.h"
#include "support/reference_patch.h"

namespace varnel::fuzz {
namespace {

using testing::MemoryData;
using testing::MemoryEnv;

constexpr const char* kPatchName = "/fuzz/patch.pat";

/// What a run must end with.
struct Outcome {
  std::optional<int> status;  ///< The Failure's status; none for success.
  bool writes = false;        ///< The writing pass runs.
};

/// The largest target given the size a patch records when the patch carries
/// a digest record.
constexpr uint64_t kLargestDigestedTarget = uint64_t{16} << 20;

/// The digests of the whole target before and after the run writes.
struct RunDigests {
  Digest128 before;
  Digest128 after;
};

/// The digests the target must have before and after the run writes, when
/// the patch's first record is a digest record: offset 0, length 48, two
/// equal sides of "DIGEST:XXH3-128:", the original file's digest, the
/// patched file's.
std::optional<RunDigests> recordDigests(std::string_view bytes, const ReferencePatch& patch,
                                        bool reverse) {
  if (!patch.headerComplete || !patch.recordsWhole) return std::nullopt;
  const size_t at = 6 + 4 + patch.targetName.size() + 4 + 4 + patch.message.size();
  if (bytes.size() < at + 8 + 96) return std::nullopt;
  const std::string_view record = bytes.substr(at, 8 + 96);
  if (referenceFixed32(record) != 0 || referenceFixed32(record.substr(4)) != 48)
    return std::nullopt;
  const std::string_view first = record.substr(8, 48);
  if (first != record.substr(56, 48) || first.substr(0, 16) != "DIGEST:XXH3-128:") {
    return std::nullopt;
  }
  RunDigests digests;
  const std::string_view before = first.substr(reverse ? 32 : 16, 16);
  const std::string_view after = first.substr(reverse ? 16 : 32, 16);
  std::copy(before.begin(), before.end(), digests.before.begin());
  std::copy(after.begin(), after.end(), digests.after.begin());
  return digests;
}

/// The digest of the whole target with every non-empty block laid over it,
/// in record order, as its patched side (`after`) or its original side.
/// Every non-empty block must lie inside the target.
Digest128 laidOverDigest(const ReferencePatch& patch, const MemoryData& target, bool after) {
  std::string image = target.bytes(0, static_cast<size_t>(target.length()));
  for (const testing::ReferenceBlock& block : patch.blocks) {
    const std::string& side = after ? block.patched : block.original;
    if (side.empty()) continue;  // an empty block may lie anywhere
    image.replace(block.offset, side.size(), side);
  }
  return digestOf(image.data(), image.size());
}

/// The outcome that the patch and the target call for, before any fault:
/// the tests in their fixed order, then the writing pass.
Outcome expectedOutcome(const ReferencePatch& patch, const MemoryData* target,
                        const std::optional<RunDigests>& digest) {
  if (!patch.headerComplete || !patch.recordsWhole) return {8};
  if (target == nullptr) return {4};
  if (target->length() != patch.targetSize) return {6};
  if (patch.blocks.empty()) return {9};
  bool matchesOriginal = true;
  bool matchesPatched = true;
  for (const testing::ReferenceBlock& block : patch.blocks) {
    const size_t length = block.original.size();
    if (length == 0) continue;
    // Compared without the sum, which a 64-bit offset near the top wraps.
    const bool inside = length <= target->length() && block.offset <= target->length() - length;
    const std::string held = inside ? target->bytes(block.offset, length) : std::string();
    matchesOriginal = matchesOriginal && inside && held == block.original;
    matchesPatched = matchesPatched && inside && held == block.patched;
    if (digest) {
      // A block may be torn between its sides, byte by byte; nothing else.
      if (!inside) return {10};
      for (size_t i = 0; i < length; ++i) {
        if (held[i] != block.original[i] && held[i] != block.patched[i]) return {10};
      }
    } else if (!matchesOriginal && !matchesPatched) {
      return {10};
    }
  }
  if (matchesPatched) return {9};
  if (digest) {
    // Another file of the same size, or the patch's own file with a patch
    // that would not leave the file it promises.
    if (laidOverDigest(patch, *target, false) != digest->before) return {10};
    if (laidOverDigest(patch, *target, true) != digest->after) return {8};
  }
  return {std::nullopt, true};
}

void applyInput(std::string_view input) {
  if (input.size() < 3) return;
  const auto flags = static_cast<uint8_t>(input[0]);
  const size_t patchLength = static_cast<uint8_t>(input[1]) | static_cast<uint8_t>(input[2]) << 8;
  input.remove_prefix(3);
  const std::string_view patchBytes = input.substr(0, patchLength);
  const std::string_view targetBytes = input.substr(patchBytes.size());
  const bool reverse = flags & 1;

  ReferencePatch patch = parseReferencePatch(patchBytes);
  if (reverse) {
    for (testing::ReferenceBlock& block : patch.blocks) std::swap(block.original, block.patched);
  }

  MemoryEnv env;
  env.addFile(kPatchName,
              std::make_shared<MemoryData>(std::string(patchBytes), 0, patchBytes.size()));
  const std::optional<RunDigests> digest = recordDigests(patchBytes, patch, reverse);
  // A patch with digests reads its whole target, so a target of gigabytes
  // would take the run past any time limit while proving nothing new.
  const bool recordedSize = (flags & 2) && patch.headerComplete &&
                            (!digest || patch.targetSize <= kLargestDigestedTarget);
  const uint64_t targetSize = recordedSize ? patch.targetSize : targetBytes.size();
  const std::string stored(targetBytes.substr(
      0, static_cast<size_t>(std::min<uint64_t>(targetBytes.size(), targetSize))));
  std::shared_ptr<MemoryData> target;
  if (!(flags & 4)) {
    target = std::make_shared<MemoryData>(stored, 0, targetSize);
    target->failSync = flags & 8;
    target->failingWrite = (flags & 8) ? 0 : flags >> 4;
    // A patch that names itself as its target finds the patch there: the
    // run refuses it as it refuses a missing target.
    if (patch.targetName == kPatchName) {
      target = nullptr;
    } else {
      env.addFile(patch.targetName, target);
    }
  }
  const Outcome expected = expectedOutcome(patch, target.get(), digest);

  std::optional<int> status;
  bool known = true;
  {
    AllocationWatch watch(allocationLimitFor(input.size()));
    try {
      applyPatch(env, kPatchName, reverse);
    } catch (const Failure& failure) {
      status = exitStatus(failure.status);
      known = isKnownFailure(failure);
    }
  }

  FUZZ_CHECK(known, "a failure outside the table");
  FUZZ_CHECK(env.writingOpens == 0, "a file was opened for writing");
  if (!patch.headerComplete || !patch.recordsWhole) {
    FUZZ_CHECK(env.updateNames.empty(), "a target was opened for an invalid patch");
  } else {
    FUZZ_CHECK(env.updateNames.size() == 1 && env.updateNames[0] == patch.targetName,
               "the target opened is not the one the patch names");
  }
  if (!target) {
    FUZZ_CHECK(status == expected.status, "outcome without a target");
    return;
  }

  const MemoryData unchanged(stored, 0, targetSize);
  if (!expected.writes) {
    FUZZ_CHECK(status == expected.status, "outcome of the checks");
    FUZZ_CHECK(target->writes == 0, "target written although a block did not match");
    FUZZ_CHECK(target->sameContent(unchanged), "target changed by a refused patch");
    return;
  }
  if (target->faultHappened) {
    FUZZ_CHECK(status == 5, "a failed write or sync did not end with status 5");
    FUZZ_CHECK(target->sameContent(unchanged), "target not restored after a failed write");
    return;
  }
  MemoryData patched(stored, 0, targetSize);
  for (const testing::ReferenceBlock& block : patch.blocks) {
    patched.write(block.offset, block.patched.data(), block.patched.size());
  }
  FUZZ_CHECK(!status, "a patch that matches was refused");
  FUZZ_CHECK(target->sameContent(patched), "target differs from the patched bytes");
  FUZZ_CHECK(!target->unsyncedWrites, "success reported before the target was synced");
}

}  // namespace
}  // namespace varnel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varnel::fuzz::applyInput({reinterpret_cast<const char*>(data), size});
  return 0;
}
