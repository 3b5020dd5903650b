#include "selfapply/package.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/failure.h"
#include "patch/file_window.h"
#include "platform/direct_output.h"
#include "platform/env.h"
#include "platform/same_file.h"
#include "selfapply/copy_bytes.h"
#include "selfapply/pe_image.h"
#include "selfapply/trailer.h"

namespace varnel {
namespace {

/// Copies the whole of `in` to `out`, inside the system where it can. A file that cannot deliver
/// all of its bytes ends the run with `readFailure`; false when a write failed.
bool copyWhole(platform::File& in, platform::File& out, const Failure& readFailure) {
  const platform::CopyEnd copied = copyBytes(in, out, in.size());
  if (copied == platform::CopyEnd::kSourceShort) failWith(readFailure);
  return copied == platform::CopyEnd::kDone;
}

/// Copies the image to `out`. A signed image goes without its certificate
/// table and with the directory entry that points at it cleared: the
/// signature covers the image alone and would not hold for the copy, and the
/// copy can be signed anew. False when a write failed.
bool copyImage(platform::File& image, platform::File& out) {
  const std::optional<CertificateTable> table = findCertificateTable(image);
  if (!table) return copyWhole(image, out, failures::kImageUnreadable);
  const uint8_t cleared[kDataDirectorySize] = {};
  const uint64_t afterEntry = table->entryPosition + kDataDirectorySize;
  const auto copyPart = [&](uint64_t from, uint64_t to) {
    if (!image.seek(from)) failWith(failures::kImageUnreadable);
    const platform::CopyEnd copied = copyBytes(image, out, to - from);
    if (copied == platform::CopyEnd::kSourceShort) failWith(failures::kImageUnreadable);
    return copied == platform::CopyEnd::kDone;
  };
  if (!copyPart(0, table->entryPosition)) return false;
  if (!out.write(cleared, sizeof cleared)) return false;
  return copyPart(afterEntry, table->offset);
}

/// Writes the image, the patch and the trailer into `output`; false when a
/// write of the image or the trailer failed. The patch's own failures end
/// the run in `writePatch`.
bool writeSelfApplying(platform::File& image, const PatchWriter& writePatch,
                       platform::File& output) {
  if (!copyImage(image, output)) return false;
  // The image's bytes start on their way to the disk now, while the scan
  // runs, rather than all at the final flush.
  output.startWriteBack();
  const uint64_t patchOffset = output.tell();
  if (patchOffset > UINT32_MAX) failWith(failures::kImageUnreadable);
  // The patch sees a file of its own that begins after the image, so that
  // its positioned writes (the digest record, the lengths of long blocks)
  // land in its own part of the output.
  FileWindow patch(output, patchOffset, std::nullopt);
  writePatch(patch);
  if (!output.seek(patchOffset + patch.tell())) return false;
  const Trailer trailer = encodeTrailer(static_cast<uint32_t>(patchOffset));
  return output.write(trailer.bytes, sizeof trailer.bytes);
}

}  // namespace

void packageExecutable(platform::Env& env, const std::string& imagePath,
                       const std::string& outputName,
                       const std::vector<std::string>& protectedNames,
                       const PatchWriter& writePatch) {
  std::vector<std::string> inputs = protectedNames;
  inputs.push_back(imagePath);
  if (platform::leadsToAnyOf(env, outputName, inputs) ||
      platform::leadsToConsole(env, outputName)) {
    failWith(failures::kOutputUnwritable);
  }
  std::unique_ptr<platform::File> image = env.openForReading(imagePath);
  if (!image) failWith(failures::kImageUnreadable);

  // Written beside the final name and put in its place once complete; where
  // that cannot be done, written directly. An executable cut short would
  // start as the plain tool and end with status 0 having patched nothing:
  // one written directly but not whole is left empty.
  std::unique_ptr<platform::Output> output = platform::openOutput(env, outputName);
  if (!output) failWith(failures::kOutputUnwritable);
  output->addExecutePermissionOf(imagePath);
  if (!writeSelfApplying(*image, writePatch, output->file()) || !output->commit()) {
    failWith(failures::kOutputUnwritable);
  }
}

}  // namespace varnel
