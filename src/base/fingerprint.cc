#include "base/fingerprint.h"

#include "base/coding.h"

// xxHash's XXH3, compiled into this file alone.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace varnel {
namespace {

/// Told apart from bytes of the same value: a number is hashed with its own
/// seed.
constexpr uint64_t kNumberSeed = 0x9E3779B97F4A7C15u;

/// The eight bytes of `value`, least significant first.
void encodeNumber(uint8_t* out, uint64_t value) {
  encodeFixed32(out, static_cast<uint32_t>(value));
  encodeFixed32(out + 4, static_cast<uint32_t>(value >> 32));
}

}  // namespace

// Each piece is hashed with XXH3-64, seeded with the state so far, so that
// every piece and its place in the order count.

void Fingerprint::add(const uint8_t* data, size_t count) {
  count_ += count;
  state_ = XXH3_64bits_withSeed(data, count, state_);
}

void Fingerprint::addNumber(uint64_t value) {
  uint8_t bytes[8];
  encodeNumber(bytes, value);
  state_ = XXH3_64bits_withSeed(bytes, sizeof bytes, state_ ^ kNumberSeed);
}

uint64_t Fingerprint::value() const {
  uint8_t bytes[8];
  encodeNumber(bytes, count_);
  return XXH3_64bits_withSeed(bytes, sizeof bytes, state_);
}

}  // namespace varnel
