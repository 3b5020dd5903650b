// A plain reading of the patch file layout, written without the tool's
// reader: the yardstick for the fuzz targets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/reference_blocks.h"

namespace varnel::fuzz {

/// What a patch file holds, read one field at a time from its bytes.
struct ReferencePatch {
  bool magic = false;           ///< The file begins with "PATCH1" or "PATCH8".
  bool wide = false;            ///< It begins with "PATCH8": 64-bit sizes and offsets.
  bool headerComplete = false;  ///< Every byte of the header is there.
  bool recordsWhole = false;    ///< The last whole record ends the file.
  std::string targetName;
  uint64_t targetSize = 0;
  std::string message;
  /// Every record that is there whole, in file order, each trimmed of its
  /// common tail; a record cut short at the end and what follows it are not.
  std::vector<testing::ReferenceBlock> blocks;
};

/// Reads `bytes` as a patch file. The header fields count only when the
/// whole header is there; blocks are read only then.
ReferencePatch parseReferencePatch(std::string_view bytes);

/// The bytes of a patch file holding the header and the blocks of `patch`.
std::string serializeReferencePatch(const ReferencePatch& patch);

/// The 32-bit little-endian value of the four bytes at `bytes`.
uint32_t referenceFixed32(std::string_view bytes);

}  // namespace varnel::fuzz
