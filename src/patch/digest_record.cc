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

static_assert(kDigestTag.size() + 2 * sizeof(Digest128) == kDigestSideLength);

}  // namespace

void encodeDigestRecord(const FileDigests& digests, uint8_t* out) {
  RecordHead{0, kDigestSideLength}.encodeTo(out);
  encodeSide(digests, out + RecordHead::kEncodedSize);
  encodeSide(digests, out + RecordHead::kEncodedSize + kDigestSideLength);
}

std::optional<FileDigests> decodeDigestRecord(const uint8_t* record, size_t count) {
  if (count < kDigestRecordSize) return std::nullopt;
  const RecordHead head = RecordHead::decodeFrom(record);
  if (head.offset != 0 || head.length != kDigestSideLength) return std::nullopt;
  const uint8_t* first = record + RecordHead::kEncodedSize;
  const uint8_t* second = first + kDigestSideLength;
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
                                            bool& failed) {
  failed = false;
  if (end < begin || end - begin < kDigestRecordSize) return std::nullopt;
  uint8_t record[kDigestRecordSize];
  if (patch.readAt(begin, record, sizeof record) != static_cast<int64_t>(sizeof record)) {
    failed = true;
    return std::nullopt;
  }
  return decodeDigestRecord(record, sizeof record);
}

}  // namespace varnel
