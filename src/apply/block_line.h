// The progress line printed for each block written into the target.
#pragma once

#include <cstdint>
#include <string>

#include "patch/block.h"

namespace varnel {

/// `value` in upper-case hexadecimal, left-filled with zeros to at least
/// `minimumDigits` digits; no prefix.
std::string upperHex(uint64_t value, int minimumDigits = 1);

/// "@ " + the offset in eight hex digits + " : " + the length in hex without
/// leading zeros + " bytes".
std::string blockLine(const Block& block);

}  // namespace varnel
