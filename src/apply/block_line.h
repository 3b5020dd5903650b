// The progress line printed for each block written into the target.
#pragma once

#include <cstdint>
#include <string>

namespace varnel {

/// `value` in upper-case hexadecimal, left-filled with zeros to at least
/// `minimumDigits` digits; no prefix.
std::string upperHex(uint64_t value, int minimumDigits = 1);

/// Appends "@ " + `offset` in eight hex digits + " : " + `length` in hex
/// without leading zeros + " bytes" and a newline to `out`. Called once per
/// block, so it builds the line in place, without allocating.
void appendBlockLine(std::string& out, uint32_t offset, uint64_t length);

}  // namespace varnel
