#include "cli/temp_file_guard.h"

#include <exception>
#include <utility>

namespace varnel {

TempFileGuard::TempFileGuard(platform::Env& env, std::string name)
    : TempFileGuard(env, platform::TempFile{std::move(name), nullptr}) {}

TempFileGuard::TempFileGuard(platform::Env& env, platform::TempFile temp)
    : env_(env), temp_(std::move(temp)), failuresAtStart_(std::uncaught_exceptions()) {}

TempFileGuard::~TempFileGuard() {
  // Failures leave the run as exceptions: one more in flight than when the
  // guard was made means that its scope is being left by a failure.
  const bool failing = std::uncaught_exceptions() > failuresAtStart_;
  close();
  if (!(kept_ && failing)) env_.removeFile(temp_.name);
}

}  // namespace varnel
