// Copying a stretch of one open file into a buffered output, as packaging
// and extraction both do.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/buffered_io.h"
#include "platform/env.h"

namespace varnel {

/// The number of bytes asked for by each read while packaging copies a file
/// into the self-applying executable.
inline constexpr size_t COPY_CHUNK = 1024;

/// How a copy ended.
enum class CopyResult { kDone, kReadFailed, kWriteFailed };

/// Copies `count` bytes from the current position of `in` to `out`, asking
/// for at most `chunk` bytes per read, and writes out what `out` buffers. kReadFailed when `in`
/// delivers fewer bytes (a read error, or a file cut while it is read: a cut copy would still look
/// like a whole one); kWriteFailed when any write failed.
CopyResult copyBytes(platform::File& in, BufferedWriter& out, uint64_t count,
                     size_t chunk = COPY_CHUNK);

}  // namespace varnel
