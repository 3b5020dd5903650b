// A thread of the system that runs one function to its end.
#pragma once

#include <functional>
#include <memory>

namespace varnel::platform {

/// A running thread; joined, at the latest, when destroyed.
class Thread {
 public:
  virtual ~Thread() = default;

  /// Waits until the thread's function has returned.
  virtual void join() = 0;
};

/// Starts `body` on a thread of its own. Null where the system has no
/// threads (the web module) or refuses to start one; the caller then does
/// the work itself. `body` must not throw.
std::unique_ptr<Thread> startThread(std::function<void()> body);

}  // namespace varnel::platform
