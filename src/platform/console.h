// Progress and error lines on the console. Each piece of standard output
// goes out when it is printed, to a terminal, a pipe or a file alike, so
// that a reader sees each step as it happens; callers with many lines (the
// block lines) gather them into one piece. Standard output is also flushed
// before anything is written to the error stream, so that lines keep their
// order when both streams share one file. Error lines go out at once. A
// console write that fails (a closed pipe, a full disk) is ignored: the
// lines are lost and the run goes on.
#pragma once

#include <string_view>

#include "platform/env.h"

namespace varnel::platform {

/// Writes `text` to the standard output of `env` without ending the line,
/// and pushes it out.
void printOut(Env& env, std::string_view text);

/// Writes `text` to the standard output of `env`, then a newline, and
/// pushes both out.
void printLine(Env& env, std::string_view text = {});

/// Writes `text` to the error stream of `env`, then a newline, pushing out
/// first what standard output holds and then the line itself.
void printErrorLine(Env& env, std::string_view text);

/// Pushes out what the standard output of `env` holds.
void flushOut(Env& env);

/// The line that asks, at the end of a run in a console of its own, for the
/// key that closes the window.
inline constexpr std::string_view kCloseWindowLine = "Press Enter to close this window.";

/// Whether the console window goes away with the run, before anyone could
/// read its last lines, and a key can be waited for: the console is this
/// process's alone (it was started from the desktop, which made the console
/// for it) and standard input, standard output and the error stream all
/// lead to it. Never for a console that a shell or a script shares, nor
/// with any of the three redirected (to a file, a pipe or the NUL device):
/// no one is looking at the window then, or the prompt would go elsewhere.
bool consoleClosesWithRun(const ConsoleSituation& situation);

/// At the end of a run whose console (that of `env`) closes with it, prints
/// `kCloseWindowLine` and waits for Enter; otherwise does nothing.
void keepOwnConsoleOpen(Env& env);

}  // namespace varnel::platform
