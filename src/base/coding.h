// Fixed-width little-endian integers, the only integer encoding of the patch
// file and of the self-applying executable's trailer, and the one in which
// the headers of a Windows image are read.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace varnel {

/// Stores `value` in the four bytes at `out`, least significant first.
inline void encodeFixed32(uint8_t* out, uint32_t value) {
  // On a little-endian machine the bytes are the number as it lies in
  // memory: one store, where a patch can hold millions of record heads.
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &value, sizeof value);
    return;
  }
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
}

/// Stores `value` in the eight bytes at `out`, least significant first.
inline void encodeFixed64(uint8_t* out, uint64_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &value, sizeof value);
    return;
  }
  encodeFixed32(out, static_cast<uint32_t>(value));
  encodeFixed32(out + 4, static_cast<uint32_t>(value >> 32));
}

/// Reads the two bytes at `in`, least significant first.
inline uint16_t decodeFixed16(const uint8_t* in) {
  return static_cast<uint16_t>(in[0] | in[1] << 8);
}

/// Reads the four bytes at `in`, least significant first.
inline uint32_t decodeFixed32(const uint8_t* in) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t value;
    std::memcpy(&value, in, sizeof value);
    return value;
  }
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

/// Reads the eight bytes at `in`, least significant first.
inline uint64_t decodeFixed64(const uint8_t* in) {
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t value;
    std::memcpy(&value, in, sizeof value);
    return value;
  }
  return uint64_t{decodeFixed32(in)} | uint64_t{decodeFixed32(in + 4)} << 32;
}

}  // namespace varnel
