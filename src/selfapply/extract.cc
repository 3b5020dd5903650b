#include "selfapply/extract.h"

#include <cstdint>
#include <memory>
#include <optional>

#include "base/buffered_io.h"
#include "base/coding.h"
#include "base/failure.h"
#include "patch/patch_format.h"
#include "platform/env.h"
#include "selfapply/copy_bytes.h"
#include "selfapply/trailer.h"

namespace varnel {
namespace {

/// The most bytes of the carried patch read at once while it is copied out:
/// large pieces, since a patch can be gigabytes and each read has its cost.
constexpr size_t kExtractPiece = size_t{1} << 20;


}  // namespace

std::string extractEmbeddedPatch(const std::string& imagePath) {
  platform::Env& env = platform::env();
  std::unique_ptr<platform::File> image = env.openForReading(imagePath);
  if (!image || image->size() < kTrailerSize) return {};

  const uint64_t trailerPosition = image->size() - kTrailerSize;
  uint8_t trailer[kTrailerSize];
  if (!image->seek(trailerPosition) || image->read(trailer, sizeof trailer) != kTrailerSize) {
    return {};
  }
  const std::optional<uint32_t> patchOffset = decodeTrailer(trailer, image->size());
  if (!patchOffset) return {};

  uint8_t magic[kPatchMagic.size()];
  if (!image->seek(*patchOffset)) return {};
  int64_t got = image->read(magic, sizeof magic);
  if (!isPatchMagic(magic, got > 0 ? static_cast<size_t>(got) : 0)) return {};

  // From here on the file carries a patch. Going on as the plain tool after
  // a failed copy would end a run that applied nothing with the usage text
  // and status 0.
  std::optional<platform::TempFile> temp = env.createTempFile();
  if (!temp) failWith(failures::kPatchUnwritable);
  CopyResult copied = CopyResult::kReadFailed;
  if (image->seek(*patchOffset)) {
    BufferedWriter out(*temp->file);
    copied = copyBytes(*image, out, trailerPosition - *patchOffset, kExtractPiece);
  }
  if (!temp->file->close() && copied == CopyResult::kDone) copied = CopyResult::kWriteFailed;
  if (copied != CopyResult::kDone) {
    temp->file.reset();
    env.removeFile(temp->name);
    failWith(copied == CopyResult::kReadFailed ? failures::kPatchUnreadable
                                               : failures::kPatchUnwritable);
  }
  return temp->name;
}

}  // namespace varnel
