#include "platform/thread.h"

namespace varnel::platform {

// The web module is built without threads: every worker runs its tasks on
// the caller's thread.
std::unique_ptr<Thread> startThread(std::function<void()>) {
  return nullptr;
}

}  // namespace varnel::platform
