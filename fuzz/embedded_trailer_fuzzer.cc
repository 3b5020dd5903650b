// Fuzz target: finding and extracting a patch carried at the end of an
// executable, on arbitrary file tails.
//
// Input: one byte of flags, then the tail of the executable file.
//   bit 0      the tail follows a run of zero bytes whose length is the
//              next four bytes (little-endian) shifted left by bits 1..2,
//              so that the file can be up to 32 GiB long
//   bit 3      no temporary file can be created
//   bit 4      the first write to the temporary file fails halfway
//   bit 5      closing the temporary file fails
// When the trailer and the magic are right (the trailer at the end of the
// file, or before the certificate table of a signed Windows image), the
// extraction must return the name of a temporary file holding exactly the
// bytes from the patch's position up to the trailer, or, when a fault stops
// the copy, fail the run with status 5 and leave no file behind. Otherwise
// it returns an empty name and makes no file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/failure.h"
#include "platform/env.h"
#include "selfapply/extract.h"
#include "support/allocation_watch.h"
#include "support/check.h"
#include "support/memory_env.h"
#include "support/reference_patch.h"

namespace varnel::fuzz {
namespace {

using testing::MemoryData;
using testing::MemoryEnv;

constexpr const char* kImageName = "/fuzz/image.exe";

/// The patch whose trailer ends at `end`, by the trailer rules alone.
std::optional<std::string> patchEndingAt(const MemoryData& image, uint64_t end) {
  if (end < 4) return std::nullopt;
  const uint64_t trailerPosition = end - 4;
  const uint32_t patchOffset = referenceFixed32(image.bytes(trailerPosition, 4));
  if (patchOffset == 0 || patchOffset >= trailerPosition) return std::nullopt;
  // The magic may run into the trailer itself; only the file's end stops it.
  const uint64_t magicLength = std::min<uint64_t>(6, image.length() - patchOffset);
  if (image.bytes(patchOffset, static_cast<size_t>(magicLength)) != "PATCH1") return std::nullopt;
  return image.bytes(patchOffset, static_cast<size_t>(trailerPosition - patchOffset));
}

/// The little-endian field of `count` bytes at `position`, when it lies in
/// the image.
std::optional<uint64_t> field(const MemoryData& image, uint64_t position, size_t count) {
  if (position > image.length() || count > image.length() - position) return std::nullopt;
  const std::string bytes = image.bytes(position, count);
  uint64_t value = 0;
  for (size_t i = 0; i < count; ++i) value |= uint64_t{static_cast<uint8_t>(bytes[i])} << (8 * i);
  return value;
}

/// Where the certificate table of a signed Windows image begins: the
/// security directory (the fifth data directory of a PE32 or PE32+ optional
/// header) names a table that ends the file.
std::optional<uint64_t> certificateTableAt(const MemoryData& image) {
  if (field(image, 0, 2) != 0x5A4D) return std::nullopt;  // "MZ"
  const std::optional<uint64_t> pe = field(image, 0x3C, 4);
  if (!pe || field(image, *pe, 4) != 0x4550) return std::nullopt;  // "PE\0\0"
  const std::optional<uint64_t> optionalSize = field(image, *pe + 20, 2);
  const std::optional<uint64_t> magic = field(image, *pe + 24, 2);
  if (!optionalSize || !magic || (*magic != 0x10B && *magic != 0x20B)) return std::nullopt;
  const uint64_t directories = *magic == 0x10B ? 96 : 112;
  const std::optional<uint64_t> count = field(image, *pe + 24 + directories - 4, 4);
  if (!count || *count < 5 || directories + 40 > *optionalSize) return std::nullopt;
  const uint64_t entry = *pe + 24 + directories + 32;
  const std::optional<uint64_t> offset = field(image, entry, 4);
  const std::optional<uint64_t> size = field(image, entry + 4, 4);
  if (!offset || !size || *offset == 0 || *size == 0 || *offset <= entry + 8) return std::nullopt;
  if (*offset + *size != image.length()) return std::nullopt;
  return offset;
}

/// The embedded patch that the image carries: its trailer ends the file, or
/// ends before a certificate table and fewer than eight zero bytes.
std::optional<std::string> expectedPatch(const MemoryData& image) {
  if (std::optional<std::string> atEnd = patchEndingAt(image, image.length())) return atEnd;
  const std::optional<uint64_t> table = certificateTableAt(image);
  if (!table) return std::nullopt;
  for (uint64_t zeros = 0; zeros < 8 && zeros < *table; ++zeros) {
    if (zeros > 0 && image.bytes(*table - zeros, 1) != std::string(1, '\0')) break;
    if (std::optional<std::string> found = patchEndingAt(image, *table - zeros)) return found;
  }
  return std::nullopt;
}

void extractInput(std::string_view input) {
  if (input.empty()) return;
  const auto flags = static_cast<uint8_t>(input[0]);
  input.remove_prefix(1);
  uint64_t prefix = 0;
  if (flags & 1) {
    if (input.size() < 4) return;
    prefix = uint64_t{referenceFixed32(input.substr(0, 4))} << (flags >> 1 & 3);
    input.remove_prefix(4);
  }
  auto image = std::make_shared<MemoryData>(std::string(input), prefix, prefix + input.size());
  const std::optional<std::string> expected = expectedPatch(*image);

  MemoryEnv env;
  env.addFile(kImageName, image);
  env.failTempFiles = flags & 8;
  env.tempFailingWrite = (flags & 16) ? 1 : 0;
  env.tempFailClose = flags & 32;
  std::string extracted;
  std::optional<Failure> failure;
  {
    AllocationWatch watch(allocationLimitFor(input.size()));
    try {
      extracted = extractEmbeddedPatch(env, kImageName);
    } catch (const Failure& caught) {
      failure = caught;
    }
  }

  const bool faulted = (flags & (8 | 16 | 32)) != 0;
  FUZZ_CHECK(env.files().size() == (extracted.empty() ? 1u : 2u),
             "a temporary file was left behind, or none was made");
  FUZZ_CHECK(env.files().count(kImageName) == 1 && image->writes == 0,
             "the executable was changed");
  if (!expected) {
    FUZZ_CHECK(extracted.empty() && !failure, "an embedded patch reported where none is");
    return;
  }
  if (faulted) {
    FUZZ_CHECK(extracted.empty() && failure && *failure == failures::kPatchUnwritable,
               "a carried patch that could not be copied out did not fail the run");
    return;
  }
  FUZZ_CHECK(!failure && !extracted.empty(), "the embedded patch was not found");
  const MemoryData& copy = *env.files().at(extracted);
  FUZZ_CHECK(copy.length() == expected->size() && copy.bytes(0, expected->size()) == *expected,
             "the extracted patch differs from the embedded one");
}

}  // namespace
}  // namespace varnel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varnel::fuzz::extractInput({reinterpret_cast<const char*>(data), size});
  return 0;
}
