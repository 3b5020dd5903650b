/*
 * Converts between a pair of file digests and the record that carries them. Encoding writes a head
 * with offset 0, then the same side twice; decoding accepts the bytes only when size, head, tag
 * and the equality of both sides all hold. `readDigestRecord` fetches exactly one record's worth
 * of bytes and leaves the judgement to `decodeDigestRecord`.
 */
#include "patch/digest_record.h"

#include <algorithm>
#include <cstring>

namespace varnel {
namespace {

/// Stores one side of the record at `out`.
void encodeSide(const FileDigests& digests, uint8_t* out) {
  std::memcpy(out, kDigestTag.data(), kDigestTag.size());
  std::copy(digests.original.begin(), digests.original.end(), out + kDigestTag.size());
  std::copy(digests.patched.begin(), digests.patched.end(),
            out + kDigestTag.size() + digests.original.size());
}

// 16 tag bytes and two digests of 16 bytes make 48.
static_assert(kDigestTag.size() + 2 * sizeof(Digest128) == kDigestSideLength);

}  // namespace

void encodeDigestRecord(const FileDigests& digests, uint8_t* out, PatchLayout layout) {
  const size_t head = RecordHead::encodedSize(layout);
  RecordHead{0, kDigestSideLength}.encodeTo(out, layout);
  encodeSide(digests, out + head);
  encodeSide(digests, out + head + kDigestSideLength);
}

std::optional<FileDigests> decodeDigestRecord(const uint8_t* record, size_t count,
                                              PatchLayout layout) {
  if (count < digestRecordSize(layout)) return std::nullopt;
  const RecordHead head = RecordHead::decodeFrom(record, layout);
  if (head.offset != 0 || head.length != kDigestSideLength) return std::nullopt;
  const uint8_t* first = record + RecordHead::encodedSize(layout);
  const uint8_t* second = first + kDigestSideLength;
  // The tag is compared on the first side only; equality of the sides covers the second copy.
  if (std::memcmp(first, kDigestTag.data(), kDigestTag.size()) != 0 ||
      std::memcmp(first, second, kDigestSideLength) != 0) {
    return std::nullopt;
  }
  FileDigests digests;
  std::copy_n(first + kDigestTag.size(), digests.original.size(), digests.original.begin());
  std::copy_n(first + kDigestTag.size() + digests.original.size(), digests.patched.size(),
              digests.patched.begin());
  return digests;
}

std::optional<FileDigests> readDigestRecord(platform::File& patch, uint64_t begin, uint64_t end,
                                            bool& failed, PatchLayout layout) {
  failed = false;
  const size_t size = digestRecordSize(layout);
  // The order is tested first because the unsigned `end - begin` would wrap to a huge size. A
  // range too small for the record means that there is none, so `failed` stays false.
  if (end < begin || end - begin < size) return std::nullopt;
  uint8_t record[kWideDigestRecordSize];
  if (patch.readAt(begin, record, size) != static_cast<int64_t>(size)) {
    failed = true;
    return std::nullopt;
  }
  return decodeDigestRecord(record, size, layout);
}

}  // namespace varnel
