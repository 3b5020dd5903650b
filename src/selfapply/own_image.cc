#include "selfapply/own_image.h"

#include "platform/env.h"

namespace varnel {

std::string ownImagePath() {
  platform::Env& env = platform::env();
  uint32_t capacity = INITIAL_PATH_CAPACITY;
  while (true) {
    std::string buffer(capacity, '\0');
    uint32_t length = env.moduleFileName(buffer.data(), capacity);
    if (length < capacity) {
      buffer.resize(length);
      return buffer;
    }
    // The name did not fit: ask again with twice the room. No system has
    // paths near 2 GiB, so a capacity that would overflow means no path.
    if (capacity > UINT32_MAX / 2) return {};
    capacity *= 2;
  }
}

}  // namespace varnel
