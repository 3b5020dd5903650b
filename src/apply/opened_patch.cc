#include "apply/opened_patch.h"

#include <utility>

#include "base/buffered_io.h"
#include "base/failure.h"
#include "platform/console.h"

namespace varnel {

OpenedPatch openPatch(platform::Env& env, const std::string& patchName,
                      const std::string& shownName) {
  platform::printLine(env, "Reading patch file: " + (shownName.empty() ? patchName : shownName));
  // Held against writers where the system allows: an apply reads the
  // records again while it writes the target.
  std::unique_ptr<platform::File> file = env.openForSteadyReading(patchName);
  if (!file) failWith(failures::kPatchUnreadable);
  return checkOpenedPatch(std::move(file));
}

OpenedPatch checkOpenedPatch(std::unique_ptr<platform::File> file) {
  OpenedPatch patch;
  patch.file = std::move(file);
  BufferedReader in(*patch.file);
  // A header cut short gives no trustworthy target name or size, so it is
  // refused like a wrong magic.
  patch.header = readHeaderOrFail(in);

  // A patch cut inside its records (a download that stopped, a copy that ran
  // out of room) would apply only the blocks before the cut and could then
  // be neither applied nor undone. So the records must end exactly where the
  // file ends before anything else happens.
  patch.blocksBegin = recordsBegin(patch.header);
  patch.blocksEnd = patch.file->size();
  bool unreadable = false;
  const PatchLayout layout = patch.header.layout;
  const bool whole =
      recordsEndExactly(*patch.file, patch.blocksBegin, patch.blocksEnd, unreadable, layout);
  if (unreadable) failWith(failures::kPatchUnreadable);
  if (!whole) failWith(failures::kNotAPatch);
  // The digest record is no block: the passes over the target begin after it.
  patch.digests =
      readDigestRecord(*patch.file, patch.blocksBegin, patch.blocksEnd, unreadable, layout);
  if (unreadable) failWith(failures::kPatchUnreadable);
  if (patch.digests) patch.blocksBegin += digestRecordSize(layout);
  return patch;
}

}  // namespace varnel
