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
// When the trailer and the magic are right, the extraction must return the
// name of a temporary file holding exactly the bytes from the trailer's
// position up to the trailer, or, when a fault stops the copy, fail the run
// with status 5 and leave no file behind. Otherwise it returns an empty name
// and makes no file.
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
#include "support/memory_files.h"
#include "support/reference_patch.h"

namespace varnel::fuzz {
namespace {

constexpr const char* kImageName = "/fuzz/image.exe";

/// The embedded patch that the image carries, by the trailer rules alone.
std::optional<std::string> expectedPatch(const SparseData& image) {
  const uint64_t size = image.length();
  if (size < 4) return std::nullopt;
  const uint64_t trailerPosition = size - 4;
  const uint32_t patchOffset = referenceFixed32(image.bytes(trailerPosition, 4));
  if (patchOffset == 0 || patchOffset >= trailerPosition) return std::nullopt;
  // The magic may run into the trailer itself; only the file's end stops it.
  const uint64_t magicLength = std::min<uint64_t>(6, size - patchOffset);
  if (image.bytes(patchOffset, static_cast<size_t>(magicLength)) != "PATCH1") return std::nullopt;
  return image.bytes(patchOffset, static_cast<size_t>(trailerPosition - patchOffset));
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
  auto image = std::make_shared<SparseData>(std::string(input), prefix, prefix + input.size());
  const std::optional<std::string> expected = expectedPatch(*image);

  FuzzEnv env;
  env.addFile(kImageName, image);
  env.failTempFiles = flags & 8;
  env.tempFailingWrite = (flags & 16) ? 1 : 0;
  env.tempFailClose = flags & 32;
  std::string extracted;
  std::optional<Failure> failure;
  {
    platform::ScopedEnv scoped(env);
    AllocationWatch watch(allocationLimitFor(input.size()));
    try {
      extracted = extractEmbeddedPatch(kImageName);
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
  const SparseData& copy = *env.files().at(extracted);
  FUZZ_CHECK(copy.length() == expected->size() && copy.bytes(0, expected->size()) == *expected,
             "the extracted patch differs from the embedded one");
}

}  // namespace
}  // namespace varnel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varnel::fuzz::extractInput({reinterpret_cast<const char*>(data), size});
  return 0;
}
