// The digest record that creation puts first in a patch, built by hand from
// the digests of the two files, for tests that expect a patch byte for byte.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/digest.h"
#include "support/patch_bytes.h"

namespace varnel::testing {

/// The bytes of a digest record: its head and two sides of 48 bytes.
inline constexpr size_t kDigestRecordBytes = 8 + 2 * 48;

/// `digest` as 16 bytes.
inline std::string digestBytes(const Digest128& digest) {
  return std::string(digest.begin(), digest.end());
}

/// The digest of `bytes`.
inline Digest128 digestOfBytes(const std::string& bytes) {
  return digestOf(bytes.data(), bytes.size());
}

/// The digest of the whole file at `path`, read piece by piece.
inline Digest128 digestOfFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> piece(size_t{1} << 20);
  DigestStream stream;
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    stream.update(piece.data(), static_cast<size_t>(in.gcount()));
  }
  return stream.finish();
}

/// The digest record for files with these two digests.
inline std::string digestRecordFor(const Digest128& original, const Digest128& patched) {
  const std::string side = "DIGEST:XXH3-128:" + digestBytes(original) + digestBytes(patched);
  return patchRecord(0, side, side);
}

/// The digest record for an original file `original` and a patched file
/// `patched`.
inline std::string digestRecord(const std::string& original, const std::string& patched) {
  return digestRecordFor(digestOfBytes(original), digestOfBytes(patched));
}

}  // namespace varnel::testing
