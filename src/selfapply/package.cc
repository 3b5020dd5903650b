#include "selfapply/package.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "patch/failure.h"
#include "patch/patch_format.h"
#include "patch/same_file.h"
#include "platform/console.h"
#include "platform/env.h"
#include "selfapply/copy_bytes.h"
#include "selfapply/trailer.h"

namespace varnel {
namespace {

constexpr const char* kImageUnreadable = "Cannot use this executable to build embedded patch";
constexpr const char* kPatchUnreadable = "Cannot read generated patch from temporary file";
constexpr const char* kOutputUnwritable = "Cannot write to output file";

/// Copies the whole of `in` to `out`. A file that cannot deliver all of
/// its bytes ends the run with status 4 and `readFailure`; false when a
/// write failed.
bool copyWhole(platform::File& in, PatchWriter& out, const char* readFailure) {
  const CopyResult copied = copyBytes(in, out, in.size());
  if (copied == CopyResult::kReadFailed) failWith(4, readFailure);
  return copied == CopyResult::kDone;
}

/// Writes the image, the patch and the trailer into `output`; false when a
/// write failed.
bool writeSelfApplying(platform::File& image, platform::File& patch, platform::File& output) {
  PatchWriter out(output);
  if (!copyWhole(image, out, kImageUnreadable)) return false;
  const uint64_t patchOffset = output.tell();
  if (patchOffset > UINT32_MAX) failWith(4, kImageUnreadable);
  if (!copyWhole(patch, out, kPatchUnreadable)) return false;
  const Trailer trailer = encodeTrailer(static_cast<uint32_t>(patchOffset));
  out.put(trailer.bytes, sizeof trailer.bytes);
  return out.flush();
}

}  // namespace

void packageExecutable(const std::string& imagePath, const std::string& patchName,
                       const std::string& outputName,
                       const std::vector<std::string>& protectedNames) {
  platform::Env& env = platform::env();
  std::unique_ptr<platform::File> image = env.openForReading(imagePath);
  if (!image) failWith(4, kImageUnreadable);
  std::unique_ptr<platform::File> patch = env.openForReading(patchName);
  if (!patch) failWith(4, kPatchUnreadable);
  std::vector<std::string> inputs = protectedNames;
  inputs.insert(inputs.end(), {imagePath, patchName});
  if (leadsToAnyOf(outputName, inputs)) failWith(5, kOutputUnwritable);

  // Written beside the final name and put in its place once complete; where
  // that cannot be done, written directly.
  if (std::unique_ptr<platform::ReplacementFile> replacement = env.createReplacement(outputName)) {
    const bool written = writeSelfApplying(*image, *patch, replacement->file());
    replacement->addExecutePermissionOf(imagePath);
    if (!written || !replacement->commit()) failWith(5, kOutputUnwritable);
    return;
  }
  // The output may be standard output itself: the lines before go first.
  platform::flushOut();
  std::unique_ptr<platform::File> output = env.openForWriting(outputName);
  if (!output) failWith(5, kOutputUnwritable);
  if (!writeSelfApplying(*image, *patch, *output) || !output->close()) {
    failWith(5, kOutputUnwritable);
  }
  env.copyExecutePermission(imagePath, outputName);
}

}  // namespace varnel
