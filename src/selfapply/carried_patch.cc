#include "selfapply/carried_patch.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "base/buffered_io.h"
#include "base/failure.h"
#include "patch/file_window.h"
#include "patch/patch_format.h"
#include "patch/patch_set.h"
#include "platform/env.h"
#include "selfapply/pe_image.h"
#include "selfapply/trailer.h"

namespace varnel {
namespace {

/// Whether the bytes of `file` at `position` begin with the magic of a
/// patch, of either layout, or of a patch set.
bool beginsWithMagic(platform::File& file, uint64_t position) {
  uint8_t magic[kSetMagic.size()];
  const int64_t got = file.readAt(position, magic, sizeof magic);
  if (got >= static_cast<int64_t>(kPatchMagic.size()) && isPatchMagic(magic, kPatchMagic.size())) {
    return true;
  }
  return isSetMagic(magic, got > 0 ? static_cast<size_t>(got) : 0);
}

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
  if (!beginsWithMagic(image, *patchOffset)) return std::nullopt;
  return CarriedPatch{*patchOffset, end - kTrailerSize};
}

/// The patch whose trailer ends at `end` or before up to seven zero bytes
/// there: the alignment that comes before a certificate table, or that a
/// signature's removal leaves behind it.
std::optional<CarriedPatch> patchBeforeZerosAt(platform::File& image, uint64_t end) {
  uint8_t zero = 0;
  for (uint64_t zeros = 0; zeros < kCertificateAlignment && zeros < end; ++zeros) {
    const uint64_t at = end - zeros;
    if (zeros > 0 && (image.readAt(at, &zero, 1) != 1 || zero != 0)) break;
    if (std::optional<CarriedPatch> found = patchEndingAt(image, at)) return found;
  }
  return std::nullopt;
}

}  // namespace

std::optional<CarriedPatch> findCarriedPatch(platform::File& image) {
  if (std::optional<CarriedPatch> atEnd = patchEndingAt(image, image.size())) return atEnd;
  if (const std::optional<CertificateTable> table = findCertificateTable(image)) {
    return patchBeforeZerosAt(image, table->offset);
  }
  return patchBeforeZerosAt(image, image.size());
}

bool carriesPatch(platform::Env& env, const std::string& path) {
  std::unique_ptr<platform::File> image = env.openForReading(path);
  if (!image) return false;
  // A patch file (or a set) is read as one whatever its last bytes look
  // like: a patch whose blocks hold the magic (one made for this very program) could
  // otherwise end with what reads as a trailer.
  if (beginsWithMagic(*image, 0)) return false;
  return findCarriedPatch(*image).has_value();
}

std::unique_ptr<platform::File> openCarriedPatch(platform::Env& env, const std::string& path) {
  std::unique_ptr<platform::File> image = env.openForSteadyReading(path);
  if (!image) return nullptr;
  // Found again on the file now open, so that the window is that of the
  // file read, whatever stood under the name a moment ago.
  const std::optional<CarriedPatch> carried = findCarriedPatch(*image);
  if (!carried) return nullptr;
  const uint64_t length = carried->trailerPosition - carried->begin;
  return std::make_unique<FileWindow>(std::move(image), carried->begin, length);
}

PatchHeader carriedPatchHeader(platform::Env& env, const std::string& path) {
  std::unique_ptr<platform::File> patch = openCarriedPatch(env, path);
  if (!patch) failWith(failures::kPatchUnreadable);
  BufferedReader in(*patch);
  return readHeaderOrFail(in);
}

CarriedPatchEnv::CarriedPatchEnv(platform::Env& target, std::string copyName)
    : EnvWrapper(target), copyName_(std::move(copyName)) {}

std::unique_ptr<platform::File> CarriedPatchEnv::openForSteadyReading(const std::string& name) {
  if (name == copyName_) return openCarriedPatch(target(), name);
  return target().openForSteadyReading(name);
}

}  // namespace varnel
