#include "selfapply/package.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "base/buffered_io.h"
#include "base/coding.h"
#include "base/failure.h"
#include "patch/same_file.h"
#include "platform/console.h"
#include "platform/env.h"

namespace varnel {
namespace {

/// Copies all of `in` to `out`, `COPY_CHUNK` bytes per read. A read error,
/// or a file that delivers fewer bytes than its size, ends the run with
/// `readFailure`: a cut copy would still look like a whole one.
void copyAll(platform::File& in, BufferedWriter& out, const Failure& readFailure) {
  uint8_t chunk[COPY_CHUNK];
  uint64_t copied = 0;
  while (true) {
    int64_t got = in.read(chunk, COPY_CHUNK);
    if (got < 0) failWith(readFailure);
    out.put(chunk, static_cast<size_t>(got));
    copied += static_cast<uint64_t>(got);
    if (static_cast<size_t>(got) < COPY_CHUNK) break;
  }
  if (copied < in.size()) failWith(readFailure);
}

/// Writes the image, the patch and the trailer into `output`; false when a
/// write failed.
bool writeSelfApplying(platform::File& image, platform::File& patch, platform::File& output) {
  BufferedWriter out(output);
  copyAll(image, out, failures::kImageUnreadable);
  if (!out.flush()) return false;
  const uint64_t patchOffset = output.tell();
  if (patchOffset > UINT32_MAX) failWith(failures::kImageUnreadable);
  copyAll(patch, out, failures::kTemporaryPatchUnreadable);
  writeFixed32(out, static_cast<uint32_t>(patchOffset));
  return out.flush();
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
