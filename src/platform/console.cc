// Console lines, written through the environment of the run.
#include "platform/console.h"

#include "platform/env.h"

namespace varnel::platform {

void printOut(Env& env, std::string_view text) {
  env.writeConsole(Stream::kOut, text, true);
}

void printLine(Env& env, std::string_view text) {
  // Not flushed yet, so that the text and its newline are pushed out together by the second write.
  env.writeConsole(Stream::kOut, text, false);
  env.writeConsole(Stream::kOut, "\n", true);
}

void printErrorLine(Env& env, std::string_view text) {
  flushOut(env);
  env.writeConsole(Stream::kErr, text, false);
  env.writeConsole(Stream::kErr, "\n", true);
}

void flushOut(Env& env) {
  // The empty text adds no bytes; the flush flag does the work.
  env.writeConsole(Stream::kOut, "", true);
}

bool consoleClosesWithRun(const ConsoleSituation& situation) {
  return situation.processes == 1 && situation.inputIsConsole && situation.outputIsConsole &&
         situation.errorIsConsole;
}

void keepOwnConsoleOpen(Env& env) {
  // A shell that shares the console makes the process count at least 2, so such a run returns here
  // without a prompt.
  if (!consoleClosesWithRun(env.consoleSituation())) return;
  printLine(env, kCloseWindowLine);
  flushOut(env);
  env.waitForEnter();
}

}  // namespace varnel::platform
