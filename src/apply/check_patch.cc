#include "apply/check_patch.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "apply/opened_patch.h"
#include "apply/stretches.h"
#include "apply/target_passes.h"
#include "base/digest.h"
#include "base/failure.h"
#include "platform/console.h"
#include "platform/env.h"

namespace varnel {
namespace {

using platform::printLine;

/// The number of blocks the records hold and their total length, as the
/// lines of an apply would count them.
struct Contents {
  uint64_t blocks = 0;
  uint64_t bytes = 0;
};

Contents countBlocks(const PatchRecords& records) {
  StretchLedger notes;
  StretchReader reader =
      StretchReader::recording(records.file, records.begin, records.end, false, notes);
  Contents contents;
  Stretch stretch;
  while (reader.next(stretch)) {
    PieceCursor cursor(stretch);
    BlockPiece piece{};
    while (cursor.next(piece)) {
      if (!piece.endsBlock) continue;
      ++contents.blocks;
      contents.bytes += piece.blockLength;
    }
    // Bounded memory whatever the number of stretches.
    notes.fingerprints.clear();
    notes.longTrims.clear();
  }
  if (reader.failed()) failWith(failures::kPatchUnreadable);
  return contents;
}

/// `count` with `one` or `many` after it.
std::string counted(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

/// What the patch holds: its blocks, its message, its digests.
void printContents(const OpenedPatch& patch) {
  const Contents contents = countBlocks(patch.records(false));
  printLine(platform::env(), "Blocks: " + counted(contents.blocks, "block", "blocks") + ", " +
                                 counted(contents.bytes, "byte", "bytes"));
  const std::string& message = patch.header.message;
  printLine(platform::env(), message.empty()
                                 ? std::string("Message: none")
                                 : "Message: " + counted(message.size(), "byte", "bytes"));
  if (!patch.digests) {
    printLine(platform::env(), "Digests: none (the patch holds no digest of the whole files)");
    return;
  }
  // The form `xxh128sum` prints, so that a file can be checked with it.
  const std::string& name = patch.header.targetName;
  printLine(platform::env(),
            "Original file XXH3-128: " + toHex(patch.digests->original) + "  " + name);
  printLine(platform::env(),
            "Patched file XXH3-128: " + toHex(patch.digests->patched) + "  " + name);
}

}  // namespace

void checkPatch(const std::string& patchName, const ApplyOptions& options,
                const std::string& shownName) {
  const bool reverse = options.reverse;
  OpenedPatch patch = openPatch(patchName, shownName);
  const PatchHeader& header = patch.header;
  if (reverse) {
    platform::printOut(platform::env(), "Reversing patch data...");
    printLine(platform::env(), " DONE");
  }
  // The line names the file that is checked, wherever it was found.
  const std::string targetName = targetNameFor(header.targetName, options.lookup);
  printLine(platform::env(),
            "Patch for file " + targetName + " (" + std::to_string(header.targetSize) + " bytes)");
  printContents(patch);

  // Read only: a check writes nothing, and works on a file that cannot be
  // written too.
  std::unique_ptr<platform::File> target = platform::env().openForReading(targetName);
  if (!target) failWith(failures::kTargetUnreadable);
  if (target->size() != header.targetSize) failWith(failures::kTargetSizeMismatch);

  const std::optional<FileDigests> digests = patch.digestsFor(reverse);
  StretchLedger ledger;
  const TargetState state =
      checkTarget(*target, patch.records(reverse), ledger, digests ? &digests->original : nullptr);
  const char* const apply = reverse ? "undoing" : "applying";
  switch (state) {
    case TargetState::kPatchUnreadable:
      failWith(failures::kPatchUnreadable);
    case TargetState::kUnpatched:
      printLine(platform::env(),
                std::string("State: ") + (reverse ? "the patch can be undone on this file"
                                                  : "the patch applies to this file"));
      return;
    case TargetState::kAlreadyPatched:
      printLine(platform::env(),
                reverse ? "State: the file is not patched" : "State: the file is already patched");
      failWith(failures::kAlreadyPatched);
    case TargetState::kInterrupted:
      printLine(platform::env(), std::string("State: partly patched by an interrupted run; ") +
                                     apply + " finishes the job");
      return;
    case TargetState::kOtherFile:
      printLine(
          platform::env(),
          "State: another file of the same size: the blocks match, the rest of the file differs");
      if (options.wholeFileCheck) failWith(failures::kMismatch);
      return;
    case TargetState::kMismatch:
      printLine(platform::env(), "State: the patch does not apply to this file");
      failWith(failures::kMismatch);
  }
}

}  // namespace varnel
