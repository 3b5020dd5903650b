#include "base/fingerprint.h"

#include <bit>
#include <cstring>

namespace varnel {
namespace {

constexpr uint64_t kMultiplier = 0x9FB21C651E98DF25u;
constexpr uint64_t kWeight = 0xD6E8FEB86659FD93u;

uint64_t loadWord(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

/// Mixes one word into a lane; every input bit reaches every lane bit after
/// a few rounds.
uint64_t mix(uint64_t lane, uint64_t word) {
  return std::rotl(lane + word * kWeight, 31) * kMultiplier;
}

uint64_t avalanche(uint64_t value) {
  value ^= value >> 32;
  value *= kMultiplier;
  value ^= value >> 29;
  value *= kWeight;
  value ^= value >> 32;
  return value;
}

}  // namespace

void Fingerprint::add(const uint8_t* data, size_t count) {
  count_ += count;
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    lanes_[0] = mix(lanes_[0], loadWord(data + i));
    lanes_[1] = mix(lanes_[1], loadWord(data + i + 8));
    lanes_[2] = mix(lanes_[2], loadWord(data + i + 16));
    lanes_[3] = mix(lanes_[3], loadWord(data + i + 24));
  }
  for (; i + 8 <= count; i += 8) lanes_[0] = mix(lanes_[0], loadWord(data + i));
  if (i < count) {
    // The last bytes, with their number, so that trailing zero bytes count.
    uint8_t tail[8] = {};
    std::memcpy(tail, data + i, count - i);
    lanes_[1] = mix(lanes_[1], loadWord(tail) ^ (uint64_t{count - i} << 56));
  }
}

void Fingerprint::addNumber(uint64_t value) {
  lanes_[2] = mix(lanes_[2], value);
  lanes_[3] = mix(lanes_[3], ~value);
}

uint64_t Fingerprint::value() const {
  uint64_t combined = std::rotl(lanes_[0], 1) + std::rotl(lanes_[1], 7) + std::rotl(lanes_[2], 12) +
                      std::rotl(lanes_[3], 18);
  return avalanche(combined ^ count_);
}

}  // namespace varnel
