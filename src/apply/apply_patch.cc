#include "apply/apply_patch.h"

#include <memory>

#include "apply/show_message.h"
#include "apply/stretches.h"
#include "apply/target_passes.h"
#include "base/failure.h"
#include "patch/patch_format.h"
#include "patch/same_file.h"
#include "platform/console.h"
#include "platform/env.h"

namespace varnel {
void applyPatch(const std::string& patchName, bool reverse, bool quiet) {
  platform::printLine("Reading patch file: " + patchName);
  platform::Env& env = platform::env();
  // Held against writers where the system allows: the run reads the patch
  // again while it writes the target.
  std::unique_ptr<platform::File> patchFile = env.openForSteadyReading(patchName);
  if (!patchFile) failWith(failures::kPatchUnreadable);

  BufferedReader in(*patchFile);
  PatchHeader header;
  // A header cut short gives no trustworthy target name or size, so it is
  // refused like a wrong magic.
  const bool complete = checkMagic(in) && readHeader(in, header);
  if (in.failed()) failWith(failures::kPatchUnreadable);
  if (!complete) failWith(failures::kNotAPatch);

  // A patch cut inside its records (a download that stopped, a copy that ran
  // out of room) would apply only the blocks before the cut and could then
  // be neither applied nor undone. So the records must end exactly where the
  // file ends before anything else happens.
  const PatchRecords records{*patchFile, recordsBegin(header), patchFile->size(), reverse};
  bool unreadable = false;
  const bool whole = recordsEndExactly(records.file, records.begin, records.end, unreadable);
  if (unreadable) failWith(failures::kPatchUnreadable);
  if (!whole) failWith(failures::kNotAPatch);
  if (!header.message.empty()) showMessage(header.message);

  if (reverse) {
    // The sides trade places as each record is read; there is nothing else
    // to do here.
    platform::printOut("Reversing patch data...");
    platform::printLine(" DONE");
  }
  platform::printLine("Patch for file " + header.targetName + " (" +
                      std::to_string(header.targetSize) + " bytes)");

  // Opened for writing before any byte is tested, so that a read-only target
  // is refused up front; never created or truncated.
  std::unique_ptr<platform::File> target = env.openForUpdate(header.targetName);
  if (!target) failWith(failures::kTargetUnreadable);
  // A patch that names itself as its target would rewrite the records it is
  // still reading, and could then not even be put back from them.
  if (leadsToAnyOf(header.targetName, {patchName})) failWith(failures::kTargetUnreadable);
  if (target->size() != header.targetSize) {
    failWith(failures::kTargetSizeMismatch);
  }

  StretchLedger ledger;
  switch (checkTarget(*target, records, ledger)) {
    case TargetState::kPatchUnreadable:
      // The file stopped delivering what it held a moment ago.
      failWith(failures::kPatchUnreadable);
    case TargetState::kAlreadyPatched:
      failWith(failures::kAlreadyPatched);
    case TargetState::kMismatch:
      failWith(failures::kMismatch);
    case TargetState::kUnpatched:
      break;
  }

  platform::printLine("Applying patch:");
  switch (writePatchedData(*target, records, ledger, !quiet)) {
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
