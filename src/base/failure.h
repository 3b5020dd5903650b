// The one way a run ends early: `failWith` raises a `Failure`, which only the
// entry point catches. There it becomes the line "Error: " + message on the
// error stream and the exit status; tests catch it in-process instead.
#pragma once

#include <string>

namespace varnel {

/// An error that ends the run with `status` after printing `message`.
struct Failure {
  int status;
  std::string message;
};

/// Ends the run with `status` and `message`. Never returns.
[[noreturn]] inline void failWith(int status, std::string message) {
  throw Failure{status, std::move(message)};
}

}  // namespace varnel
