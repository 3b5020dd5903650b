// The "PATCH1" patch file: reading and writing its fields.
//
// Layout, every integer unsigned 32-bit little-endian:
//   "PATCH1"  name length N  target name (N bytes)  target size
//   message length M  message (M bytes)
//   then block records up to the end of the file, each:
//   offset  length L  original bytes (L)  patched bytes (L)
// There is no block count, end marker or checksum: the block sequence ends
// where the file ends, and a record cut short there is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "patch/block.h"
#include "platform/env.h"

namespace varnel {

/// The six bytes that open every patch file.
inline constexpr std::string_view kPatchMagic = "PATCH1";

/// The fields that precede the block records.
struct PatchHeader {
  std::string targetName;
  uint32_t targetSize = 0;
  std::string message;
};

/// Buffered output to an open file that remembers whether every write worked.
class PatchWriter {
 public:
  explicit PatchWriter(platform::File& file);

  /// Appends `count` bytes from `data`.
  PatchWriter& put(const void* data, size_t count);

  /// Writes out what is buffered; false when any write so far has failed.
  bool flush();

 private:
  platform::File& file_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t used_ = 0;
  bool ok_ = true;
};

/// Buffered input from an open file. A read that comes up short, at the end
/// of the file or through a read error, marks the reader as ended. The size
/// of the file when the reader was made is what the file must deliver: bytes
/// that were counted but never arrived mark the reader as failed too.
class PatchReader {
 public:
  explicit PatchReader(platform::File& file);

  /// Reads up to `count` bytes into `out`; returns how many arrived.
  size_t get(void* out, size_t count);

  /// Bytes between the read position and the end of the file.
  uint64_t remaining() const { return remaining_; }

  /// True once a read has come up short or a stored length overran the file.
  bool ended() const { return ended_; }

  /// Marks the reader as ended without reading.
  void markEnded() { ended_ = true; }

  /// True once a read delivered fewer bytes than the file was known to hold
  /// (a read error, or a file cut short while it was being read).
  bool failed() const { return failed_; }

 private:
  platform::File& file_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  uint64_t remaining_;
  bool ended_ = false;
  bool failed_ = false;
};

/// Whether `count` bytes at `bytes` are exactly the magic.
bool isPatchMagic(const uint8_t* bytes, size_t count);

/// Writes a 32-bit integer.
PatchWriter& writeFixed32(PatchWriter& out, uint32_t value);

/// Writes the length of `text` as a 32-bit integer, then its bytes.
PatchWriter& writeCountedString(PatchWriter& out, std::string_view text);

/// Writes one block record: offset, length, original bytes, patched bytes.
PatchWriter& writeBlock(PatchWriter& out, const Block& block);

/// Writes a whole patch: magic, header, then every block in list order.
PatchWriter& writePatch(PatchWriter& out, const PatchHeader& header, const BlockList& blocks);

/// Reads six bytes and tells whether they are the magic.
bool checkMagic(PatchReader& in);

/// Reads a 32-bit integer into `value`, which starts at 0.
PatchReader& readFixed32(PatchReader& in, uint32_t& value);

/// Reads a counted string. A length larger than the rest of the file is not
/// allocated: the string is left empty and the reader ends.
PatchReader& readCountedString(PatchReader& in, std::string& text);

/// Reads one block record and appends it, trimmed, to `blocks`; false, with
/// nothing appended, when the record is cut short. A length whose two arrays
/// would not fit in the rest of the file is not allocated: the reader ends.
bool readBlock(PatchReader& in, BlockList& blocks);

/// Reads the header fields that follow the magic; false when the file ends
/// before the last byte of the message.
bool readHeader(PatchReader& in, PatchHeader& header);

/// Appends every complete block record up to the end of the file; a record
/// cut short at the end is dropped.
void readBlocks(PatchReader& in, BlockList& blocks);

}  // namespace varnel
