// The environment variables of the process, as the C runtime holds them:
// the same call on every system (on Windows the process code page is UTF-8,
// so the values come in UTF-8).
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace varnel::platform {

/// The value of the environment variable `name`; nullopt when it is not set.
inline std::optional<std::string> processEnvironmentValue(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace varnel::platform
