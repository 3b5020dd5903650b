// Progress and error lines on the console. Standard output is buffered and
// goes out in large pieces; it is flushed before anything is written to the
// error stream, so that lines keep their order when both streams share one
// file, and when the run ends. Error lines go out at once. A console write
// that fails (a closed pipe, a full disk) is ignored: the lines are lost and
// the run goes on.
#pragma once

#include <string_view>

namespace varnel::platform {

/// Writes `text` to standard output without ending the line.
void printOut(std::string_view text);

/// Writes `text` to standard output, then a newline.
void printLine(std::string_view text = {});

/// Writes `text` to the error stream, then a newline, pushing out first what
/// standard output holds and then the line itself.
void printErrorLine(std::string_view text);

/// Pushes out what standard output holds.
void flushOut();

}  // namespace varnel::platform
