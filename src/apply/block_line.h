// The progress line printed for each block written into the target.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnel {

/// Writes "@ " + `offset` in eight hex digits (more beyond 4 GiB, as many
/// as it needs) + " : " + `length` in hex
/// without leading zeros + " bytes" and a newline at `out`, which has room
/// for 48 characters; returns the number written. Called once per block, so
/// it builds the line in place, without allocating.
size_t formatBlockLine(char* out, uint64_t offset, uint64_t length);

}  // namespace varnel
