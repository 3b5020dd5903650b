// The head of a block record, the offset and the length that precede its
// two sides, and the two layouts that set how wide they are.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/coding.h"

namespace varnel {

/// How wide the target size and the records' offsets and lengths are.
enum class PatchLayout {
  kNarrow,  ///< 32 bits: "PATCH1", for targets smaller than 4 GiB
  kWide,    ///< 64 bits: "PATCH8", for targets of 4 GiB and more
};

/// The layout a patch for a target of `size` bytes is written in.
inline PatchLayout layoutForSize(uint64_t size) {
  return size > UINT32_MAX ? PatchLayout::kWide : PatchLayout::kNarrow;
}

/// The head of a block record, before its two sides: where the block starts
/// in the target and its length.
struct RecordHead {
  /// The bytes of an encoded head in the narrow layout.
  static constexpr size_t kEncodedSize = 8;
  /// The bytes of an encoded head in the wide layout, the most of either.
  static constexpr size_t kWideEncodedSize = 16;

  uint64_t offset = 0;
  uint64_t length = 0;

  /// The bytes of an encoded head in `layout`.
  static constexpr size_t encodedSize(PatchLayout layout) {
    return layout == PatchLayout::kWide ? kWideEncodedSize : kEncodedSize;
  }

  /// Stores the head in the `encodedSize(layout)` bytes at `out`. In the
  /// narrow layout both fields must fit 32 bits.
  void encodeTo(uint8_t* out, PatchLayout layout = PatchLayout::kNarrow) const {
    if (layout == PatchLayout::kWide) {
      encodeFixed64(out, offset);
      encodeFixed64(out + 8, length);
      return;
    }
    encodeFixed32(out, static_cast<uint32_t>(offset));
    encodeFixed32(out + 4, static_cast<uint32_t>(length));
  }

  /// The head stored in the `encodedSize(layout)` bytes at `in`.
  static RecordHead decodeFrom(const uint8_t* in, PatchLayout layout = PatchLayout::kNarrow) {
    if (layout == PatchLayout::kWide) return {decodeFixed64(in), decodeFixed64(in + 8)};
    return {decodeFixed32(in), decodeFixed32(in + 4)};
  }

  /// The bytes of the whole record: the head and both sides. A wide length
  /// too large for any file gives UINT64_MAX, larger than any rest of one.
  uint64_t recordSize(PatchLayout layout = PatchLayout::kNarrow) const {
    const uint64_t head = encodedSize(layout);
    if (length > (UINT64_MAX - head) / 2) return UINT64_MAX;
    return head + 2 * length;
  }
};

}  // namespace varnel
