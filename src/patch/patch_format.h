// The "PATCH1" patch file: reading and writing its fields.
//
// Layout, every integer unsigned 32-bit little-endian:
//   "PATCH1"  name length N  target name (N bytes)  target size
//   message length M  message (M bytes)
//   then block records up to the end of the file, each:
//   offset  length L  original bytes (L)  patched bytes (L)
// A patch made by this version begins its records with the digest record
// (patch/digest_record.h): a record at offset 0 whose two equal sides of 48
// bytes hold a tag and the digests of the whole original and patched files,
// which any reader of the records applies as an empty block.
// A target of 4 GiB or more gets the wide layout instead: the magic
// "PATCH8", and the target size and every record's offset and length in 64
// bits; the name and message lengths stay 32-bit. Everything else is the
// same. Only such a target gets it, so every other patch stays as it was.
// There is no block count or end marker: the block sequence ends where the
// file ends. A patch is whole only when its last record ends exactly there
// (`recordsEndExactly`); one cut short anywhere is damaged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/buffered_io.h"
#include "patch/block.h"
#include "patch/record_head.h"

namespace varnel {

struct FileDigests;

/// The six bytes that open every patch file of the narrow layout.
inline constexpr std::string_view kPatchMagic = "PATCH1";

/// The six bytes that open every patch file of the wide layout.
inline constexpr std::string_view kWidePatchMagic = "PATCH8";

/// What reading a patch header found.
enum class HeaderRead {
  kWhole,       ///< The magic of either layout and every byte of the fields.
  kUnreadable,  ///< The file stopped delivering before the header was read.
  kNotAPatch,   ///< No patch magic, or the file ends inside the fields.
};

/// The fields that precede the block records.
struct PatchHeader {
  std::string targetName;
  uint64_t targetSize = 0;
  std::string message;
  /// Written as and read from the magic.
  PatchLayout layout = PatchLayout::kNarrow;

  /// Appends the magic and the fields to `out`, as they open the file.
  void encodeTo(std::string& out) const;

  /// Reads what `encodeTo` writes, magic included, from the start of `in`
  /// into this header, `layout` from the magic. The fields are trustworthy
  /// only when the answer is `kWhole`: a header cut short gives no target
  /// name or size to go by.
  HeaderRead decodeFrom(BufferedReader& in);

  /// The bytes `encodeTo` appends: where the block records begin.
  uint64_t encodedSize() const;
};

/// Reads the header at the start of `in`, as `PatchHeader::decodeFrom`
/// does; ends the run through `failWith` when the file stops delivering
/// (`failures::kPatchUnreadable`) or holds no whole patch header
/// (`failures::kNotAPatch`).
PatchHeader readHeaderOrFail(BufferedReader& in);

/// Where the block records begin in a patch with `header`.
inline uint64_t recordsBegin(const PatchHeader& header) {
  return header.encodedSize();
}

/// Whether the records of `layout` from `begin` on end exactly at `end`:
/// every record whole and nothing after the last. Reads only the records'
/// lengths. Sets `failed` when the file stops delivering before `end`.
bool recordsEndExactly(platform::File& patch, uint64_t begin, uint64_t end, bool& failed,
                       PatchLayout layout = PatchLayout::kNarrow);

/// Whether `count` bytes at `bytes` are exactly the magic of either layout.
bool isPatchMagic(const uint8_t* bytes, size_t count);

/// Writes a whole patch: magic, header, the digest record when `digests` is
/// given, then every block in list order.
BufferedWriter& writePatch(BufferedWriter& out, const PatchHeader& header, const BlockList& blocks,
                           const FileDigests* digests = nullptr);

}  // namespace varnel
