// The digest record: the digests of the whole original and the whole
// patched file, carried as the first block record of a patch.
//
// It is an ordinary record at offset 0 whose two sides are equal, 48 bytes
// each: the 16 ASCII bytes "DIGEST:XXH3-128:", the original file's digest,
// the patched file's digest. A reader that knows nothing of it trims it to
// an empty block, which changes nothing, so any reader of the format applies
// a patch that carries one exactly as one without. No block that creation
// finds can look like it: a created block ends with a differing pair.
//
// The record is recognised only in first place, at offset 0, with both
// sides equal and this exact tag and length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/digest.h"
#include "patch/record_head.h"
#include "platform/env.h"

namespace varnel {

/// The tag that opens each side of the record and names the algorithm.
inline constexpr std::string_view kDigestTag = "DIGEST:XXH3-128:";

/// The length of each side: the tag and two digests.
inline constexpr uint32_t kDigestSideLength = 48;

/// The bytes of the whole record, head and both sides, in the narrow layout.
inline constexpr size_t kDigestRecordSize = RecordHead::kEncodedSize + 2 * kDigestSideLength;

/// The bytes of the whole record in the wide layout, the most of either.
inline constexpr size_t kWideDigestRecordSize =
    RecordHead::kWideEncodedSize + 2 * kDigestSideLength;

/// The bytes of the whole record in `layout`.
constexpr size_t digestRecordSize(PatchLayout layout) {
  return RecordHead::encodedSize(layout) + 2 * kDigestSideLength;
}

/// The digests of the two whole files a patch was made from.
struct FileDigests {
  Digest128 original{};
  Digest128 patched{};

  /// The digests with their roles exchanged, for a patch applied in reverse.
  FileDigests reversed() const { return {patched, original}; }

  friend bool operator==(const FileDigests&, const FileDigests&) = default;
};

/// Stores the whole record for `digests` in the `digestRecordSize(layout)`
/// bytes at `out`.
void encodeDigestRecord(const FileDigests& digests, uint8_t* out,
                        PatchLayout layout = PatchLayout::kNarrow);

/// The digests of the record in the `count` bytes at `record`, which begin
/// where the first record of a patch of `layout` begins; nullopt when those
/// bytes do not begin with a digest record.
std::optional<FileDigests> decodeDigestRecord(const uint8_t* record, size_t count,
                                              PatchLayout layout = PatchLayout::kNarrow);

/// The digests of a patch of `layout` whose first record starts at `begin`
/// and whose records end at `end`, read from `patch`; nullopt when that
/// first record is no digest record. Sets `failed` when the file stops
/// delivering.
std::optional<FileDigests> readDigestRecord(platform::File& patch, uint64_t begin, uint64_t end,
                                            bool& failed,
                                            PatchLayout layout = PatchLayout::kNarrow);

}  // namespace varnel
