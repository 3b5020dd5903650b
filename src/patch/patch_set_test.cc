/*
 * Builds patch sets in memory with the encoding functions and reads them back through `isPatchSet`
 * and `readPatchSet`. `makeSet` turns pairs of name and patch into entries of a single version and
 * hands them to `makeVersionedSet`, which assembles the bytes. The refusal tests cut, extend or
 * alter such bytes, or pass in entries that break a rule, and expect `kNotASet`. The last two
 * tests call the name functions directly, without a set around them.
 */
#include "patch/patch_set.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/memory_file.h"

namespace varnel {
namespace {

using testing::MemoryFile;

/// One entry of a crafted set.
struct Entry {
  // An index into the version labels, counted from 0: with two labels, 0 and 1 are valid and 2
  // names no version.
  uint32_t version;
  std::string name;
  std::string patch;
};

/// A set with the message "hello", the version labels `versions` and
/// `entries`, its size filled in.
std::string makeVersionedSet(const std::vector<std::string>& versions,
                             const std::vector<Entry>& entries) {
  std::string set;
  // The entries are encoded as given, so that a test can hand in a bad name or version and leave
  // the refusal to the reader.
  encodeSetHead(set, "hello", versions, static_cast<uint32_t>(entries.size()));
  for (const Entry& entry : entries) {
    encodeEntryHead(set, entry.version, entry.name, entry.patch.size());
    set += entry.patch;
  }
  // Done last, since the full size is known only now; the pointer is also taken after the last
  // append, which could have moved the buffer.
  encodeSetSize(reinterpret_cast<uint8_t*>(set.data()) + kSetSizeOffset, set.size());
  return set;
}

/// A set of one version, "o", with the entries `(name, patch bytes)`.
std::string makeSet(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<Entry> all;
  for (const auto& [name, patch] : entries) all.push_back({0, name, patch});
  return makeVersionedSet({"o"}, all);
}

/// Where the entry count lies in a set made by `makeSet`.
constexpr size_t kCountAt = kSetHeadSize + 5 + 4 + 4 + 1;

TEST(PatchSet, ReadsBackTheIndexItWasWrittenWith) {
  std::string bytes = makeSet({{"a.bin", "PATCH1-one"}, {"sub/dir/b.bin", "two"}});
  MemoryFile file(bytes);
  ASSERT_TRUE(isPatchSet(file));
  PatchSet set;
  ASSERT_EQ(readPatchSet(file, set), SetRead::kRead);
  EXPECT_EQ(set.message, "hello");
  ASSERT_EQ(set.entries.size(), 2u);
  EXPECT_EQ(set.entries[0].name, "a.bin");
  // `patchBegin` counts from the start of the file, not from the end of the index, so it cuts
  // straight out of `bytes`.
  EXPECT_EQ(bytes.substr(set.entries[0].patchBegin, set.entries[0].patchLength), "PATCH1-one");
  EXPECT_EQ(set.entries[1].name, "sub/dir/b.bin");
  EXPECT_EQ(bytes.substr(set.entries[1].patchBegin, set.entries[1].patchLength), "two");
  // The last patch, three bytes long, ends exactly where the set ends.
  EXPECT_EQ(set.entries[1].patchBegin + 3, bytes.size());
}

TEST(PatchSet, EachVersionNamesEveryFile) {
  std::string bytes = makeVersionedSet(
      {"v1", "v2"}, {{0, "a", "p1"}, {1, "a", "p2"}, {0, "b/c", "p3"}, {1, "b/c", "p4"}});
  MemoryFile file(bytes);
  PatchSet set;
  ASSERT_EQ(readPatchSet(file, set), SetRead::kRead);
  EXPECT_EQ(set.versions, (std::vector<std::string>{"v1", "v2"}));
  ASSERT_EQ(set.entries.size(), 4u);
  // The entries keep the order they were written in, so the fourth is file "b/c" in version 1,
  // labelled "v2".
  EXPECT_EQ(set.entries[3].version, 1u);
  EXPECT_EQ(set.entries[3].name, "b/c");
  EXPECT_EQ(bytes.substr(set.entries[3].patchBegin, set.entries[3].patchLength), "p4");
}

TEST(PatchSet, TheMagicIsNoneOfTheSingleFilePatch) {
  std::string single = "PATCH1\0\0\0\0";
  MemoryFile file(single);
  EXPECT_FALSE(isPatchSet(file));
  // Six characters are enough to tell a set from both single-file layouts.
  EXPECT_NE(kSetMagic.substr(0, 6), "PATCH1");
  EXPECT_NE(kSetMagic.substr(0, 6), "PATCH8");
}

TEST(PatchSet, ASetCutAnywhereOrGrownIsRefusedWhole) {
  const std::string whole = makeSet({{"a.bin", "0123456789"}, {"b.bin", "abcdef"}});
  // Starts at 0, so the empty file is covered too, and stops one byte short of the whole set.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    std::string bytes = whole.substr(0, cut);
    MemoryFile file(bytes);
    PatchSet set;
    EXPECT_EQ(readPatchSet(file, set), SetRead::kNotASet) << "cut at " << cut;
  }
  // The recorded set size still counts the bytes without the "x", so the file is one byte longer
  // than it says.
  std::string grown = whole + "x";
  MemoryFile file(grown);
  PatchSet set;
  EXPECT_EQ(readPatchSet(file, set), SetRead::kNotASet);
}

TEST(PatchSet, CraftedSetsAreRefused) {
  std::string noEntries = makeSet({});
  // The index says two entries; the bytes hold one, the set size agrees.
  std::string shortIndex = makeSet({{"a.bin", "x"}});
  // Raises the count from 1 to 2 without adding bytes, so the reader runs out of set while looking
  // for the second entry.
  shortIndex[kCountAt] = 2;
  // An entry whose patch length reaches past the set's end.
  std::string longEntry = makeSet({{"a.bin", "xy"}});
  // Steps over the count, the entry's version, the name length (4 bytes each) and the 5 bytes of
  // "a.bin" to reach the patch length, which said 2.
  longEntry[kCountAt + 4 + 4 + 4 + 5] = 9;
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"no entries", noEntries},
      {"an index longer than the set", shortIndex},
      {"an entry past the end", longEntry},
      {"an absolute name", makeSet({{"/etc/passwd", "x"}})},
      {"a name going up", makeSet({{"a/../../b", "x"}})},
      {"an empty part", makeSet({{"a//b", "x"}})},
      {"a trailing slash", makeSet({{"a/", "x"}})},
      {"an empty name", makeSet({{"", "x"}})},
      {"a backslash", makeSet({{"a\\b", "x"}})},
      {"a drive", makeSet({{"c:x", "x"}})},
      {"a device name", makeSet({{"sub/nul.txt", "x"}})},
      {"a trailing dot", makeSet({{"a.", "x"}})},
      {"a control character", makeSet({{"a\nb", "x"}})},
      {"no UTF-8", makeSet({{"a\xff", "x"}})},
      {"a duplicate", makeSet({{"a.bin", "x"}, {"a.bin", "y"}})},
      {"a case collision", makeSet({{"Dir/A.bin", "x"}, {"dir/a.BIN", "y"}})},
      {"a file that is a folder", makeSet({{"a", "x"}, {"a/b", "y"}})},
      {"no version", makeVersionedSet({}, {{0, "a", "x"}})},
      {"a version that is not there", makeVersionedSet({"1", "2"}, {{0, "a", "x"}, {2, "a", "y"}})},
      {"a version without an entry for every file",
       makeVersionedSet({"1", "2"}, {{0, "a", "x"}, {0, "b", "x"}, {1, "a", "y"}})},
      {"a name twice in one version", makeVersionedSet({"1", "2"}, {{0, "a", "x"}, {0, "a", "y"}})},
  };
  for (const auto& [what, bytes] : cases) {
    // The cases are const, so the file is given a string of its own.
    std::string copy = bytes;
    MemoryFile file(copy);
    PatchSet set;
    EXPECT_EQ(readPatchSet(file, set), SetRead::kNotASet) << what;
  }
}

