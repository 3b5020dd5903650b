#include "selfapply/extract.h"

#include <cstdint>
#include <memory>

#include "base/coding.h"
#include "base/failure.h"
#include "patch/patch_format.h"
#include "platform/env.h"

namespace varnel {
namespace {

constexpr size_t kExtractChunk = 1 << 20;

/// How copying the carried patch out ended.
enum class Copy { kDone, kReadFailed, kWriteFailed };

/// Copies `count` bytes from `in` to `out`.
Copy copyBytes(platform::File& in, platform::File& out, uint64_t count) {
  auto buffer = std::make_unique<uint8_t[]>(kExtractChunk);
  while (count > 0) {
    size_t want = count < kExtractChunk ? static_cast<size_t>(count) : kExtractChunk;
    if (in.read(buffer.get(), want) != static_cast<int64_t>(want)) return Copy::kReadFailed;
    if (!out.write(buffer.get(), want)) return Copy::kWriteFailed;
    count -= want;
  }
  return Copy::kDone;
}

}  // namespace

std::string extractEmbeddedPatch(const std::string& imagePath) {
  platform::Env& env = platform::env();
  std::unique_ptr<platform::File> image = env.openForReading(imagePath);
  if (!image || image->size() < 4) return {};

  // The last four bytes give where the patch begins; it must lie strictly
  // before them. Every comparison here is unsigned.
  const uint64_t trailerPosition = image->size() - 4;
  uint8_t trailer[4];
  if (!image->seek(trailerPosition) || image->read(trailer, sizeof trailer) != 4) return {};
  const uint32_t patchOffset = decodeFixed32(trailer);
  if (patchOffset == 0 || patchOffset >= trailerPosition) return {};

  uint8_t magic[kPatchMagic.size()];
  if (!image->seek(patchOffset)) return {};
  int64_t got = image->read(magic, sizeof magic);
  if (!isPatchMagic(magic, got > 0 ? static_cast<size_t>(got) : 0)) return {};

  // From here on the file carries a patch. Going on as the plain tool after
  // a failed copy would end a run that applied nothing with the usage text
  // and status 0.
  std::optional<platform::TempFile> temp = env.createTempFile();
  if (!temp) failWith(failures::kPatchUnwritable);
  Copy copied = image->seek(patchOffset)
                    ? copyBytes(*image, *temp->file, trailerPosition - patchOffset)
                    : Copy::kReadFailed;
  if (!temp->file->close() && copied == Copy::kDone) copied = Copy::kWriteFailed;
  if (copied != Copy::kDone) {
    temp->file.reset();
    env.removeFile(temp->name);
    failWith(copied == Copy::kReadFailed ? failures::kPatchUnreadable : failures::kPatchUnwritable);
  }
  return temp->name;
}

}  // namespace varnel
