// The digest's inner loop built for processors with AVX-512, which run it
// about one and a half times as fast as the AVX2 build; chosen at run time.
// Only the C header is included, so that no code built for AVX-512 can be
// shared with code that runs anywhere.
#include <stddef.h>

// GCC 12 takes the undefined vectors its own AVX-512 header starts from for
// uninitialised reads once they are inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace varnel::digest_avx512 {

/// XXH3-128's update of `state` (an XXH3_state_t) with `count` bytes.
void update(void* state, const void* data, size_t count) {
  XXH3_128bits_update(static_cast<XXH3_state_t*>(state), data, count);
}

}  // namespace varnel::digest_avx512
