// A fast 64-bit fingerprint of bytes, to notice that bytes read twice are
// not the same. It guards against a file that changes while it is in use,
// not against someone who crafts a collision: it is no cryptographic hash.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnel {

/// A running fingerprint: feed it pieces, read the value at any time. The
/// same bytes fed in the same pieces always give the same value.
class Fingerprint {
 public:
  /// Takes in `count` bytes from `data`.
  void add(const uint8_t* data, size_t count);

  /// Takes in one 64-bit number, for lengths and positions.
  void addNumber(uint64_t value);

  /// The fingerprint of everything taken in so far.
  uint64_t value() const;

 private:
  uint64_t state_ = 0x9E3779B97F4A7C15u;
  uint64_t count_ = 0;
};

}  // namespace varnel
