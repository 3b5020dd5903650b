// Work handed to another thread in order, and waited for by ticket.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace varnel::platform {

/// Runs the tasks handed to it one after another, in the order given.
class Worker {
 public:
  virtual ~Worker() = default;

  /// Hands `task` over and returns its ticket: 1 for the first task, one
  /// more for each after it. `task` must not throw.
  virtual uint64_t post(std::function<void()> task) = 0;

  /// Returns once the task with `ticket`, and so every task before it, has
  /// run.
  virtual void waitFor(uint64_t ticket) = 0;

  /// Returns once the task with `ticket`, and so every task before it, has
  /// run, as `waitFor` does; but the tasks the thread has not started yet,
  /// those after `ticket` too, run on the caller's thread instead, so that
  /// a thread that is not given a processor holds the caller up no longer
  /// than the task it is running.
  virtual void runOrWaitFor(uint64_t ticket) = 0;

  /// Whether the tasks run beside the caller rather than inside `post`.
  virtual bool threaded() const = 0;
};

/// A worker that runs each task inside `post`, on the caller's thread.
std::unique_ptr<Worker> makeInlineWorker();

/// A worker with a thread of its own, started through `startThread`; where
/// no thread can be started, one that runs each task inside `post`. Its
/// destructor waits for the tasks handed over and ends the thread.
std::unique_ptr<Worker> startThreadWorker();

}  // namespace varnel::platform
