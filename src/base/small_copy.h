// Copying the few bytes of a short block, the kind most patches are made
// of, where a library call costs more than the bytes themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace varnel {

/// Copies `count` bytes from `from` to `to` (which must not overlap); a
/// count of at most 16 without a library call.
inline void copySmall(uint8_t* to, const uint8_t* from, size_t count) {
  // Two copies that may overlap cover any count from n to 2n, with no loop.
  if (count > 16) {
    std::memcpy(to, from, count);
  } else if (count >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + count - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + count - 8, &tail, 8);
  } else if (count >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + count - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + count - 4, &tail, 4);
  } else if (count >= 2) {
    uint16_t head, tail;
    std::memcpy(&head, from, 2);
    std::memcpy(&tail, from + count - 2, 2);
    std::memcpy(to, &head, 2);
    std::memcpy(to + count - 2, &tail, 2);
  } else if (count == 1) {
    *to = *from;
  }
}

}  // namespace varnel
