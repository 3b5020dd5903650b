#include "selfapply/extract.h"

#include <cstdint>
#include <memory>

#include "patch/coding.h"
#include "patch/patch_format.h"
#include "platform/env.h"

namespace varnel {
namespace {

constexpr size_t kExtractChunk = 1 << 20;

/// Copies `count` bytes from `in` to `out`; false on a short read or a write
/// error.
bool copyBytes(platform::File& in, platform::File& out, uint64_t count) {
  auto buffer = std::make_unique<uint8_t[]>(kExtractChunk);
  while (count > 0) {
    size_t want = count < kExtractChunk ? static_cast<size_t>(count) : kExtractChunk;
    if (in.read(buffer.get(), want) != static_cast<int64_t>(want)) return false;
    if (!out.write(buffer.get(), want)) return false;
    count -= want;
  }
  return true;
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

  std::optional<platform::TempFile> temp = env.createTempFile();
  if (!temp) return {};
  bool copied =
      image->seek(patchOffset) && copyBytes(*image, *temp->file, trailerPosition - patchOffset);
  if (!temp->file->close() || !copied) {
    temp->file.reset();
    env.removeFile(temp->name);
    return {};
  }
  return temp->name;
}

}  // namespace varnel
