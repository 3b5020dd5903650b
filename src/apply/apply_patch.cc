#include "apply/apply_patch.h"

#include <memory>
#include <optional>

#include "apply/patch_run.h"
#include "apply/stretches.h"
#include "apply/target_passes.h"
#include "base/failure.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/same_file.h"

namespace varnel {

void applyPatch(platform::Env& env, const std::string& patchName, const ApplyOptions& options) {
  const bool reverse = options.reverse;
  const PatchRun run = startPatchRun(env, PatchRunKind::kApply, patchName, options);
  const OpenedPatch& patch = run.patch;
  const PatchHeader& header = patch.header;
  const std::string& targetName = run.targetName;

  // Opened for writing before any byte is tested, so that a read-only target
  // is refused up front; never created or truncated.
  std::unique_ptr<platform::File> target = env.openForUpdate(targetName);
  if (!target) failWith(failures::kTargetUnreadable);
  // A patch that names itself as its target would rewrite the records it is
  // still reading, and could then not even be put back from them. A target
  // that the console streams write to would take the progress lines.
  if (platform::leadsToAnyOf(env, targetName, {patchName}) ||
      platform::leadsToConsole(env, targetName)) {
    failWith(failures::kTargetUnreadable);
  }
  if (target->size() != header.targetSize) {
    failWith(failures::kTargetSizeMismatch);
  }

  const PatchRecords records = patch.records(reverse);
  const std::optional<FileDigests> digests = patch.digestsFor(reverse);
  StretchLedger ledger;
  switch (checkTarget(*target, records, ledger, digests ? &*digests : nullptr, nullptr, &env)) {
    case TargetState::kPatchUnreadable:
      // The file stopped delivering what it held a moment ago.
      failWith(failures::kPatchUnreadable);
    case TargetState::kAlreadyPatched:
      failWith(reverse ? failures::kNotPatched : failures::kAlreadyPatched);
    case TargetState::kMismatch:
      failWith(failures::kMismatch);
    case TargetState::kContradictory:
      // Written, the file would not be the one the patch promises: the
      // patch is damaged, in either direction.
      failWith(failures::kNotAPatch);
    case TargetState::kOtherFile:
      // Another version of the file, of the same size, with the same bytes
      // where the blocks lie: patched, it would be neither version.
      if (options.wholeFileCheck) failWith(failures::kMismatch);
      break;
    case TargetState::kInterrupted:
      // Every block gets the side this run wants, whatever it holds now.
      platform::printLine(env, reverse ? kInterruptedUndoLine : kInterruptedApplyLine);
      break;
    case TargetState::kUnpatched:
      break;
  }

  platform::printLine(env, "Applying patch:");
  switch (writePatchedData(env, *target, records, ledger, !options.quiet)) {
    case WriteOutcome::kWritten:
      break;
    case WriteOutcome::kTargetUnwritable:
      failWith(failures::kTargetUnwritable);
    case WriteOutcome::kNotKept:
      failWith(failures::kSpoolUnwritable);
  }
  // The data is on stable storage already; a close error can no longer say
  // anything about it.
  target->close();
}

}  // namespace varnel
