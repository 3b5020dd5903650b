// Patch file bytes written out by hand, for tests that need exact or damaged
// patch files without going through the tool's own writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace varnel::testing {

/// `value` as four bytes, least significant first.
inline std::string le32(uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(value >> (8 * i));
  return out;
}

/// `value` as eight bytes, least significant first.
inline std::string le64(uint64_t value) {
  return le32(static_cast<uint32_t>(value)) + le32(static_cast<uint32_t>(value >> 32));
}

/// `size` bytes that repeat no short stretch: byte i is (i * step + start)
/// modulo `modulus`, so that a byte lost, doubled or moved shows.
inline std::string patternedBytes(size_t size, size_t step, size_t start, size_t modulus) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * step + start) % modulus);
  return bytes;
}

/// `base` with the bytes at each position given replaced by the text given.
inline std::string withBytes(std::string base,
                             const std::vector<std::pair<size_t, std::string>>& changes) {
  for (const auto& [position, text] : changes) base.replace(position, text.size(), text);
  return base;
}

/// The magic and the header fields of a patch.
inline std::string patchHeader(const std::string& name, uint32_t size,
                               const std::string& message = "") {
  return "PATCH1" + le32(static_cast<uint32_t>(name.size())) + name + le32(size) +
         le32(static_cast<uint32_t>(message.size())) + message;
}

/// One block record; `original` and `patched` should have the same length.
inline std::string patchRecord(uint32_t offset, const std::string& original,
                               const std::string& patched) {
  return le32(offset) + le32(static_cast<uint32_t>(original.size())) + original + patched;
}

/// The magic and the header fields of a patch in the wide layout, which a
/// target of any size may be given.
inline std::string widePatchHeader(const std::string& name, uint64_t size,
                                   const std::string& message = "") {
  return "PATCH8" + le32(static_cast<uint32_t>(name.size())) + name + le64(size) +
         le32(static_cast<uint32_t>(message.size())) + message;
}

/// One block record in the wide layout.
inline std::string widePatchRecord(uint64_t offset, const std::string& original,
                                   const std::string& patched) {
  return le64(offset) + le64(original.size()) + original + patched;
}

}  // namespace varnel::testing
