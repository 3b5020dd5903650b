// Writing a patch file front to back while the comparison finds its blocks.
//
// A block record is its offset, its length L, L original bytes and then L
// patched bytes; the scan, though, finds both sides of a block together and
// its length last. Two ways of building a record meet that:
//
// - A block that fits the buffer is built there whole. Its original bytes go
//   right after the record's reserved head, its patched bytes to a staging
//   area, from which they are copied behind the original bytes once the
//   block ends. A block the scan finds within one of its chunks skips the
//   staging and goes into place at once.
// - A longer block becomes a long record. Its head goes out with the length
//   still open, and its original bytes follow as they come, while its
//   patched bytes are taken into a digest of their own. When the block ends,
//   its length is put in place with a positioned write and its patched bytes
//   are read once more from the patched file, through the buffer, and
//   written behind the original bytes. They are digested again as they pass:
//   a patched file changed or cut since the scan read it gives another
//   digest, and the stream then counts as failed. What a long record holds
//   is thus what the scan compared and the whole-file digest took in.
//
// So memory stays at the buffer and the staging area however long a block
// is, every block byte written is a byte the scan read (or, for a long
// record's patched side, proven equal to one), and the file is written in
// large pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/digest.h"
#include "create/scan.h"
#include "patch/digest_record.h"
#include "patch/patch_format.h"
#include "platform/env.h"

namespace varnel {

/// The bytes a patch stream gathers before it writes them out.
inline constexpr size_t kStreamBufferSize = size_t{1} << 20;

/// A block sink that writes each block into a patch file as it is found.
class PatchStream final : public BlockSink {
 public:
  /// A stream into the empty file `out`; the patched side of a long block is
  /// read again from `patchedSource` and must be what the scan gave. Sizes
  /// other than the default are for tests that want long blocks to be short.
  PatchStream(platform::File& out, platform::File& patchedSource,
              size_t bufferSize = kStreamBufferSize);

  /// Writes the fields that precede the block records; called first.
  void writeHeader(const PatchHeader& header);

  /// Holds the place of the digest record right after the header, to be
  /// filled in by `fillDigestRecord` once the scan has read both files.
  void reserveDigestRecord();

  /// Puts the record for `digests` in the place reserved for it.
  void fillDigestRecord(const FileDigests& digests);

  void addBlock(uint64_t offset, const uint8_t* original, const uint8_t* patched,
                size_t count) override;
  void openBlock(uint64_t offset) override;
  void addPairs(const uint8_t* original, const uint8_t* patched, size_t count) override;
  void closeBlock() override;
  const uint8_t* originalPlace() const override { return buffer_.get() + used_; }
  std::optional<PatchLayout> recordLayout() const override { return layout_; }
  void addRecords(const uint8_t* records, size_t count) override { put(records, count); }

  /// Writes out what is still buffered; false when any write has failed,
  /// or when a reserved digest record was never filled in.
  bool finish();

  /// Whether a write to the patch file has failed. Nothing more is written
  /// once one has.
  bool writeFailed() const { return writeFailed_; }

  /// Whether the patched file failed to deliver a long block's bytes again,
  /// or delivered other bytes than the scan had given.
  bool sourceFailed() const { return sourceFailed_; }

 private:
  /// Copies `count` bytes to the buffer, or writes them directly when they
  /// are many.
  void put(const void* data, size_t count);

  /// `addBlock` when the record does not fit the rest of the buffer.
  void addBlockSlowly(uint64_t offset, const uint8_t* original, const uint8_t* patched,
                      size_t count);

  /// Stores a record head in the layout of the header at `out`.
  void encodeHead(uint8_t* out, uint64_t offset, uint64_t length) const;

  /// Writes out the first `count` buffered bytes and keeps the rest.
  void writeOut(size_t count);

  /// Turns the open block, built in the buffer so far, into a long record.
  void beginLongRecord();

  /// Ends a long record: its length, then its patched bytes.
  void endLongRecord();

  /// Writes the open long record's patched side, read again from the
  /// patched file through the buffer, and notes a failed source when the
  /// file delivers fewer bytes than the record holds or other bytes than
  /// the scan gave.
  void copyPatchedSide();

  platform::File& out_;
  platform::File& source_;
  const size_t capacity_;
  std::unique_ptr<uint8_t[]> buffer_;
  std::unique_ptr<uint8_t[]> staged_;             ///< patched bytes of a block built in the buffer
  PatchLayout layout_ = PatchLayout::kNarrow;     ///< the header's, from `writeHeader`
  size_t recordHead_ = RecordHead::kEncodedSize;  ///< the bytes of a record head
  size_t used_ = 0;
  uint64_t flushed_ = 0;  ///< bytes of the file before the buffer's first byte

  uint64_t offset_ = 0;        ///< where the open block starts in the inputs
  uint64_t length_ = 0;        ///< pairs of the open block so far
  bool long_ = false;          ///< the open block is a long record
  DigestStream scanned_;       ///< the open long record's patched side as scanned
  size_t recordStart_ = 0;     ///< the open record's head in the buffer (not long)
  uint64_t headPosition_ = 0;  ///< the open record's head in the file (long)
  bool writeFailed_ = false;
  bool sourceFailed_ = false;

  bool digestReserved_ = false;
  bool digestFilled_ = false;
  uint64_t digestPosition_ = 0;  ///< where the digest record starts in the file
  FileDigests digests_;
};

}  // namespace varnel