TEST(PatchSet, NamesThatEverySystemHolds) {
  // Near misses of the refused names: "COM10" and "console.txt" only begin like the devices COM1
  // and CON, and a leading dot or an inner space is no fault where a trailing dot is.
  for (const char* name : {"a", "sub/dir/file.bin", "\xc3\xa9t\xc3\xa9/\xe6\x97\xa5.dat", ".hidden",
                           "COM10", "console.txt", "a b/c"}) {
    EXPECT_EQ(entryNameFault(name), std::nullopt) << name;
  }
}

TEST(PatchSet, FoldingSeesWhatACaseBlindSystemSees) {
  EXPECT_EQ(foldedName("abc/\xc3\xa9"), "ABC/\xc3\x89");          // é -> É
  EXPECT_EQ(foldedName("\xd0\xb4\xce\xb1"), "\xd0\x94\xce\x91");  // дα -> ДΑ
  // Both names fold to the same text, and the later of the two is the one reported.
  EXPECT_EQ(collidingName({"x/\xc3\xa9.bin", "X/\xc3\x89.BIN"}), "X/\xc3\x89.BIN");
  // Sharing the folder "a" is no collision, and "ab" merely begins with the same letter without
  // lying in it.
  EXPECT_EQ(collidingName({"a/b", "a/c", "ab"}), std::nullopt);
}

}  // namespace
}  // namespace varnel
