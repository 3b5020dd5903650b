// Progress and error lines on the console. Every line end is a newline
// followed by a flush, so output is never held back behind a later step.
#pragma once

#include <string_view>

namespace varnel::platform {

/// Writes `text` to standard output without ending the line.
void printOut(std::string_view text);

/// Writes `text` to standard output, then a newline, then flushes.
void printLine(std::string_view text = {});

/// Writes `text` to the error stream, then a newline, then flushes.
void printErrorLine(std::string_view text);

}  // namespace varnel::platform
