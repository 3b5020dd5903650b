// The patch set: the patches of every changed file of a folder in one file.
//
// Layout, every integer little-endian:
//   "PATCHSET"  set size (64 bits: the bytes of the whole set, this field
//   and the magic included)  message length M (32 bits)  message (M bytes)
//   version count V (32 bits, at least 1), then each version's label:
//   length L (32 bits)  label (L bytes)
//   entry count (32 bits)
//   then each entry: version (32 bits, below V)  name length N (32 bits)
//   name (N bytes)  patch length P (64 bits)  a whole ordinary patch (P bytes)
// A set made from several original folders holds, for every version, an
// entry for every file that any version changes: the patch from that
// version's file to the patched one, or, where that version's file is the
// patched one already, a patch of no block whose digest record holds its
// digest; so each version's digest of every file named is in the set.
// The set ends exactly where the last entry ends, and that is where the set
// size says; a set cut anywhere, or with anything after it, is refused
// whole. A name is the file's path relative to the folder the set is
// applied in: UTF-8, '/' between folders; each entry's patch names the same
// file and carries no message of its own. An earlier build, which knows
// only the six-byte magics of the single-file patch, refuses a set as not
// being a patch at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace varnel {

/// The eight bytes that open every patch set.
inline constexpr std::string_view kSetMagic = "PATCHSET";

/// The bytes from the start of a set to its message: magic, set size and
/// message length.
inline constexpr uint64_t kSetHeadSize = 8 + 8 + 4;

/// Where the set size lies in a set.
inline constexpr uint64_t kSetSizeOffset = 8;

/// One file of a set in one version: the version, the file's name and
/// where its patch lies in the set.
struct SetEntry {
  uint32_t version = 0;
  std::string name;
  uint64_t patchBegin = 0;
  uint64_t patchLength = 0;
};

/// The index of a set read from its file.
struct PatchSet {
  std::string message;
  /// The label of each version the set takes to the patched folder.
  std::vector<std::string> versions;
  std::vector<SetEntry> entries;
};

/// Whether the first bytes of `file` are the set magic; reads eight bytes at
/// its start.
bool isPatchSet(platform::File& file);

/// Whether `count` bytes at `bytes` are exactly the set magic.
bool isSetMagic(const uint8_t* bytes, size_t count);

/// Appends the head of a set with `message`, the labels of its `versions`
/// and `count` entries; its set size is 0 until `encodeSetSize` fills it
/// in.
void encodeSetHead(std::string& out, std::string_view message,
                   const std::vector<std::string>& versions, uint32_t count);

/// Appends the head of the entry of `version` named `name` whose patch is
/// `patchLength` bytes; the patch follows it.
void encodeEntryHead(std::string& out, uint32_t version, std::string_view name,
                     uint64_t patchLength);

/// Where, in the entry head that `encodeEntryHead` writes for `name`, the
/// patch length lies.
inline uint64_t entryLengthOffset(std::string_view name) {
  return 4 + 4 + name.size();
}

/// Stores `size` in the eight bytes at `out`, as the set size field holds it.
void encodeSetSize(uint8_t* out, uint64_t size);

/// How reading a set's index ended.
enum class SetRead {
  kRead,        ///< The index is whole, every name fit to be opened.
  kNotASet,     ///< Not a set: damaged, cut, or a name that must not be opened.
  kUnreadable,  ///< The file stopped delivering before its end.
};

/// Reads the index of the set in `file` into `set`: every entry's name and
/// where its patch lies. The set must end exactly at the end of the file
/// and where its set size says, every entry inside it and at least one
/// entry there; every entry's version must be one of the set's, and every
/// version must have exactly one entry for every name; and every name must
/// pass `entryNameFault` and differ from every other in a way a system
/// that ignores case sees.
SetRead readPatchSet(platform::File& file, PatchSet& set);

/// What is wrong with `name` as the name of an entry, in words; nullopt
/// when it is a relative name that every system the tool runs on can hold
/// as given: valid UTF-8 of parts separated by '/', none of them empty,
/// "." or "..", none holding a control character or one of \ : * ? " < > |,
/// ending with a dot or a space, or being a name Windows keeps for a
/// device (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an
/// extension).
std::optional<std::string> entryNameFault(std::string_view name);

/// `name` as a system that ignores case compares it: ASCII letters and
/// those of the Latin-1, Greek and Cyrillic blocks in upper case.
std::string foldedName(std::string_view name);

/// The first name of `names` that collides with an earlier one, as equal
/// or equal ignoring case, or as a file that is a folder of another
/// ("a" beside "a/b"); nullopt when none does.
std::optional<std::string> collidingName(const std::vector<std::string>& names);

}  // namespace varnel
