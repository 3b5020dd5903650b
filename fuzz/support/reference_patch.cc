#include "support/reference_patch.h"

namespace varnel::fuzz {
namespace {

/// Takes fields off the front of the file; every take fails once a field
/// is not there whole.
class Fields {
 public:
  explicit Fields(std::string_view bytes) : rest_(bytes) {}

  bool take(size_t count, std::string_view& field) {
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
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>(value >> shift & 0xFF);
}

}  // namespace

uint32_t referenceFixed32(std::string_view bytes) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[i]);
  return value;
}

ReferencePatch parseReferencePatch(std::string_view bytes) {
  ReferencePatch patch;
  Fields fields(bytes);
  std::string_view magic;
  patch.magic = fields.take(6, magic) && magic == "PATCH1";
  if (!patch.magic) return patch;
  ReferencePatch header;
  if (!fields.takeCounted(header.targetName) || !fields.take32(header.targetSize) ||
      !fields.takeCounted(header.message)) {
    return patch;
  }
  patch.headerComplete = true;
  patch.targetName = std::move(header.targetName);
  patch.targetSize = header.targetSize;
  patch.message = std::move(header.message);
  while (true) {
    if (fields.empty()) {
      patch.recordsWhole = true;
      break;
    }
    testing::ReferenceBlock block;
    uint32_t length = 0;
    std::string_view original;
    std::string_view patched;
    if (!fields.take32(block.offset) || !fields.take32(length) || !fields.take(length, original) ||
        !fields.take(length, patched)) {
      break;
    }
    block.original = std::string(original);
    block.patched = std::string(patched);
    testing::trimReferenceTail(block);
    patch.blocks.push_back(std::move(block));
  }
  return patch;
}

std::string serializeReferencePatch(const ReferencePatch& patch) {
  std::string out = "PATCH1";
  append32(out, static_cast<uint32_t>(patch.targetName.size()));
  out += patch.targetName;
  append32(out, patch.targetSize);
  append32(out, static_cast<uint32_t>(patch.message.size()));
  out += patch.message;
  for (const testing::ReferenceBlock& block : patch.blocks) {
    append32(out, block.offset);
    append32(out, static_cast<uint32_t>(block.original.size()));
    out += block.original;
    out += block.patched;
  }
  return out;
}

}  // namespace varnel::fuzz
