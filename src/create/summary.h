// The line that reports what a comparison found.
#pragma once

#include <cstdint>
#include <string>

namespace varnel {

/// "Found <bytes> byte(s) in <blocks> block(s)." with the plural word for a
/// count greater than 1. Both numbers are printed as their true values.
std::string summaryLine(uint64_t byteTotal, uint64_t blockCount);

}  // namespace varnel
