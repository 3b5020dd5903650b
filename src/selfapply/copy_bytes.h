// Copying a stretch of one open file into another, as packaging and
// extraction both do.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/buffered_io.h"
#include "platform/env.h"

namespace varnel {

/// The most bytes asked for by one read while a file is copied through a
/// buffer: large pieces, since a patch can be gigabytes and every read has
/// its cost (under Wine tens of microseconds).
inline constexpr size_t kCopyChunk = platform::kCopyPiece;

/// How a copy ended.
enum class CopyResult { kDone, kReadFailed, kWriteFailed };

/// Copies `count` bytes from the current position of `in` to `out`, asking
/// for at most `chunk` bytes per read, and writes out what `out` buffers. kReadFailed when `in`
/// delivers fewer bytes (a read error, or a file cut while it is read: a cut copy would still look
/// like a whole one); kWriteFailed when any write failed.
CopyResult copyBytes(platform::File& in, BufferedWriter& out, uint64_t count,
                     size_t chunk = kCopyChunk);

/// Copies `count` bytes from the current position of `in` to the current
/// position of `out`, inside the system where it can, and moves both
/// positions past them. The results are those of the buffered copy.
CopyResult copyBytes(platform::File& in, platform::File& out, uint64_t count);

}  // namespace varnel
