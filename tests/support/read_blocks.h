// A plain reader of the block records that follow a patch's header, for
// tests of the writer: applying reads them in stretches (apply/stretches.h).
#pragma once

#include <cstdint>
#include <string>

#include "base/buffered_io.h"
#include "patch/block.h"
#include "patch/patch_format.h"

namespace varnel::testing {

/// Appends every whole record of `layout` from `in` to `blocks`, each
/// trimmed; stops at the end of the file or at a record cut short, which is
/// dropped.
inline void readBlocks(BufferedReader& in, BlockList& blocks,
                       PatchLayout layout = PatchLayout::kNarrow) {
  for (;;) {
    uint8_t encoded[RecordHead::kWideEncodedSize];
    const size_t headSize = RecordHead::encodedSize(layout);
    if (in.get(encoded, headSize) != headSize) return;
    const RecordHead head = RecordHead::decodeFrom(encoded, layout);
    if (head.length > in.remaining() / 2) return;
    const auto length = static_cast<size_t>(head.length);
    std::string original(length, '\0');
    std::string patched(length, '\0');
    in.get(original.data(), length);
    in.get(patched.data(), length);
    if (in.ended()) return;
    blocks.append(head.offset, original, patched);
  }
}

}  // namespace varnel::testing
