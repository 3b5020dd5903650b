// The one thing a self-applying executable needs to know about the layout of
// a Windows image: where its certificate table (the Authenticode signature)
// lies. A signing tool appends the table at the very end of the file, after
// anything already carried there, and points the image's security directory
// at it.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/env.h"

namespace varnel {

/// The size in bytes of one data directory entry: a position and a size.
inline constexpr uint32_t kDataDirectorySize = 8;

/// The largest number of zero bytes a signing tool puts before the
/// certificate table, which begins on an 8-byte boundary.
inline constexpr uint32_t kCertificateAlignment = 8;

/// Where the certificate table of an image lies, and where the directory
/// entry that points at it does.
struct CertificateTable {
  uint64_t entryPosition = 0;  ///< file position of the security directory entry
  uint64_t offset = 0;         ///< file position of the table's first byte
  uint64_t size = 0;           ///< the table's size in bytes
};

/// The certificate table of the image in `file`, when the file is a PE
/// image (PE32 or PE32+) whose security directory names a table that ends
/// exactly where the file ends; nullopt otherwise, also when the file cannot
/// be read.
std::optional<CertificateTable> findCertificateTable(platform::File& file);

}  // namespace varnel
