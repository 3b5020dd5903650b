#include "selfapply/pe_image.h"

#include <cstring>

#include "base/coding.h"

namespace varnel {
namespace {

// The PE/COFF layout, as far as the security directory.
constexpr uint64_t kNewHeaderPointer = 0x3C;  ///< where the DOS header keeps e_lfanew
constexpr uint64_t kCoffHeaderSize = 20;      ///< the COFF file header after "PE\0\0"
constexpr uint64_t kOptionalSizeField = 16;   ///< SizeOfOptionalHeader, in the COFF header
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
/// Where NumberOfRvaAndSizes and the data directories sit in the optional
/// header of each kind.
constexpr uint64_t kPe32DirectoryCount = 92;
constexpr uint64_t kPe32PlusDirectoryCount = 108;
/// The security directory's index among the data directories.
constexpr uint32_t kSecurityDirectory = 4;

/// Reads exactly `count` bytes at `position`.
bool readExactly(platform::File& file, uint64_t position, uint8_t* buffer, size_t count) {
  return file.readAt(position, buffer, count) == static_cast<int64_t>(count);
}

}  // namespace

std::optional<CertificateTable> findCertificateTable(platform::File& file) {
  uint8_t bytes[kDataDirectorySize];
  if (!readExactly(file, 0, bytes, 2) || std::memcmp(bytes, "MZ", 2) != 0) return std::nullopt;
  if (!readExactly(file, kNewHeaderPointer, bytes, 4)) return std::nullopt;
  const uint64_t signature = decodeFixed32(bytes);
  if (!readExactly(file, signature, bytes, 4) || std::memcmp(bytes, "PE\0\0", 4) != 0) {
    return std::nullopt;
  }
  const uint64_t coff = signature + 4;
  if (!readExactly(file, coff + kOptionalSizeField, bytes, 2)) return std::nullopt;
  const uint64_t optionalSize = decodeFixed16(bytes);
  const uint64_t optional = coff + kCoffHeaderSize;
  if (!readExactly(file, optional, bytes, 2)) return std::nullopt;
  uint64_t countField = 0;
  switch (decodeFixed16(bytes)) {
    case kPe32Magic:
      countField = kPe32DirectoryCount;
      break;
    case kPe32PlusMagic:
      countField = kPe32PlusDirectoryCount;
      break;
    default:
      return std::nullopt;
  }
  // The entry must be one the header declares and lie inside the optional
  // header, or it is some other field's bytes.
  if (!readExactly(file, optional + countField, bytes, 4)) return std::nullopt;
  if (decodeFixed32(bytes) <= kSecurityDirectory) return std::nullopt;
  const uint64_t entry = countField + 4 + kSecurityDirectory * kDataDirectorySize;
  if (entry + kDataDirectorySize > optionalSize) return std::nullopt;

  CertificateTable table;
  table.entryPosition = optional + entry;
  if (!readExactly(file, table.entryPosition, bytes, kDataDirectorySize)) return std::nullopt;
  // The security directory holds a file position, not an address in memory.
  table.offset = decodeFixed32(bytes);
  table.size = decodeFixed32(bytes + 4);
  if (table.offset == 0 || table.size == 0) return std::nullopt;
  if (table.offset <= table.entryPosition + kDataDirectorySize) return std::nullopt;
  if (table.offset + table.size != file.size()) return std::nullopt;
  return table;
}

}  // namespace varnel
