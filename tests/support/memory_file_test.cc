/*
 * Checks the sparse contents against plain strings and the open files against the caller's own
 * string. Random writes and cuts are played on both a `MemoryData` and a string model, which must
 * agree in length and in every byte. Fixed cases then cover files of several GiB, comparison
 * across layouts, write and sync faults, and positions on shared contents.
 */
#include "support/memory_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace varnel::testing {
namespace {

/// Writes `bytes` at `position` of the plain model of a file, zeros filling
/// any gap, as a file does.
void writeModel(std::string& model, uint64_t position, const std::string& bytes) {
  // Only grows the model: a write inside it must not cut what follows.
  if (model.size() < position + bytes.size()) model.resize(position + bytes.size());
  model.replace(position, bytes.size(), bytes);
}

TEST(MemoryDataTest, ReadsBackWhatAPlainFileWouldHold) {
  // Stored bytes in the middle of zeros, written around, across, before and
  // past them and across page edges, sometimes cut and extended: every byte
  // must be the one a plain string written the same way holds.
  std::mt19937 random(7);
  // The generator has a fixed seed, so a round that fails does so again on the next run; the trace
  // gives its number.
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const uint64_t storedAt = random() % 9000;
    std::string stored(random() % 6000, '\0');
    for (char& c : stored) c = static_cast<char>('a' + random() % 26);
    const uint64_t size = storedAt + stored.size() + random() % 9000;
    std::string model(size, '\0');
    model.replace(storedAt, stored.size(), stored);
    MemoryData data(stored, storedAt, size);
    for (int step = 0; step < 30; ++step) {
      if (random() % 10 == 0) {
        // May be up to 4999 bytes past the current end, so this step extends as well as cuts, and
        // bytes cut earlier must come back as zeros.
        const uint64_t length = random() % (model.size() + 5000);
        data.resize(length);
        model.resize(length);
        continue;
      }
      const uint64_t position = random() % (model.size() + 3000);
      std::string bytes(random() % 5000, '\0');
      for (char& c : bytes) c = static_cast<char>('A' + random() % 26);
      ASSERT_TRUE(data.write(position, bytes.data(), bytes.size()));
      writeModel(model, position, bytes);
    }
    ASSERT_EQ(data.length(), model.size());
    // Compared inside `EXPECT_TRUE`, so that a mismatch does not print both long strings.
    EXPECT_TRUE(data.bytes(0, model.size()) == model);
    // May equal the length: reading no bytes at the very end is allowed.
    const uint64_t from = random() % (model.size() + 1);
    EXPECT_TRUE(data.bytes(from, model.size() - from) == model.substr(from));

    // Holds the same bytes all in its stored run, while `data` may have them spread over run and
    // pages.
    MemoryData plain(model, 0, model.size());
    EXPECT_TRUE(data.sameContent(plain));
    EXPECT_TRUE(plain.sameContent(data));
  }
}

TEST(MemoryDataTest, AFileOfGigabytesCostsOnlyWhatWasWritten) {
  const uint64_t gib = uint64_t{1} << 30;
  // Six stored bytes at 5 GiB, then 1 GiB of zeros: the file ends at 6 GiB + 6, so the write at 7
  // GiB below leaves a gap.
  MemoryData data("STORED", 5 * gib, 5 * gib + 6 + gib);
  ASSERT_TRUE(data.write(3 * gib - 2, "edge", 4));  // across a page edge
  // One write in two parts: "[" goes to the page before the run, and "x" replaces the "S" in it.
  ASSERT_TRUE(data.write(5 * gib - 1, "[x", 2));    // into the stored bytes
  ASSERT_TRUE(data.write(7 * gib, "far", 3));       // past the end
  EXPECT_EQ(data.length(), 7 * gib + 3);
  EXPECT_EQ(data.bytes(3 * gib - 4, 8), std::string("\0\0edge\0\0", 8));
  EXPECT_EQ(data.bytes(5 * gib - 2, 9), std::string("\0[xTORED\0", 9));
  EXPECT_EQ(data.bytes(7 * gib - 1, 4), std::string("\0far", 4));
}

