/*
 * Stores the patch's position in four bytes and reads it back, accepting just those positions that
 * leave room for a patch.
 */
#include "selfapply/trailer.h"

#include "base/coding.h"

namespace varnel {

Trailer encodeTrailer(uint32_t patchOffset) {
  Trailer trailer;
  encodeFixed32(trailer.bytes, patchOffset);
  return trailer;
}

std::optional<uint32_t> decodeTrailer(const uint8_t (&bytes)[kTrailerSize], uint64_t fileSize) {
  // Without this the unsigned subtraction below would wrap.
  if (fileSize < kTrailerSize) return std::nullopt;
  const uint32_t patchOffset = decodeFixed32(bytes);
  if (patchOffset == 0 || patchOffset >= fileSize - kTrailerSize) return std::nullopt;
  return patchOffset;
}

}  // namespace varnel
