/*
 * Parses a patch file front to back and writes one out again. Fields holds the unread rest of the
 * input, and parseReferencePatch takes the magic, the header and then records from it until the
 * input is used up or a field is cut short. The magic decides the width of the target size,
 * offsets and block lengths, while the name and message lengths stay 32 bits.
 * serializeReferencePatch emits the same order from the parsed result.
 */
#include "support/reference_patch.h"

namespace varnel::fuzz {
namespace {

/// Takes fields off the front of the file; every take fails once a field
/// is not there whole.
class Fields {
 public:
  explicit Fields(std::string_view bytes) : rest_(bytes) {}

  bool take(size_t count, std::string_view& field) {
    // Checked before anything is removed, so a failed take leaves the rest as it was.
    if (count > rest_.size()) return false;
    field = rest_.substr(0, count);
    rest_.remove_prefix(count);
    return true;
  }
  bool empty() const { return rest_.empty(); }
  bool take32(uint32_t& value) {
    std::string_view field;
    if (!take(4, field)) return false;
    value = referenceFixed32(field);
    return true;
  }
  bool take64(uint64_t& value) {
    uint32_t low = 0;
    uint32_t high = 0;
    // The low half comes first in the file, matching the order in which appendWord writes it.
    if (!take32(low) || !take32(high)) return false;
    value = uint64_t{high} << 32 | low;
    return true;
  }
  /// A size, offset or length: 32 bits, or 64 in the wide layout.
  bool takeWord(bool wide, uint64_t& value) {
    if (wide) return take64(value);
    uint32_t narrow = 0;
    if (!take32(narrow)) return false;
    value = narrow;
    return true;
  }
  bool takeCounted(std::string& text) {
    uint32_t length = 0;
    std::string_view field;
    if (!take32(length) || !take(length, field)) return false;
    text = std::string(field);
    return true;
  }

 private:
  std::string_view rest_;
};

void append32(std::string& out, uint32_t value) {
  // Lowest byte first: 513 becomes 01 02 00 00.
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>(value >> shift & 0xFF);
}

/// A size, offset or length: 32 bits, or 64 in the wide layout.
void appendWord(std::string& out, bool wide, uint64_t value) {
  append32(out, static_cast<uint32_t>(value));
  if (wide) append32(out, static_cast<uint32_t>(value >> 32));
}

}  // namespace

uint32_t referenceFixed32(std::string_view bytes) {
  uint32_t value = 0;
  // Goes from the last byte to the first, so 01 02 00 00 gives 513. The caller must pass at least
  // four bytes.
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[i]);
  return value;
}

ReferencePatch parseReferencePatch(std::string_view bytes) {
  ReferencePatch patch;
  Fields fields(bytes);
  std::string_view magic;
  patch.magic = fields.take(6, magic) && (magic == "PATCH1" || magic == "PATCH8");
  if (!patch.magic) return patch;
  patch.wide = magic == "PATCH8";
  // Header fields are collected here and moved over only once all are read, so a cut header leaves
  // those of the result at their defaults.
  ReferencePatch header;
  if (!fields.takeCounted(header.targetName) || !fields.takeWord(patch.wide, header.targetSize) ||
      !fields.takeCounted(header.message)) {
    return patch;
  }
  patch.headerComplete = true;
  patch.targetName = std::move(header.targetName);
  patch.targetSize = header.targetSize;
  patch.message = std::move(header.message);
  while (true) {
    // Tested only between records, so an input that ends inside one leaves recordsWhole false. A
    // header with no records after it counts as whole.
    if (fields.empty()) {
      patch.recordsWhole = true;
      break;
    }
    testing::ReferenceBlock block;
    uint64_t offset = 0;
    uint64_t length = 0;
    std::string_view original;
    std::string_view patched;
    if (!fields.takeWord(patch.wide, offset) || !fields.takeWord(patch.wide, length) ||
        length > bytes.size() || !fields.take(static_cast<size_t>(length), original) ||
        !fields.take(static_cast<size_t>(length), patched)) {
      break;
    }
    block.offset = offset;
    block.original = std::string(original);
    block.patched = std::string(patched);
    // Trimming happens after both sides are taken at their stored length, so it does not affect
    // where the next record starts.
    testing::trimReferenceTail(block);
    patch.blocks.push_back(std::move(block));
  }
  return patch;
}

std::string serializeReferencePatch(const ReferencePatch& patch) {
  std::string out = patch.wide ? "PATCH8" : "PATCH1";
  append32(out, static_cast<uint32_t>(patch.targetName.size()));
  out += patch.targetName;
  appendWord(out, patch.wide, patch.targetSize);
  append32(out, static_cast<uint32_t>(patch.message.size()));
  out += patch.message;
  for (const testing::ReferenceBlock& block : patch.blocks) {
    appendWord(out, patch.wide, block.offset);
    // One length serves both sides, which the parser reads as equally long.
    appendWord(out, patch.wide, block.original.size());
    out += block.original;
    out += block.patched;
  }
  return out;
}

}  // namespace varnel::fuzz
