#include "apply/apply_patch.h"

#include <memory>

#include "apply/show_message.h"
#include "apply/target_passes.h"
#include "patch/failure.h"
#include "patch/patch_format.h"
#include "platform/console.h"
#include "platform/env.h"

namespace varnel {
namespace {

constexpr const char* kPatchUnreadable = "Could not open patch file";

}  // namespace

void applyPatch(const std::string& patchName, bool reverse) {
  platform::printLine("Reading patch file: " + patchName);
  platform::Env& env = platform::env();
  std::unique_ptr<platform::File> patchFile = env.openForReading(patchName);
  if (!patchFile) failWith(4, kPatchUnreadable);

  // The whole patch is read here, once; the file is not read again.
  PatchReader in(*patchFile);
  PatchHeader header;
  // A header cut short gives no trustworthy target name or size, so it is
  // refused like a wrong magic.
  const bool complete = checkMagic(in) && readHeader(in, header);
  if (in.failed()) failWith(4, kPatchUnreadable);
  if (!complete) failWith(8, "Not a valid patch file");
  if (!header.message.empty()) showMessage(header.message);
  BlockList blocks;
  readBlocks(in, blocks);
  // A file that stops delivering before its end (a read error, or cut while
  // it is read) must not pass for a patch with fewer blocks.
  if (in.failed()) failWith(4, kPatchUnreadable);

  if (reverse) {
    platform::printOut("Reversing patch data...");
    blocks.reverse();
    platform::printLine(" DONE");
  }
  platform::printLine("Patch for file " + header.targetName + " (" +
                      std::to_string(header.targetSize) + " bytes)");

  // Opened for writing before any byte is tested, so that a read-only target
  // is refused up front; never created or truncated.
  std::unique_ptr<platform::File> target = env.openForUpdate(header.targetName);
  if (!target) failWith(4, "Could not open file to patch");
  if (target->size() != header.targetSize) {
    failWith(6, "File does not match size recorded in patch");
  }

  switch (checkTarget(*target, blocks)) {
    case TargetState::kAlreadyPatched:
      failWith(9, "File is already patched, specify \"--reverse\" to undo");
    case TargetState::kMismatch:
      failWith(10, "Patch does not apply to this file (data mismatch)");
    case TargetState::kUnpatched:
      break;
  }

  platform::printLine("Applying patch:");
  if (!writePatchedData(*target, blocks)) failWith(5, "Could not write to file to patch");
  // The data is on stable storage already; a close error can no longer say
  // anything about it.
  target->close();
}

}  // namespace varnel
