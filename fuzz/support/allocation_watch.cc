/*
 * Aborts the process when a single allocation exceeds the limit set by a live AllocationWatch. The
 * hook is compiled in only when AddressSanitizer is detected, and shares two plain globals with
 * the watch.
 */
#include "support/allocation_watch.h"

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define VARNEL_ALLOCATION_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARNEL_ALLOCATION_HOOKS 1
#endif
#endif

#ifdef VARNEL_ALLOCATION_HOOKS
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                              void (*freeHook)(const volatile void*));
void __sanitizer_print_stack_trace();
}
#endif

namespace varnel::fuzz {
namespace {

bool watching = false;
size_t watchLimit = 0;

#ifdef VARNEL_ALLOCATION_HOOKS
void onAllocation(const volatile void*, size_t size) {
  // A request of exactly the limit passes; only a larger one is reported.
  if (!watching || size <= watchLimit) return;
  watching = false;  // the report below may allocate
  std::fprintf(stderr, "fuzz invariant broken: one allocation of %zu bytes, limit %zu\n", size,
               watchLimit);
  __sanitizer_print_stack_trace();
  std::abort();
}

void onRelease(const volatile void*) {}

// Initializing this constant registers the hooks at program start, before any watch exists.
[[maybe_unused]] const bool installed =
    __sanitizer_install_malloc_and_free_hooks(onAllocation, onRelease) != 0;
#endif

}  // namespace

AllocationWatch::AllocationWatch(size_t limit) {
  // The limit is set before the flag, so the hook never compares against an older limit.
  watchLimit = limit;
  watching = true;
}

AllocationWatch::~AllocationWatch() {
  watching = false;
}

}  // namespace varnel::fuzz
