// The trailer of a self-applying executable: the last bytes of the file,
// which say where the carried patch begins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace varnel {

/// The size in bytes of the trailer: one unsigned 32-bit little-endian
/// position, that of the first byte of the carried patch.
inline constexpr size_t kTrailerSize = 4;

/// The trailer's bytes for a patch that begins at `patchOffset`.
struct Trailer {
  uint8_t bytes[kTrailerSize];
};

/// Encodes the trailer for a patch that begins at `patchOffset`.
Trailer encodeTrailer(uint32_t patchOffset);

/// Where the carried patch of a file of `fileSize` bytes begins, given the
/// file's last `kTrailerSize` bytes; nullopt when the position cannot be
/// that of a patch: 0, or not strictly before the trailer. Every comparison
/// is unsigned.
std::optional<uint32_t> decodeTrailer(const uint8_t (&bytes)[kTrailerSize], uint64_t fileSize);

}  // namespace varnel
