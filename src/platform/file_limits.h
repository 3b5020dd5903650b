// What the file calls of every system refuse before they reach the system:
// names that would reach it cut short, ranges past what a file offset can
// address.
#pragma once

#include <cstdint>
#include <string>

namespace varnel::platform {

/// Whether `name` can be handed to the system: a name with a zero byte
/// inside would reach it cut short, naming another file.
inline bool isUsableName(const std::string& name) {
  return !name.empty() && name.find('\0') == std::string::npos;
}

/// Whether `count` bytes starting at `position` lie within what a file
/// offset (a signed 64-bit number) can address.
inline bool fitsOffset(uint64_t position, uint64_t count) {
  const auto limit = static_cast<uint64_t>(INT64_MAX);
  return position <= limit && count <= limit - position;
}

}  // namespace varnel::platform
