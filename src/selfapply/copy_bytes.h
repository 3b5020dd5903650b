// Copying a stretch of one open file into another, as packaging and
// extraction both do.
#pragma once

#include <cstdint>

#include "platform/env.h"

namespace varnel {

/// Copies `count` bytes from the current position of `in` to the current
/// position of `out`, inside the system where it can and elsewhere in
/// pieces of `platform::kCopyPiece` bytes, and moves both positions past
/// them. kSourceShort when `in` delivers fewer bytes (a read error, or a
/// file cut while it is read: a cut copy would still look like a whole one);
/// kWriteFailed when any write failed.
platform::CopyEnd copyBytes(platform::File& in, platform::File& out, uint64_t count);

}  // namespace varnel
