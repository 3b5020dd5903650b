#include "selfapply/package.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "base/failure.h"
#include "patch/same_file.h"
#include "platform/console.h"
#include "platform/env.h"
#include "selfapply/copy_bytes.h"
#include "selfapply/trailer.h"

namespace varnel {
namespace {

/// Copies the whole of `in` to `out`, inside the system where it can. A file that cannot deliver
/// all of its bytes ends the run with status 4 and `readFailure`; false when a write failed.
bool copyWhole(platform::File& in, platform::File& out, const Failure& readFailure) {
  const CopyResult copied = copyBytes(in, out, in.size());
  if (copied == CopyResult::kReadFailed) failWith(readFailure);
  return copied == CopyResult::kDone;
}

/// Writes the image, the patch and the trailer into `output`; false when a
/// write failed.
bool writeSelfApplying(platform::File& image, platform::File& patch, platform::File& output) {
  if (!copyWhole(image, output, failures::kImageUnreadable)) return false;
  const uint64_t patchOffset = output.tell();
  if (patchOffset > UINT32_MAX) failWith(failures::kImageUnreadable);
  if (!copyWhole(patch, output, failures::kTemporaryPatchUnreadable)) return false;
  const Trailer trailer = encodeTrailer(static_cast<uint32_t>(patchOffset));
  return output.write(trailer.bytes, sizeof trailer.bytes);
}

}  // namespace

void packageExecutable(const std::string& imagePath, const std::string& patchName,
                       const std::string& outputName,
                       const std::vector<std::string>& protectedNames) {
  platform::Env& env = platform::env();
  std::unique_ptr<platform::File> image = env.openForReading(imagePath);
  if (!image) failWith(failures::kImageUnreadable);
  std::unique_ptr<platform::File> patch = env.openForReading(patchName);
  if (!patch) failWith(failures::kTemporaryPatchUnreadable);
  std::vector<std::string> inputs = protectedNames;
  inputs.insert(inputs.end(), {imagePath, patchName});
  if (leadsToAnyOf(outputName, inputs)) failWith(failures::kOutputUnwritable);

  // Written beside the final name and put in its place once complete; where
  // that cannot be done, written directly.
  if (std::unique_ptr<platform::ReplacementFile> replacement = env.createReplacement(outputName)) {
    const bool written = writeSelfApplying(*image, *patch, replacement->file());
    replacement->addExecutePermissionOf(imagePath);
    if (!written || !replacement->commit()) failWith(failures::kOutputUnwritable);
    return;
  }
  // The output may be standard output itself: the lines before go first.
  platform::flushOut();
  std::unique_ptr<platform::File> output = env.openForWriting(outputName);
  if (!output) failWith(failures::kOutputUnwritable);
  if (!writeSelfApplying(*image, *patch, *output) || !output->close()) {
    failWith(failures::kOutputUnwritable);
  }
  env.copyExecutePermission(imagePath, outputName);
}

}  // namespace varnel
