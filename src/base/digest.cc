#include "base/digest.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace varnel {

#ifdef VARNEL_DIGEST_X86
namespace digest_avx2 {
void update(void* state, const void* data, size_t count);
}
namespace digest_avx512 {
void update(void* state, const void* data, size_t count);
}
#endif

namespace {

/// An update of an XXH3_state_t, as one build of the inner loop does it.
using UpdateLoop = void (*)(void* state, const void* data, size_t count);

void baselineUpdate(void* state, const void* data, size_t count) {
  XXH3_128bits_update(static_cast<XXH3_state_t*>(state), data, count);
}

/// A build of the inner loop and whether the processor runs it.
struct Loop {
  std::string_view name;
  UpdateLoop update;
  bool runs;
};

/// Every build of the inner loop in this binary, fastest first.
const std::vector<Loop>& loops() {
  static const std::vector<Loop> all = {
#ifdef VARNEL_DIGEST_X86
      {"avx512", digest_avx512::update, __builtin_cpu_supports("avx512f") != 0},
      {"avx2", digest_avx2::update, __builtin_cpu_supports("avx2") != 0},
#endif
      {"baseline", baselineUpdate, true},
  };
  return all;
}

/// The build named `name`, or the fastest that runs when `name` is empty.
UpdateLoop loopNamed(std::string_view name) {
  for (const Loop& loop : loops()) {
    if (loop.runs && (name.empty() || loop.name == name)) return loop.update;
  }
  return baselineUpdate;
}

/// The build every stream uses unless told otherwise.
UpdateLoop fastestLoop() {
  static const UpdateLoop fastest = loopNamed({});
  return fastest;
}

}  // namespace

struct DigestStream::State {
  XXH3_state_t xxh;
};

DigestStream::DigestStream() : state_(std::make_unique<State>()), update_(fastestLoop()) {
  XXH3_128bits_reset(&state_->xxh);
}

DigestStream::DigestStream(std::string_view loop)
    : state_(std::make_unique<State>()), update_(loopNamed(loop)) {
  XXH3_128bits_reset(&state_->xxh);
}

DigestStream::~DigestStream() = default;
DigestStream::DigestStream(DigestStream&&) noexcept = default;
DigestStream& DigestStream::operator=(DigestStream&&) noexcept = default;

void DigestStream::update(const void* data, size_t count) {
  if (count == 0) return;
  update_(&state_->xxh, data, count);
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

std::vector<std::string_view> runnableDigestLoops() {
  std::vector<std::string_view> names;
  for (const Loop& loop : loops()) {
    if (loop.runs) names.push_back(loop.name);
  }
  return names;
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
