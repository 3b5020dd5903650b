// The progress line printed for each block written into the target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace varnel {

/// `value` in upper-case hexadecimal, left-filled with zeros to at least
/// `minimumDigits` digits; no prefix.
std::string upperHex(uint64_t value, int minimumDigits = 1);

/// Writes "@ " + `offset` in eight hex digits + " : " + `length` in hex
/// without leading zeros + " bytes" and a newline at `out`, which has room
/// for 48 characters; returns the number written. Called once per block, so
/// it builds the line in place, without allocating.
size_t formatBlockLine(char* out, uint32_t offset, uint64_t length);

/// Appends the line of `formatBlockLine` to `out`.
void appendBlockLine(std::string& out, uint32_t offset, uint64_t length);

}  // namespace varnel
