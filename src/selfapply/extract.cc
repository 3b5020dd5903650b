#include "selfapply/extract.h"

#include <cstdint>
#include <memory>
#include <optional>

#include "base/coding.h"
#include "base/failure.h"
#include "patch/patch_format.h"
#include "platform/env.h"
#include "selfapply/copy_bytes.h"
#include "selfapply/pe_image.h"
#include "selfapply/trailer.h"

namespace varnel {
namespace {

/// Where a carried patch lies in the image: from `begin` up to its trailer.
struct CarriedPatch {
  uint64_t begin = 0;
  uint64_t trailerPosition = 0;
};

/// The patch whose trailer ends at `end`: a trailer that points before
/// itself, at the patch magic.
std::optional<CarriedPatch> patchEndingAt(platform::File& image, uint64_t end) {
  if (end < kTrailerSize) return std::nullopt;
  uint8_t trailer[kTrailerSize];
  if (image.readAt(end - kTrailerSize, trailer, sizeof trailer) != kTrailerSize) {
    return std::nullopt;
  }
  const std::optional<uint32_t> patchOffset = decodeTrailer(trailer, end);
  if (!patchOffset) return std::nullopt;
  uint8_t magic[kPatchMagic.size()];
  const int64_t got = image.readAt(*patchOffset, magic, sizeof magic);
  if (!isPatchMagic(magic, got > 0 ? static_cast<size_t>(got) : 0)) return std::nullopt;
  return CarriedPatch{*patchOffset, end - kTrailerSize};
}

/// The patch that `image` carries: its trailer ends the file, or, in a
/// signed Windows image, ends just before the certificate table and the
/// zero bytes that align the table. The magic decides between the places.
std::optional<CarriedPatch> findCarriedPatch(platform::File& image) {
  if (std::optional<CarriedPatch> atEnd = patchEndingAt(image, image.size())) return atEnd;
  const std::optional<CertificateTable> table = findCertificateTable(image);
  if (!table) return std::nullopt;
  uint8_t padding[kCertificateAlignment] = {};
  for (uint64_t zeros = 0; zeros < kCertificateAlignment && zeros < table->offset; ++zeros) {
    const uint64_t end = table->offset - zeros;
    if (zeros > 0 && (image.readAt(end, padding, 1) != 1 || padding[0] != 0)) break;
    if (std::optional<CarriedPatch> found = patchEndingAt(image, end)) return found;
  }
  return std::nullopt;
}

}  // namespace

std::string extractEmbeddedPatch(platform::Env& env, const std::string& imagePath) {
  std::unique_ptr<platform::File> image = env.openForReading(imagePath);
  if (!image) return {};

  const std::optional<CarriedPatch> carried = findCarriedPatch(*image);
  if (!carried) return {};

  // From here on the file carries a patch. Going on as the plain tool after
  // a failed copy would end a run that applied nothing with the usage text
  // and status 0.
  std::optional<platform::TempFile> temp = env.createTempFile();
  if (!temp) failWith(failures::kPatchUnwritable);
  CopyResult copied = CopyResult::kReadFailed;
  if (image->seek(carried->begin)) {
    copied = copyBytes(*image, *temp->file, carried->trailerPosition - carried->begin);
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
