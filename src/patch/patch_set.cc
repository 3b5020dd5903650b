/*
 * Encodes the head of a set and of its entries, and reads a set's index back while checking every
 * length and name. A writer appends the set head, then an entry head before each patch, and stores
 * the real set size last, once it is known. The reader walks the file with one running offset,
 * noting where each patch lies but not reading the patch itself. Names go through three steps: a
 * fault check on each name, case folding, and a collision check over all names together. Both the
 * device name check and the collision check work on folded names.
 */
#include "patch/patch_set.h"

#include <array>
#include <cstring>
#include <set>

#include "base/coding.h"

namespace varnel {
namespace {

/// Appends `value` as four little-endian bytes.
void appendFixed32(std::string& out, uint32_t value) {
  uint8_t bytes[4];
  encodeFixed32(bytes, value);
  out.append(reinterpret_cast<const char*>(bytes), 4);
}

/// Appends `value` as eight little-endian bytes.
void appendFixed64(std::string& out, uint64_t value) {
  uint8_t bytes[8];
  encodeFixed64(bytes, value);
  out.append(reinterpret_cast<const char*>(bytes), 8);
}

/// Reads exactly `count` bytes at `position`; false when they do not come.
bool readExactly(platform::File& file, uint64_t position, void* buffer, size_t count) {
  return file.readAt(position, buffer, count) == static_cast<int64_t>(count);
}

/// Decodes the UTF-8 sequence at `at` in `text` into `code`, moving `at`
/// past it; false for a sequence that is not the shortest form of a code
/// point outside the surrogates.
bool nextCodePoint(std::string_view text, size_t& at, uint32_t& code) {
  // `at` must lie inside `text`, since the lead byte is read unchecked; both callers loop only
  // while it does. On failure `at` stays where it was.
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at);
  size_t extra = 0;
  uint32_t least = 0;
  if (lead < 0x80) {
    code = lead;
    ++at;
    return true;
  }
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, code = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, code = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, code = lead & 0x07, least = 0x10000;
  } else {
    return false;
  }
  // The sequence takes `extra` + 1 bytes, so a lone C3 at the end (1 byte left, `extra` 1) is
  // refused before the loop reads past the text.
  if (text.size() - at <= extra) return false;
  for (size_t i = 1; i <= extra; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return false;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  // `least` refuses overlong forms: C0 AF decodes to 2F, below 80, and would otherwise be a second
  // spelling of '/' that a search for the byte '/' misses.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
  at += extra + 1;
  return true;
}

/// Appends `code` in UTF-8.
void appendCodePoint(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

/// `code` in upper case where the blocks `foldedName` covers have one.
uint32_t upperCase(uint32_t code) {
  if (code >= 'a' && code <= 'z') return code - 0x20;
  // F7 is the division sign, which sits among the letters and has no upper case.
  if (code >= 0xE0 && code <= 0xFE && code != 0xF7) return code - 0x20;
  if (code == 0xFF) return 0x178;
  // Must come before the range below, which would take 3C2 to 3A2, not a letter. Here it meets
  // 3C3, the ordinary sigma, at 3A3.
  if (code == 0x3C2) return 0x3A3;  // final sigma
  if (code >= 0x3B1 && code <= 0x3C9) return code - 0x20;
  if (code >= 0x430 && code <= 0x44F) return code - 0x20;
  // These lie 50 hex above their capitals, not 20: 451 becomes 401.
  if (code >= 0x450 && code <= 0x45F) return code - 0x50;
  return code;
}

/// Whether `part` (one part of a name, in upper case) is a name Windows
/// keeps for a device, with or without an extension.
bool isDeviceName(std::string_view part) {
  // Cuts at the first dot, so "NUL.tar.gz" gives "NUL"; without a dot the whole part is the stem.
  const std::string_view stem = part.substr(0, part.find('.'));
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  for (std::string_view name : kPlain) {
    if (stem == name) return true;
  }
  return stem.size() == 4 && (stem.substr(0, 3) == "COM" || stem.substr(0, 3) == "LPT") &&
         stem[3] >= '1' && stem[3] <= '9';
}

/// What is wrong with one part of a name; nullopt when nothing is.
std::optional<std::string> partFault(std::string_view part) {
  if (part.empty()) return "an empty folder name";
  if (part == "." || part == "..") return "a folder name \"" + std::string(part) + "\"";
  for (char c : part) {
    const auto byte = static_cast<unsigned char>(c);
    // Has to precede the `strchr` test: `strchr` also matches a string's terminator, so a zero
    // byte would be reported there as a forbidden character.
    if (byte < 0x20 || byte == 0x7F) return "a control character";
    if (std::strchr("\\:*?\"<>|", c) != nullptr) {
      return std::string("the character ") + c + " that Windows cannot hold in a name";
    }
  }
  if (part.back() == '.' || part.back() == ' ') return "a part ending with a dot or a space";
  // Folding first lets the upper-case comparison catch "con.txt" as well.
  if (isDeviceName(foldedName(part))) return "a name Windows keeps for a device";
  return std::nullopt;
}

}  // namespace

bool isPatchSet(platform::File& file) {
  char magic[kSetMagic.size()];
  // A file shorter than the magic, or one that fails to deliver it, simply answers false.
  return readExactly(file, 0, magic, sizeof magic) &&
         std::string_view(magic, sizeof magic) == kSetMagic;
}

bool isSetMagic(const uint8_t* bytes, size_t count) {
  return count == kSetMagic.size() && std::memcmp(bytes, kSetMagic.data(), count) == 0;
}

void encodeSetHead(std::string& out, std::string_view message,
                   const std::vector<std::string>& versions, uint32_t count) {
  out.append(kSetMagic);
  // Holds the place of the set size, which is known only once every entry is written.
  appendFixed64(out, 0);
  appendFixed32(out, static_cast<uint32_t>(message.size()));
  out.append(message);
  appendFixed32(out, static_cast<uint32_t>(versions.size()));
  for (const std::string& label : versions) {
    appendFixed32(out, static_cast<uint32_t>(label.size()));
    out.append(label);
  }
  appendFixed32(out, count);
}

void encodeEntryHead(std::string& out, uint32_t version, std::string_view name,
                     uint64_t patchLength) {
  appendFixed32(out, version);
  appendFixed32(out, static_cast<uint32_t>(name.size()));
  out.append(name);
  // Stays the last field: `entryLengthOffset` counts on it, giving 4 + 4 + 5 = 13 for "a.bin".
  appendFixed64(out, patchLength);
}

void encodeSetSize(uint8_t* out, uint64_t size) {
  encodeFixed64(out, size);
}

SetRead readPatchSet(platform::File& file, PatchSet& set) {
  // Throughout, `at` never passes `size`, so `size - at` cannot wrap. `set` should arrive empty:
  // entries are appended to it, and the count check at the end includes any already there. It may
  // be left partly filled when the answer is not `kRead`.
  const uint64_t size = file.size();
  uint8_t head[kSetHeadSize];
  // Tested before reading, so that a read falling short later means the file stopped delivering,
  // not that it is too small.
  if (size < kSetHeadSize) return SetRead::kNotASet;
  if (!readExactly(file, 0, head, sizeof head)) return SetRead::kUnreadable;
  if (std::memcmp(head, kSetMagic.data(), kSetMagic.size()) != 0) return SetRead::kNotASet;
  // A set cut short, or with bytes after it, no longer ends where it says.
  if (decodeFixed64(head + kSetSizeOffset) != size) return SetRead::kNotASet;

  uint64_t at = kSetHeadSize;
  const uint32_t messageLength = decodeFixed32(head + 16);
  // The 4 bytes are the version count. The first test must come first, or the subtraction in the
  // second could wrap. With 80 bytes left, a message of 76 passes and one of 77 does not.
  if (messageLength > size - at || size - at - messageLength < 4) return SetRead::kNotASet;
  set.message.resize(messageLength);
  if (!readExactly(file, at, set.message.data(), messageLength)) return SetRead::kUnreadable;
  at += messageLength;
  uint8_t field[8];
  // Every length is measured against what is left before the set's end, so
  // a damaged one never asks for more memory than the file holds.
  if (!readExactly(file, at, field, 4)) return SetRead::kUnreadable;
  const uint32_t versionCount = decodeFixed32(field);
  at += 4;
  if (versionCount == 0) return SetRead::kNotASet;
  // Nothing is reserved for `versionCount`: each label uses up at least 4 bytes of the file, so an
  // inflated count runs into the end and is refused.
  for (uint32_t i = 0; i < versionCount; ++i) {
    if (size - at < 4) return SetRead::kNotASet;
    if (!readExactly(file, at, field, 4)) return SetRead::kUnreadable;
    const uint32_t labelLength = decodeFixed32(field);
    at += 4;
    if (labelLength > size - at) return SetRead::kNotASet;
    std::string label(labelLength, '\0');
    if (!readExactly(file, at, label.data(), labelLength)) return SetRead::kUnreadable;
    at += labelLength;
    set.versions.push_back(std::move(label));
  }
  if (size - at < 4) return SetRead::kNotASet;
  if (!readExactly(file, at, field, 4)) return SetRead::kUnreadable;
  const uint32_t count = decodeFixed32(field);
  at += 4;
  if (count == 0) return SetRead::kNotASet;

  std::set<std::pair<uint32_t, std::string>> seen;
  std::set<std::string> names;
  for (uint32_t i = 0; i < count; ++i) {
    if (size - at < 8) return SetRead::kNotASet;
    if (!readExactly(file, at, field, 8)) return SetRead::kUnreadable;
    const uint32_t version = decodeFixed32(field);
    const uint32_t nameLength = decodeFixed32(field + 4);
    at += 8;
    if (version >= versionCount) return SetRead::kNotASet;
    // The 8 bytes are the patch length that follows the name.
    if (nameLength > size - at || size - at - nameLength < 8) return SetRead::kNotASet;
    SetEntry entry;
    entry.version = version;
    entry.name.resize(nameLength);
    if (!readExactly(file, at, entry.name.data(), nameLength)) return SetRead::kUnreadable;
    at += nameLength;
    if (!readExactly(file, at, field, 8)) return SetRead::kUnreadable;
    at += 8;
    entry.patchLength = decodeFixed64(field);
    entry.patchBegin = at;
    if (entry.patchLength > size - at) return SetRead::kNotASet;
    // Steps over the patch unread; its own header and records are not checked here.
    at += entry.patchLength;
    if (entryNameFault(entry.name)) return SetRead::kNotASet;
    // Names are compared exactly here; the same name under another version is expected.
    if (!seen.emplace(version, entry.name).second) return SetRead::kNotASet;
    names.insert(entry.name);
    set.entries.push_back(std::move(entry));
  }
  if (at != size) return SetRead::kNotASet;
  // Each version names every file, once: so it carries its digest of each.
  if (set.entries.size() != uint64_t{versionCount} * names.size()) return SetRead::kNotASet;
  // Takes the distinct names, because the entries repeat each name once per version and would
  // collide with themselves.
  if (collidingName(std::vector<std::string>(names.begin(), names.end()))) {
    return SetRead::kNotASet;
  }
  return SetRead::kRead;
}

std::optional<std::string> entryNameFault(std::string_view name) {
  if (name.empty()) return "an empty name";
  // The whole name is decoded before it is split, so the parts can be searched byte by byte: in
  // valid UTF-8 no byte of a longer sequence equals an ASCII character.
  for (size_t at = 0; at < name.size();) {
    uint32_t code = 0;
    if (!nextCodePoint(name, at, code)) return "a name that is not UTF-8";
  }
  if (name.front() == '/') return "an absolute name";
  size_t begin = 0;
  // A trailing slash leaves one last empty part, so "a/" is refused by `partFault`.
  while (true) {
    const size_t end = name.find('/', begin);
    const std::string_view part =
        name.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    if (std::optional<std::string> fault = partFault(part)) return fault;
    if (end == std::string_view::npos) return std::nullopt;
    begin = end + 1;
  }
}

std::string foldedName(std::string_view name) {
  std::string folded;
  // Enough for the result, as every mapping in `upperCase` keeps the length of the UTF-8 form.
  folded.reserve(name.size());
  for (size_t at = 0; at < name.size();) {
    const size_t start = at;
    uint32_t code = 0;
    if (!nextCodePoint(name, at, code)) {
      // Bytes that are no UTF-8 stay as they are.
      folded += name[start];
      at = start + 1;
      continue;
    }
    appendCodePoint(folded, upperCase(code));
  }
  return folded;
}

std::optional<std::string> collidingName(const std::vector<std::string>& names) {
  std::set<std::string> files;
  std::set<std::string> folders;
  for (const std::string& name : names) {
    const std::string folded = foldedName(name);
    // Catches a file named after an earlier file or folder: "a/b" followed by "A" finds the folder
    // "A".
    if (files.count(folded) != 0 || folders.count(folded) != 0) return name;
    for (size_t slash = folded.find('/'); slash != std::string::npos;
         slash = folded.find('/', slash + 1)) {
      const std::string folder = folded.substr(0, slash);
      // The opposite order: "a" followed by "A/b" finds the file "A". Folders may be shared, so
      // "a/b" and "a/c" do not collide.
      if (files.count(folder) != 0) return name;
      folders.insert(folder);
    }
    files.insert(folded);
  }
  return std::nullopt;
}

}  // namespace varnel
