// Keeps the stop signals waiting for a short stretch of normal code.
#pragma once

#include <signal.h>

#include <initializer_list>

namespace varnel::platform {

/// Blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT for its lifetime, so that a
/// file can be created and registered for removal as one step: a stop that
/// arrives meanwhile is handled once both are done.
class BlockedStops {
 public:
  BlockedStops() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, signal);
    sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~BlockedStops() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  BlockedStops(const BlockedStops&) = delete;
  BlockedStops& operator=(const BlockedStops&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace varnel::platform
