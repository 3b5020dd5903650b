// The slot of the last failed system call.
#include "platform/system_cause.h"

namespace varnel::platform {
namespace {

thread_local SystemCause recorded;

}  // namespace

void noteSystemCause(const char* call, int code, const char* meaning) {
  recorded = SystemCause{call, code, meaning};
}

void forgetSystemCause() {
  recorded = SystemCause{};
}

SystemCause lastSystemCause() {
  return recorded;
}

}  // namespace varnel::platform
