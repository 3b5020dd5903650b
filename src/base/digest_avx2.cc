// The digest's inner loop built for processors with AVX2, which run it at
// about twice the speed of the baseline build; chosen at run time. Only
// the C header is included, so that no code built for AVX2 can be shared
// with code that runs anywhere.
#include <stddef.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace varnel::digest_avx2 {

/// XXH3-128's update of `state` (an XXH3_state_t) with `count` bytes.
void update(void* state, const void* data, size_t count) {
  XXH3_128bits_update(static_cast<XXH3_state_t*>(state), data, count);
}

}  // namespace varnel::digest_avx2
