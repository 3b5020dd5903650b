// The "PATCH1" patch file: reading and writing its fields.
//
// Layout, every integer unsigned 32-bit little-endian:
//   "PATCH1"  name length N  target name (N bytes)  target size
//   message length M  message (M bytes)
//   then block records up to the end of the file, each:
//   offset  length L  original bytes (L)  patched bytes (L)
// There is no block count, end marker or checksum: the block sequence ends
// where the file ends. A patch is whole only when its last record ends
// exactly there (`recordsEndExactly`); one cut short anywhere is damaged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/buffered_io.h"
#include "patch/block.h"

namespace varnel {

/// The six bytes that open every patch file.
inline constexpr std::string_view kPatchMagic = "PATCH1";

/// The fields that precede the block records.
struct PatchHeader {
  std::string targetName;
  uint32_t targetSize = 0;
  std::string message;
};

/// The bytes of a record before its two sides: the offset and the length.
inline constexpr size_t kRecordHeaderSize = 8;

/// Where the block records begin in a patch with `header`.
uint64_t recordsBegin(const PatchHeader& header);

/// Whether the records from `begin` on end exactly at `end`: every record
/// whole and nothing after the last. Reads only the records' lengths.
/// Sets `failed` when the file stops delivering before `end`.
bool recordsEndExactly(platform::File& patch, uint64_t begin, uint64_t end, bool& failed);

/// Whether `count` bytes at `bytes` are exactly the magic.
bool isPatchMagic(const uint8_t* bytes, size_t count);

/// Writes a whole patch: magic, header, then every block in list order.
BufferedWriter& writePatch(BufferedWriter& out, const PatchHeader& header, const BlockList& blocks);

/// Reads six bytes and tells whether they are the magic.
bool checkMagic(BufferedReader& in);

/// Reads the header fields that follow the magic; false when the file ends
/// before the last byte of the message.
bool readHeader(BufferedReader& in, PatchHeader& header);

/// Appends every complete block record up to the end of the file; a record
/// cut short at the end is dropped (for tests and fuzzing of the format;
/// applying checks the records with `recordsEndExactly` first).
void readBlocks(BufferedReader& in, BlockList& blocks);

}  // namespace varnel
