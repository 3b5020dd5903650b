// System causes on POSIX: errno and the C library's text for it.
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/system_cause.h"

namespace varnel::platform {

void noteFailedCall(const char* call) {
  noteSystemCause(call, errno);
}

std::string describeSystemCause(const SystemCause& cause) {
  if (!cause) return {};
  if (cause.code == 0) return cause.call;
  const char* text = cause.meaning != nullptr ? cause.meaning : std::strerror(cause.code);
  return std::string(cause.call) + ": " + text + " (errno " + std::to_string(cause.code) + ")";
}

}  // namespace varnel::platform