TEST(MemoryDataTest, SameContentComparesBytesNotLayout) {
  const std::string bytes = std::string(5000, '\0') + "xyz";
  MemoryData stored(bytes, 0, bytes.size());
  // An empty run followed by 5000 zeros, so the write below lands in a page although `stored` has
  // the same bytes in its run.
  MemoryData written("", 0, bytes.size() - 3);
  ASSERT_TRUE(written.write(5000, "xyz", 3));
  EXPECT_TRUE(stored.sameContent(written));
  ASSERT_TRUE(written.write(4999, "!", 1));
  EXPECT_FALSE(stored.sameContent(written));
  // The extra byte is a zero, so only the length tells the two apart.
  MemoryData longer(bytes + '\0', 0, bytes.size() + 1);
  EXPECT_FALSE(stored.sameContent(longer));
}

TEST(MemoryDataTest, FaultsComeWhereTheyAreAskedFor) {
  struct Case {
    const char* name;
    unsigned failingWrite;
    size_t writeLimit;
    std::vector<bool> results;  // of three writes of 4 bytes, each at the position the last left
    std::string after;
  };
  for (const Case& c : std::vector<Case>{
           {"none", 0, SIZE_MAX, {true, true, true}, "aaaabbbbcccc"},
           {"the second write stores half", 2, SIZE_MAX, {true, false, true}, "aaaacccc"},
           {"a limit stores nothing of the write that passes it",
            0,
            6,
            {true, false, false},
            "aaaa"},
           {"a limit met exactly", 0, 8, {true, true, false}, "aaaabbbb"},
       }) {
    SCOPED_TRACE(c.name);
    std::string contents;
    MemoryFile file(contents, c.writeLimit);
    file.data().failingWrite = c.failingWrite;
    std::vector<bool> results;
    // In the second case "bb" is stored at 4 but the position stays there, so "cccc" covers it.
    // With the limit of 6, two bytes remain after "aaaa", too few for either later write.
    for (const char* bytes : {"aaaa", "bbbb", "cccc"}) results.push_back(file.write(bytes, 4));
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(contents, c.after);
    // The three writes come to 12 bytes, so a lower limit must refuse at least one.
    EXPECT_EQ(file.data().faultHappened, c.failingWrite != 0 || c.writeLimit < 12);
    EXPECT_EQ(file.data().writes, 3u);
  }

  MemoryData data;
  ASSERT_TRUE(data.write(0, "a", 1));
  EXPECT_TRUE(data.unsyncedWrites);
  data.failSync = true;
  EXPECT_FALSE(data.sync());
  EXPECT_TRUE(data.unsyncedWrites);
  data.failSync = false;
  EXPECT_TRUE(data.sync());
  EXPECT_FALSE(data.unsyncedWrites);
}

TEST(MemoryFileTest, WorksOnTheCallersStringInPlace) {
  std::string contents = "0123456789";
  MemoryFile file(contents);
  ASSERT_TRUE(file.seek(8));
  // Replaces the last two characters and adds two: nothing lies past the run, so the string itself
  // grows.
  ASSERT_TRUE(file.write("ABCD", 4));
  EXPECT_EQ(contents, "01234567ABCD");
  EXPECT_EQ(file.size(), 10u) << "the size is the one the file had when opened";

  // The caller cuts the file while it is open: reads end at the cut.
  contents.resize(3);
  ASSERT_TRUE(file.seek(1));
  char buffer[8];
  // The string is now "012", which leaves two bytes from position 1.
  EXPECT_EQ(file.read(buffer, sizeof buffer), 2);
  EXPECT_EQ(std::string(buffer, 2), "12");
  EXPECT_EQ(file.size(), 10u);

  EXPECT_TRUE(file.truncate());
  EXPECT_EQ(contents, "");
}

TEST(MemoryFileTest, FilesOnSharedContentsKeepTheirOwnPositions) {
  auto data = std::make_shared<MemoryData>("abcdef", 0, 6);
  MemoryFile writer(data);
  MemoryFile reader(data);
  char byte;
  ASSERT_EQ(reader.read(&byte, 1), 1);
  // Covers "ab" after the reader has taken the "a", so the reader goes on with "Y" and never sees
  // the "X".
  ASSERT_TRUE(writer.write("XY", 2));
  EXPECT_EQ(writer.tell(), 2u);
  EXPECT_EQ(reader.tell(), 1u);
  char rest[8];
  EXPECT_EQ(reader.read(rest, sizeof rest), 5);
  EXPECT_EQ(std::string(rest, 5), "Ycdef");
  EXPECT_EQ(MemoryFile(data).size(), 6u);
  // The fault sits in the shared contents, so it reaches each file open on them.
  data->failClose = true;
  EXPECT_FALSE(reader.close());
}

}  // namespace
}  // namespace varnel::testing
