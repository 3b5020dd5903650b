#include "apply/patch_run.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "apply/show_message.h"
#include "base/failure.h"
#include "base/fingerprint.h"
#include "platform/console.h"

namespace varnel {
namespace {

/// A fingerprint of what `openPatch` checked before the blocks: the bytes
/// up to the first block record (magic, names, message, digests) and the
/// last byte of the records, which a file cut anywhere no longer has;
/// nullopt when they cannot be read.
std::optional<uint64_t> checkedPart(const OpenedPatch& patch) {
  constexpr size_t kPiece = size_t{64} << 10;
  auto bytes = std::make_unique<uint8_t[]>(kPiece);
  Fingerprint fingerprint;
  if (patch.blocksEnd > patch.blocksBegin) {
    if (patch.file->readAt(patch.blocksEnd - 1, bytes.get(), 1) != 1) return std::nullopt;
    fingerprint.add(bytes.get(), 1);
  }
  for (uint64_t at = 0; at < patch.blocksBegin;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(patch.blocksBegin - at, kPiece));
    if (patch.file->readAt(at, bytes.get(), want) != static_cast<int64_t>(want)) {
      return std::nullopt;
    }
    fingerprint.add(bytes.get(), want);
    at += want;
  }
  return fingerprint.value();
}

}  // namespace

PatchRun startPatchRun(platform::Env& env, PatchRunKind kind, const std::string& patchName,
                       const ApplyOptions& options, const std::string& shownName) {
  PatchRun run{openPatch(env, patchName, shownName), {}};
  const PatchHeader& header = run.patch.header;
  if (kind == PatchRunKind::kApply && !header.message.empty()) {
    // The message can stay on the screen for as long as the user reads it,
    // and the patch was checked whole before. One that is cut meanwhile,
    // even exactly between two records, or whose head is rewritten, is no
    // longer the patch that was checked: its blocks are not read at all.
    // (The size an open file reports is the one it had when it was opened.)
    const std::optional<uint64_t> before = checkedPart(run.patch);
    showMessage(env, header.message);
    if (!before || checkedPart(run.patch) != before) failWith(failures::kPatchUnreadable);
  }
  if (options.reverse) {
    // The sides trade places as each record is read; there is nothing else
    // to do here.
    platform::printOut(env, "Reversing patch data...");
    platform::printLine(env, " DONE");
  }
  // The line names the file that is run on, wherever it was found.
  run.targetName = targetNameFor(env, run.patch, options.reverse, options.lookup);
  platform::printLine(env, "Patch for file " + run.targetName + " (" +
                               std::to_string(header.targetSize) + " bytes)");
  return run;
}

}  // namespace varnel
