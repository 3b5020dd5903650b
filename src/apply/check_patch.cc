#include "apply/check_patch.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "apply/patch_run.h"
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
  StretchReader reader = StretchReader::recording(records.file, records.begin, records.end, false,
                                                  notes, records.layout);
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
void printContents(platform::Env& env, const OpenedPatch& patch) {
  const Contents contents = countBlocks(patch.records(false));
  printLine(env, "Blocks: " + counted(contents.blocks, "block", "blocks") + ", " +
                     counted(contents.bytes, "byte", "bytes"));
  const std::string& message = patch.header.message;
  printLine(env, message.empty() ? std::string("Message: none")
                                 : "Message: " + counted(message.size(), "byte", "bytes"));
  if (!patch.digests) {
    printLine(env, "Digests: none (the patch holds no digest of the whole files)");
    return;
  }
  // The form `xxh128sum` prints, so that a file can be checked with it.
  const std::string& name = patch.header.targetName;
  printLine(env, "Original file XXH3-128: " + toHex(patch.digests->original) + "  " + name);
  printLine(env, "Patched file XXH3-128: " + toHex(patch.digests->patched) + "  " + name);
}

}  // namespace

void checkPatch(platform::Env& env, const std::string& patchName, const ApplyOptions& options,
                const std::string& shownName) {
  const bool reverse = options.reverse;
  const PatchRun run = startPatchRun(env, PatchRunKind::kCheck, patchName, options, shownName);
  const OpenedPatch& patch = run.patch;
  const PatchHeader& header = patch.header;
  const std::string& targetName = run.targetName;
  printContents(env, patch);

  // Read only: a check writes nothing, and works on a file that cannot be
  // written too. It holds the file against a run that would write it.
  std::unique_ptr<platform::File> target = env.openForSteadyReading(targetName);
  if (!target) failWith(failures::kTargetUnreadable);
  if (target->size() != header.targetSize) failWith(failures::kTargetSizeMismatch);

  const std::optional<FileDigests> digests = patch.digestsFor(reverse);
  StretchLedger ledger;
  std::optional<Digest128> fileDigest;
  const TargetState state = checkTarget(*target, patch.records(reverse), ledger,
                                        digests ? &*digests : nullptr, &fileDigest, &env);
  // Beside the two digests the patch expects, the one the file has, in the
  // same form, for the user to compare with what the publisher lists.
  if (fileDigest) printLine(env, "This file XXH3-128: " + toHex(*fileDigest) + "  " + targetName);
  const char* const apply = reverse ? "undoing" : "applying";
  switch (state) {
    case TargetState::kPatchUnreadable:
      failWith(failures::kPatchUnreadable);
    case TargetState::kUnpatched:
      printLine(env, std::string("State: ") + (reverse ? "the patch can be undone on this file"
                                                       : "the patch applies to this file"));
      return;
    case TargetState::kAlreadyPatched:
      printLine(env,
                reverse ? "State: the file is not patched" : "State: the file is already patched");
      failWith(reverse ? failures::kNotPatched : failures::kAlreadyPatched);
    case TargetState::kInterrupted:
      printLine(env, std::string("State: partly patched by an interrupted run; ") + apply +
                         " finishes the job");
      return;
    case TargetState::kOtherFile:
      printLine(
          env,
          "State: another file of the same size: the blocks match, the rest of the file differs");
      if (options.wholeFileCheck) failWith(failures::kMismatch);
      return;
    case TargetState::kMismatch:
      printLine(env, "State: the patch does not apply to this file");
      failWith(failures::kMismatch);
    case TargetState::kContradictory:
      printLine(env,
                reverse
                    ? "State: the patch is damaged: undoing it would not give the original file"
                    : "State: the patch is damaged: applying it would not give the patched file");
      failWith(failures::kNotAPatch);
  }
}

}  // namespace varnel
