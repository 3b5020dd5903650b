// Console lines, written through the current environment.
#include "platform/console.h"

#include "platform/env.h"

namespace varnel::platform {

void printOut(std::string_view text) {
  env().writeConsole(Stream::kOut, text, false);
}

void printLine(std::string_view text) {
  env().writeConsole(Stream::kOut, text, false);
  env().writeConsole(Stream::kOut, "\n", false);
}

void printErrorLine(std::string_view text) {
  flushOut();
  env().writeConsole(Stream::kErr, text, false);
  env().writeConsole(Stream::kErr, "\n", true);
}

void flushOut() {
  env().writeConsole(Stream::kOut, "", true);
}

bool consoleClosesWithRun(const ConsoleSituation& situation) {
  return situation.processes == 1 && situation.inputIsConsole;
}

void keepOwnConsoleOpen() {
  if (!consoleClosesWithRun(env().consoleSituation())) return;
  printLine(kCloseWindowLine);
  flushOut();
  env().waitForEnter();
}

}  // namespace varnel::platform
