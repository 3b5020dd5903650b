#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_env.h"

namespace varnel {
namespace {

/// A console situation to report, and a record of the waits for Enter.
class ConsoleEnv : public testing::CapturingEnv {
 public:
  explicit ConsoleEnv(platform::ConsoleSituation situation) : situation_(situation) {}

  platform::ConsoleSituation consoleSituation() override { return situation_; }
  void waitForEnter() override {
    ++waits;
    outAtWait = out;
  }

  int waits = 0;
  std::string outAtWait;

 private:
  platform::ConsoleSituation situation_;
};

TEST(ConsoleTest, OnlyAConsoleOfItsOwnThatAllThreeStreamsLeadToIsHeldOpen) {
  struct Case {
    const char* name;
    platform::ConsoleSituation situation;
    bool held;
  };
  const std::vector<Case> cases = {
      {"started from the desktop", {1, true, true, true}, true},
      {"started from a console window", {2, true, true, true}, false},
      {"a script in a console window", {3, true, true, true}, false},
      {"own console, input redirected", {1, false, true, true}, false},
      {"own console, output to a file or a pipe", {1, true, false, true}, false},
      {"own console, errors to a file or a pipe", {1, true, true, false}, false},
      {"own console, output and errors redirected", {1, true, false, false}, false},
      {"shared console, input redirected", {2, false, true, true}, false},
      {"no console at all", {0, false, false, false}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleEnv env(c.situation);
    platform::printOut(env, "Completed!\n");
    platform::keepOwnConsoleOpen(env);
    EXPECT_EQ(env.waits, c.held ? 1 : 0);
    // The line is out before the wait begins.
    EXPECT_EQ(env.outAtWait, c.held ? "Completed!\nPress Enter to close this window.\n" : "");
    EXPECT_EQ(env.out, c.held ? "Completed!\nPress Enter to close this window.\n" : "Completed!\n");
  }
}

/// What standard output has pushed out: the bytes written up to the last
/// flush, as a reader at the other end of a pipe would have them.
class FlushRecordingEnv : public testing::CapturingEnv {
 public:
  void writeConsole(platform::Stream stream, std::string_view text, bool flush) override {
    CapturingEnv::writeConsole(stream, text, flush);
    if (stream == platform::Stream::kOut && flush) pushed = out;
  }

  std::string pushed;
};

TEST(ConsoleTest, EveryPieceOfStandardOutputIsPushedOutWhenPrinted) {
  FlushRecordingEnv env;
  platform::printOut(env, "Comparing files...");
  EXPECT_EQ(env.pushed, "Comparing files...") << "a step is seen before its work begins";
  platform::printLine(env, " DONE");
  EXPECT_EQ(env.pushed, "Comparing files... DONE\n");
  platform::printLine(env);
  EXPECT_EQ(env.pushed, "Comparing files... DONE\n\n");
}

TEST(ConsoleTest, AnEmptyLineOnTheSystemsConsoleIsItsLineEndAlone) {
  // The view of no text holds no pointer, which the C stream write must
  // never be handed (the sanitizer build stops on it).
  ::testing::internal::CaptureStdout();
  platform::printLine(platform::systemEnv());
  platform::printLine(platform::systemEnv(), "x");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\nx\n");
}

}  // namespace
}  // namespace varnel
