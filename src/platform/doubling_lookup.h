// The lookup of a name whose length is not known beforehand, in a buffer
// whose room is doubled until the name fits. Windows reports the path of the
// running executable this way; the loop lives apart from the system call so
// that it can be tested on every system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace varnel::platform {

/// The room, in characters, with which the lookup of the executable's path
/// starts.
inline constexpr uint32_t kInitialPathCapacity = 260;

/// Calls `lookup(buffer, capacity)` with room for `kInitialPathCapacity`
/// characters, then twice as many, and so on, until the name fits. `lookup`
/// answers the way GetModuleFileNameA does: the number of characters written
/// without the terminating zero; `capacity` itself when the name was cut
/// short; 0 when there is no name. Returns the whole name, or nullopt when
/// there is none (or the room would outgrow 32 bits, which no path does).
template <typename Lookup>
std::optional<std::string> lookUpDoubling(Lookup&& lookup) {
  uint32_t capacity = kInitialPathCapacity;
  while (true) {
    std::string buffer(capacity, '\0');
    const uint32_t length = lookup(buffer.data(), capacity);
    if (length == 0) return std::nullopt;
    if (length < capacity) {
      buffer.resize(length);
      return buffer;
    }
    if (capacity > UINT32_MAX / 2) return std::nullopt;
    capacity *= 2;
  }
}

}  // namespace varnel::platform
