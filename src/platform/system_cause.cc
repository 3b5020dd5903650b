// The slot of the last failed system call.
#include "platform/system_cause.h"

#include <string>

namespace varnel::platform {
namespace {

thread_local SystemCause recorded;
/// The words of the last refusal, which `recorded` may point into.
thread_local std::string refusal;

}  // namespace

void noteSameFile(const std::string& output, const std::string& input) {
  refusal = output == input ? output + " is also an input"
                            : output + " is the same file as the input " + input;
  recorded = SystemCause{refusal.c_str(), 0};
}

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
