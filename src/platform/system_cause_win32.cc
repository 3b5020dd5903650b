// System causes on Windows: GetLastError and the system's text for it.
#include <windows.h>

#include <string>

#include "platform/system_cause.h"

namespace varnel::platform {
namespace {

/// The system's text for `code` in UTF-8, without the line break it ends
/// with; empty when the system has none.
std::string messageFor(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length > 0 && text != nullptr) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
    if (size > 0) {
      message.resize(static_cast<size_t>(size));
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), message.data(), size, nullptr,
                          nullptr);
    }
  }
  if (text != nullptr) LocalFree(text);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return message;
}

}  // namespace

void noteFailedCall(const char* call) {
  noteSystemCause(call, static_cast<int>(GetLastError()));
}

std::string describeSystemCause(const SystemCause& cause) {
  if (!cause) return {};
  if (cause.code == 0) return cause.call;
  std::string message =
      cause.meaning != nullptr ? cause.meaning : messageFor(static_cast<DWORD>(cause.code));
  if (message.empty()) message = "unknown error";
  return std::string(cause.call) + ": " + message + " (error " + std::to_string(cause.code) + ")";
}

}  // namespace varnel::platform
