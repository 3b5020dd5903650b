// The usage text.
#pragma once

namespace varnel {

/// Prints the usage text on standard output, through its buffer; the run
/// flushes it at its end.
void printUsage();

}  // namespace varnel
