#include "base/digest.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace varnel {

#ifdef VARNEL_DIGEST_AVX2
namespace digest_avx2 {
void update(void* state, const void* data, size_t count);
}

namespace {
/// Whether the processor runs the AVX2 build of the inner loop.
const bool kHaveAvx2 = __builtin_cpu_supports("avx2");
}  // namespace
#endif

struct DigestStream::State {
  XXH3_state_t xxh;
};

DigestStream::DigestStream() : state_(std::make_unique<State>()) {
  XXH3_128bits_reset(&state_->xxh);
}

DigestStream::~DigestStream() = default;
DigestStream::DigestStream(DigestStream&&) noexcept = default;
DigestStream& DigestStream::operator=(DigestStream&&) noexcept = default;

void DigestStream::update(const void* data, size_t count) {
  if (count == 0) return;
#ifdef VARNEL_DIGEST_AVX2
  if (kHaveAvx2) {
    digest_avx2::update(&state_->xxh, data, count);
    return;
  }
#endif
  XXH3_128bits_update(&state_->xxh, data, count);
}

Digest128 DigestStream::finish() const {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(&state_->xxh));
  Digest128 digest;
  for (size_t i = 0; i < digest.size(); ++i) digest[i] = canonical.digest[i];
  return digest;
}

Digest128 digestOf(const void* data, size_t count) {
  DigestStream stream;
  stream.update(data, count);
  return stream.finish();
}

std::string toHex(const Digest128& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * digest.size());
  for (uint8_t byte : digest) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xF]);
  }
  return text;
}

}  // namespace varnel
