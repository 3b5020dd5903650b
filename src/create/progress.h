// A percentage on the error stream while a long comparison runs, written in
// place after the text already on the line and removed again at the end.
#pragma once

#include <cstdint>

#include "platform/env.h"

namespace varnel {

/// Shows how far a scan has come on the console of an environment, only when
/// both of its streams are terminals and only once the scan has taken longer
/// than kProgressDelay.
class ProgressMeter {
 public:
  /// Seconds a scan runs before its progress is shown.
  static constexpr double kProgressDelay = 1.0;

  /// A meter on the console of `env`, which must outlive it, for a scan of
  /// `total` bytes that starts now.
  ProgressMeter(platform::Env& env, uint64_t total);

  /// Records that `done` bytes have been scanned, updating the display when
  /// the percentage has changed.
  void update(uint64_t done);

  /// Removes the percentage, leaving the line as it was before the meter.
  void erase();

 private:
  platform::Env& env_;
  bool enabled_;
  uint64_t total_;
  double start_;
  int shown_ = -1;  ///< The percentage on screen; -1 while nothing is shown.
};

}  // namespace varnel
