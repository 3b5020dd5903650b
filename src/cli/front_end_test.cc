/*
 * Drives the front end in-process through fake environments that capture output, to pin down how a
 * run ends. One fake throws on opening a chosen file, which shows the failure as `runVarnel`
 * raises it and as `runProcess` prints it; the other poses as a console window and counts the
 * waits for Enter.
 */
#include "cli/front_end.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "base/failure.h"
#include "platform/env.h"
#include "support/test_env.h"

namespace varnel {
namespace {

using testing::CapturingEnv;

/// Runs out of memory when the named file is opened.
class OutOfMemoryEnv : public CapturingEnv {
 public:
  explicit OutOfMemoryEnv(std::string failing) : failing_(std::move(failing)) {}

  std::unique_ptr<platform::File> openForReading(const std::string& name) override {
    if (name == failing_) throw std::bad_alloc();
    return CapturingEnv::openForReading(name);
  }
  // Routed through the override above, so the named file fails whichever of the two ways the run
  // opens it.
  std::unique_ptr<platform::File> openForSteadyReading(const std::string& name) override {
    return openForReading(name);
  }

 private:
  std::string failing_;
};

TEST(FrontEndTest, MemoryRunningOutIsAFailureOfItsOwn) {
  OutOfMemoryEnv env("p.pat");
  try {
    runVarnel(env, {"--patch", "p.pat"});
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.status, Status::kOutOfMemory);
    EXPECT_EQ(failure.message, "Not enough memory");
  }

  // `runVarnel` printed nothing for the failure caught above, so `err` holds just the line that
  // `runProcess` adds on this second run.
  std::string name = "varnel";
  std::string option = "--patch";
  std::string patch = "p.pat";
  char* argv[] = {name.data(), option.data(), patch.data()};
  EXPECT_EQ(runProcess(env, 3, argv), 11);
  EXPECT_EQ(env.err, "Error: Not enough memory\n");
}

/// A console window of the run's own, as a double-click gives it.
class OwnConsoleEnv : public CapturingEnv {
 public:
  platform::ConsoleSituation consoleSituation() override { return {1, true, true, true}; }
  void waitForEnter() override { ++waits; }
  int waits = 0;
};

TEST(FrontEndTest, AConsoleOfItsOwnWaitsForEnterWhateverTheStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"usage text", {}, 0, ""},
      {"a failure", {"--patch", "missing.pat"}, 4, "Error: Could not open patch file\n"},
      {"an argument error", {"--patch"}, 1, "Error: No name specified for patchfile\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnConsoleEnv env;
    std::vector<std::string> words = {"varnel"};
    words.insert(words.end(), c.arguments.begin(), c.arguments.end());
    // These pointers lead into `words`, which must be complete by now: growing it later could move
    // the strings and leave `argv` dangling.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    EXPECT_EQ(runProcess(env, static_cast<int>(argv.size()), argv.data()), c.status);
    EXPECT_EQ(env.err, c.err);
    const std::string prompt = "Press Enter to close this window.\n";
    // Stops the case here if the output is shorter than the prompt, since the subtraction below
    // would wrap and `substr` would throw.
    ASSERT_GE(env.out.size(), prompt.size());
    EXPECT_EQ(env.out.substr(env.out.size() - prompt.size()), prompt);
    EXPECT_EQ(env.waits, 1);
  }
}

}  // namespace
}  // namespace varnel
