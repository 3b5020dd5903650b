// A temporary file that goes away with the scope that made it, unless a
// failure must leave it for the user.
#pragma once

#include <memory>
#include <string>

#include "platform/env.h"

namespace varnel {

/// Owns a temporary file of an environment, open or already closed, and
/// removes it when the guard goes: when the scope ends normally, always; when it is left by a
/// failure, unless `keep` was called.
class TempFileGuard {
 public:
  /// Guards the file `name` of `env`, already closed; `env` must outlive
  /// the guard.
  TempFileGuard(platform::Env& env, std::string name);
  /// Guards `temp` of `env`, still open; it is closed before it is removed.
  TempFileGuard(platform::Env& env, platform::TempFile temp);
  ~TempFileGuard();
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;

  /// The file's name.
  const std::string& name() const { return temp_.name; }

  /// The open file, or nullptr once closed.
  platform::File* file() const { return temp_.file.get(); }

  /// Closes the file, if it is still open.
  void close() { temp_.file.reset(); }

  /// From now on a failure leaves the file on disk: it is complete and of
  /// use to the user, as the patch that a failed embedded run extracted is
  /// (it can be applied by hand), and as the patch that failed to be
  /// packaged is. A scope that ends normally still removes it.
  void keep() { kept_ = true; }

 private:
  platform::Env& env_;
  platform::TempFile temp_;
  int failuresAtStart_;
  bool kept_ = false;
};

}  // namespace varnel
