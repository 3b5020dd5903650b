/*
 * Drives a ProgressMeter against a console whose clock and terminal flags the tests set by hand,
 * and compares the exact characters it writes. Time passes only when a test moves the clock, so
 * the display delay is checked without waiting. Console writes are passed on to the capturing base
 * after output flushes are counted.
 */
#include "create/progress.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_env.h"

namespace varnel {
namespace {

/// A console whose streams may be terminals, with a clock the test moves.
class TerminalEnv : public testing::CapturingEnv {
 public:
  bool outIsTerminal = true;
  bool errIsTerminal = true;
  double now = 100.0;
  int outFlushes = 0;

  bool isTerminal(platform::Stream stream) override {
    return stream == platform::Stream::kOut ? outIsTerminal : errIsTerminal;
  }
  double monotonicSeconds() override { return now; }
  void writeConsole(platform::Stream stream, std::string_view text, bool flush) override {
    // The meter flushes the output stream with empty text, which adds nothing to `out`; only this
    // count shows it.
    if (stream == platform::Stream::kOut && flush) ++outFlushes;
    CapturingEnv::writeConsole(stream, text, flush);
  }
};

const std::string kBack(5, '\b');

TEST(ProgressMeterTest, ShowsAfterTheDelayUpdatesInPlaceAndErases) {
  TerminalEnv env;
  ProgressMeter meter(env, 1000);
  env.now += 0.5;
  meter.update(100);  // too early: nothing yet
  EXPECT_EQ(env.err, "");
  env.now += 0.6;
  meter.update(250);
  EXPECT_EQ(env.outFlushes, 1);  // the pending line reaches the terminal first
  // 259 * 100 / 1000 truncates to 25, the percentage already shown.
  meter.update(259);             // same percentage: no redraw
  meter.update(1000);
  meter.erase();
  meter.erase();  // nothing left to erase
  EXPECT_EQ(env.err, "  25%" + kBack + " 100%" + kBack + "     " + kBack);
  EXPECT_EQ(env.out, "");
}

TEST(ProgressMeterTest, StaysSilentUnlessBothStreamsAreTerminals) {
  for (auto [out, err] :
       {std::pair{false, true}, std::pair{true, false}, std::pair{false, false}}) {
    TerminalEnv env;
    // The meter asks about the terminals only in its constructor, so the flags must be set before
    // it is built.
    env.outIsTerminal = out;
    env.errIsTerminal = err;
    ProgressMeter meter(env, 1000);
    env.now += 5;
    meter.update(500);
    meter.erase();
    EXPECT_EQ(env.err, "");
    EXPECT_EQ(env.outFlushes, 0);
  }
}

TEST(ProgressMeterTest, QuickScansShowNothing) {
  TerminalEnv env;
  ProgressMeter meter(env, 1000);
  env.now += 0.9;
  meter.update(1000);
  meter.erase();
  EXPECT_EQ(env.err, "");
}

}  // namespace
}  // namespace varnel
