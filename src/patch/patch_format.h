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
// There is no block count or end marker: the block sequence ends where the
// file ends. A patch is whole only when its last record ends exactly there
// (`recordsEndExactly`); one cut short anywhere is damaged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/buffered_io.h"
#include "base/coding.h"
#include "patch/block.h"

namespace varnel {

struct FileDigests;

/// The six bytes that open every patch file.
inline constexpr std::string_view kPatchMagic = "PATCH1";

/// The fields that precede the block records.
struct PatchHeader {
  std::string targetName;
  uint32_t targetSize = 0;
  std::string message;

  /// Appends the magic and the fields to `out`, as they open the file.
  void encodeTo(std::string& out) const;

  /// The bytes `encodeTo` appends: where the block records begin.
  uint64_t encodedSize() const;
};

/// The head of a block record, before its two sides: where the block starts
/// in the target and its length.
struct RecordHead {
  /// The bytes of an encoded head.
  static constexpr size_t kEncodedSize = 8;

  uint32_t offset = 0;
  uint32_t length = 0;

  /// Stores the head in the `kEncodedSize` bytes at `out`.
  void encodeTo(uint8_t* out) const {
    encodeFixed32(out, offset);
    encodeFixed32(out + 4, length);
  }

  /// The head stored in the `kEncodedSize` bytes at `in`.
  static RecordHead decodeFrom(const uint8_t* in) {
    return {decodeFixed32(in), decodeFixed32(in + 4)};
  }

  /// The bytes of the whole record: the head and both sides.
  uint64_t recordSize() const { return kEncodedSize + 2 * uint64_t{length}; }
};

/// The bytes of a record before its two sides: the offset and the length.
inline constexpr size_t kRecordHeaderSize = RecordHead::kEncodedSize;

/// Where the block records begin in a patch with `header`.
inline uint64_t recordsBegin(const PatchHeader& header) {
  return header.encodedSize();
}

/// Whether the records from `begin` on end exactly at `end`: every record
/// whole and nothing after the last. Reads only the records' lengths.
/// Sets `failed` when the file stops delivering before `end`.
bool recordsEndExactly(platform::File& patch, uint64_t begin, uint64_t end, bool& failed);

/// Whether `count` bytes at `bytes` are exactly the magic.
bool isPatchMagic(const uint8_t* bytes, size_t count);

/// Writes a whole patch: magic, header, the digest record when `digests` is
/// given, then every block in list order.
BufferedWriter& writePatch(BufferedWriter& out, const PatchHeader& header, const BlockList& blocks,
                           const FileDigests* digests = nullptr);

/// Reads six bytes and tells whether they are the magic.
bool checkMagic(BufferedReader& in);

/// Reads the header fields that follow the magic; false when the file ends
/// before the last byte of the message.
bool readHeader(BufferedReader& in, PatchHeader& header);

}  // namespace varnel
