// A plain reader of the block records that follow a patch's header, for
// tests of the writer: applying reads them in stretches (apply/stretches.h).
#pragma once

#include <cstdint>
#include <string>

#include "base/buffered_io.h"
#include "patch/block.h"
#include "patch/patch_format.h"

namespace varnel::testing {

/// Appends every whole record from `in` to `blocks`, each trimmed; stops at
/// the end of the file or at a record cut short, which is dropped.
inline void readBlocks(BufferedReader& in, BlockList& blocks) {
  for (;;) {
    uint8_t encoded[RecordHead::kEncodedSize];
    if (in.get(encoded, sizeof encoded) != sizeof encoded) return;
    const RecordHead head = RecordHead::decodeFrom(encoded);
    if (2 * uint64_t{head.length} > in.remaining()) return;
    std::string original(head.length, '\0');
    std::string patched(head.length, '\0');
    in.get(original.data(), head.length);
    in.get(patched.data(), head.length);
    if (in.ended()) return;
    blocks.append(head.offset, original, patched);
  }
}

}  // namespace varnel::testing
