// Fuzz target: finding a patch carried at the end of an executable and
// reading it where it lies, on arbitrary file tails.
//
// Input: one byte of flags, then the tail of the executable file.
//   bit 0      the tail follows a run of zero bytes whose length is the
//              next four bytes (little-endian) shifted left by bits 1..2,
//              so that the file can be up to 32 GiB long
//   bit 3      no temporary file can be created (none may be needed)
// When the trailer and the magic are right (the trailer at the end of the
// file, before the certificate table of a signed Windows image, or before
// up to seven zero bytes of an image without one), the carried patch must
// read as exactly the bytes from the patch's position up to the trailer.
// Otherwise there is none. No file is ever made and the image is never
// written.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/env.h"
#include "selfapply/carried_patch.h"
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
  // A patch of the narrow or the wide layout, or a patch set.
  const uint64_t rest = image.length() - patchOffset;
  const std::string magic =
      image.bytes(patchOffset, static_cast<size_t>(std::min<uint64_t>(6, rest)));
  const std::string setMagic =
      image.bytes(patchOffset, static_cast<size_t>(std::min<uint64_t>(8, rest)));
  if (magic != "PATCH1" && magic != "PATCH8" && setMagic != "PATCHSET") return std::nullopt;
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
/// ends before fewer than eight zero bytes and a certificate table, or,
/// without a table, before fewer than eight zero bytes that end the file.
std::optional<std::string> expectedPatch(const MemoryData& image) {
  if (std::optional<std::string> atEnd = patchEndingAt(image, image.length())) return atEnd;
  const std::optional<uint64_t> table = certificateTableAt(image);
  const uint64_t end = table ? *table : image.length();
  for (uint64_t zeros = 0; zeros < 8 && zeros < end; ++zeros) {
    if (zeros > 0 && image.bytes(end - zeros, 1) != std::string(1, '\0')) break;
    if (std::optional<std::string> found = patchEndingAt(image, end - zeros)) return found;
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
  std::optional<std::string> read;
  {
    AllocationWatch watch(allocationLimitFor(input.size()));
    if (std::unique_ptr<platform::File> patch = openCarriedPatch(env, kImageName)) {
      std::string bytes(static_cast<size_t>(patch->size()), '\0');
      const int64_t got = patch->read(bytes.data(), bytes.size());
      FUZZ_CHECK(got == static_cast<int64_t>(bytes.size()), "the carried patch read short");
      char more = 0;
      FUZZ_CHECK(patch->read(&more, 1) == 0, "the carried patch reads past its trailer");
      read = std::move(bytes);
    }
  }

  FUZZ_CHECK(env.files().size() == 1u, "a file was made");
  FUZZ_CHECK(env.files().count(kImageName) == 1 && image->writes == 0,
             "the executable was changed");
  if (!expected) {
    FUZZ_CHECK(!read, "an embedded patch reported where none is");
    return;
  }
  FUZZ_CHECK(read.has_value(), "the embedded patch was not found");
  FUZZ_CHECK(*read == *expected, "the carried patch differs from the embedded one");
}

}  // namespace
}  // namespace varnel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varnel::fuzz::extractInput({reinterpret_cast<const char*>(data), size});
  return 0;
}
