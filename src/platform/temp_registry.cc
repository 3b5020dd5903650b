// A fixed table of published names. Each slot holds a private copy of a name
// or null; whoever takes a name out of its slot with an atomic exchange owns
// the copy, so a handler and the main code never both use one.
#include "platform/temp_registry.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace varnel::platform {
namespace {

/// More than a run ever holds at once: an extracted or temporary patch and
/// a replacement output.
constexpr int kSlots = 16;

std::atomic<char*> slots[kSlots];

static_assert(std::atomic<char*>::is_always_lock_free,
              "signal handlers need lock-free atomic pointers");

}  // namespace

void registerTemporary(const std::string& name) {
  char* copy = static_cast<char*>(std::malloc(name.size() + 1));
  if (copy == nullptr) return;
  std::memcpy(copy, name.c_str(), name.size() + 1);
  for (std::atomic<char*>& slot : slots) {
    char* expected = nullptr;
    if (slot.compare_exchange_strong(expected, copy)) return;
  }
  std::free(copy);
}

void unregisterTemporary(const std::string& name) {
  for (std::atomic<char*>& slot : slots) {
    char* held = slot.load();
    if (held == nullptr || name != held) continue;
    // A handler that took the name first owns it now.
    if (slot.compare_exchange_strong(held, nullptr)) std::free(held);
    return;
  }
}

void removeRegisteredTemporaries(void (*remove)(const char* name)) {
  for (std::atomic<char*>& slot : slots) {
    // The copy is left allocated: freeing is not safe here, and the process
    // is about to end.
    if (char* held = slot.exchange(nullptr)) remove(held);
  }
}

}  // namespace varnel::platform
