// The headers of a Windows image written out by hand, as far as the
// security directory, for tests of signed images without a signing tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/patch_bytes.h"

namespace varnel::testing {

/// Where `peHeaders` puts the PE signature.
inline constexpr size_t kPeSignatureAt = 0x80;

/// The position of the security directory entry in an image that begins
/// with `peHeaders(plus)`.
inline size_t securityEntryAt(bool plus) {
  return kPeSignatureAt + 4 + 20 + (plus ? 112 : 96) + 4 * 8;
}

/// The DOS header, the PE signature, a COFF header and an optional header
/// (PE32, or PE32+ when `plus`) with `directories` data directories, all
/// zero, followed by zero bytes up to `size` bytes in all. `declaredSize`
/// overrides the optional header's size in the COFF header.
inline std::string peHeaders(bool plus, size_t size, uint32_t directories = 16,
                             int declaredSize = -1) {
  std::string bytes(size, '\0');
  bytes.replace(0, 2, "MZ");
  bytes.replace(0x3C, 4, le32(static_cast<uint32_t>(kPeSignatureAt)));
  bytes.replace(kPeSignatureAt, 4, std::string("PE\0\0", 4));
  const size_t coff = kPeSignatureAt + 4;
  const size_t optional = coff + 20;
  const size_t directoriesAt = plus ? 112 : 96;
  const size_t optionalSize =
      declaredSize >= 0 ? static_cast<size_t>(declaredSize) : directoriesAt + 8 * directories;
  bytes[coff + 16] = static_cast<char>(optionalSize & 0xFF);
  bytes[coff + 17] = static_cast<char>(optionalSize >> 8);
  bytes[optional] = 0x0B;
  bytes[optional + 1] = plus ? 0x02 : 0x01;
  bytes.replace(optional + directoriesAt - 4, 4, le32(directories));
  return bytes;
}

/// `image` signed the way a signing tool signs it: zero bytes up to an
/// 8-byte boundary, then a certificate table of `tableSize` bytes, with
/// the security directory entry pointing at the table.
inline std::string withCertificateTable(std::string image, bool plus, size_t tableSize = 24) {
  image.append((8 - image.size() % 8) % 8, '\0');
  const uint32_t offset = static_cast<uint32_t>(image.size());
  image.replace(securityEntryAt(plus), 8, le32(offset) + le32(static_cast<uint32_t>(tableSize)));
  image += le32(static_cast<uint32_t>(tableSize)) + std::string("\x00\x02\x02\x00", 4) +
           std::string(tableSize - 8, 'c');
  return image;
}

}  // namespace varnel::testing
