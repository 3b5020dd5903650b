// The usage text.
#pragma once

namespace varnel {

/// Prints the usage text on standard output, a flush after every line.
void printUsage();

}  // namespace varnel
