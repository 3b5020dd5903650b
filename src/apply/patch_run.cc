#include "apply/patch_run.h"

#include <string>

#include "apply/show_message.h"
#include "platform/console.h"

namespace varnel {

PatchRun startPatchRun(platform::Env& env, PatchRunKind kind, const std::string& patchName,
                       const ApplyOptions& options, const std::string& shownName) {
  PatchRun run{openPatch(env, patchName, shownName), {}};
  const PatchHeader& header = run.patch.header;
  if (kind == PatchRunKind::kApply && !header.message.empty()) showMessage(env, header.message);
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
