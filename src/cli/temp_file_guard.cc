#include "cli/temp_file_guard.h"

#include <exception>
#include <utility>

namespace varnel {

TempFileGuard::TempFileGuard(std::string name)
    : TempFileGuard(platform::TempFile{std::move(name), nullptr}) {}

TempFileGuard::TempFileGuard(platform::TempFile temp)
    : temp_(std::move(temp)), failuresAtStart_(std::uncaught_exceptions()) {}

TempFileGuard::~TempFileGuard() {
  // Failures leave the run as exceptions: one more in flight than when the
  // guard was made means that its scope is being left by a failure.
  const bool failing = std::uncaught_exceptions() > failuresAtStart_;
  close();
  if (!(kept_ && failing)) platform::env().removeFile(temp_.name);
}

}  // namespace varnel
