/*
 * Checks the in-memory environment through the interface the tool uses, and looks at its map of
 * files to see what each call left behind. The tests follow contents through opens, replacements
 * and removals, compare identities of names that share contents, and pass write faults on to
 * temporary files. Each test builds its own environment, so counters and names start afresh.
 */
#include "support/memory_env.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/same_file.h"

namespace varnel::testing {
namespace {

TEST(MemoryEnvTest, NamesLeadToTheFilesLastPutThere) {
  MemoryEnv env;
  env.addFile("/in", std::make_shared<MemoryData>("data", 0, 4));
  EXPECT_NE(env.openForReading("/in"), nullptr);
  EXPECT_EQ(env.openForReading("/missing"), nullptr);
  EXPECT_EQ(env.openForUpdate("/missing"), nullptr) << "an update opens only what exists";

  // Writing makes the file, or empties the one there, for every handle.
  std::unique_ptr<platform::File> reader = env.openForReading("/in");
  // Opened while `reader` is open: both handles hold the same contents, so the emptying and the
  // write below reach the reader.
  std::unique_ptr<platform::File> out = env.openForWriting("/in");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(out->write("new", 3));
  EXPECT_EQ(env.files().at("/in")->bytes(0, 3), "new");
  char held[4] = {};
  // Four bytes are asked for, but the file went from "data" to nothing to "new", so three are left
  // to read.
  EXPECT_EQ(reader->read(held, 4), 3);
  ASSERT_NE(env.openForWriting("/made"), nullptr);
  EXPECT_EQ(env.files().at("/made")->length(), 0u);
  EXPECT_EQ(env.writingOpens, 2u);

  std::unique_ptr<platform::File> update = env.openForUpdate("/in");
  ASSERT_NE(update, nullptr);
  // An update neither empties the file nor starts at its end: the write lands at position 0 and
  // turns "new" into "New".
  ASSERT_TRUE(update->write("N", 1));
  EXPECT_EQ(env.files().at("/in")->bytes(0, 3), "New");
  EXPECT_EQ(env.updateNames, (std::vector<std::string>{"/missing", "/in"}));

  env.removeFile("/in");
  EXPECT_EQ(env.openForReading("/in"), nullptr);
}

TEST(MemoryEnvTest, AReplacementTakesItsNameOnlyWhenCommitted) {
  MemoryEnv env;
  env.addFile("/out", std::make_shared<MemoryData>("old", 0, 3));
  {
    // Goes out of scope without a commit, which drops its contents.
    std::unique_ptr<platform::ReplacementFile> abandoned = env.createReplacement("/out");
    ASSERT_TRUE(abandoned->file().write("lost", 4));
  }
  EXPECT_EQ(env.files().at("/out")->bytes(0, 3), "old");
  std::unique_ptr<platform::ReplacementFile> replacement = env.createReplacement("/out");
  ASSERT_TRUE(replacement->file().write("fresh", 5));
  EXPECT_EQ(env.files().at("/out")->bytes(0, 3), "old") << "the name holds the old file until then";
  ASSERT_TRUE(replacement->commit());
  EXPECT_EQ(env.files().at("/out")->bytes(0, 5), "fresh");
  EXPECT_EQ(env.files().size(), 1u) << "a replacement leaves no other name";
}

TEST(MemoryEnvTest, EachFileHasAnIdentityThatItsNamesShare) {
  MemoryEnv env;
  auto shared = std::make_shared<MemoryData>("ab", 0, 2);
  env.addFile("/a", shared);
  env.addFile("/link", shared);
  env.addFile("/b", std::make_shared<MemoryData>("ab", 0, 2));
  ASSERT_TRUE(env.identify("/a").has_value());
  EXPECT_EQ(env.identify("/a"), env.identify("/link"));
  EXPECT_NE(env.identify("/a"), env.identify("/b")) << "equal contents are still two files";
  EXPECT_FALSE(env.identify("/missing").has_value());
  // "/link" and "/a" share one `MemoryData`, so the match comes from identity, not from the
  // spelling of the names.
  EXPECT_TRUE(platform::leadsToAnyOf(env, "/link", {"/b", "/a"}));
  EXPECT_FALSE(platform::leadsToAnyOf(env, "/b", {"/a", "/missing"}));
}

TEST(MemoryEnvTest, TemporaryFilesAreNamedAndGetTheFaultsAskedFor) {
  MemoryEnv env;
  env.addFile("/in", std::make_shared<MemoryData>("data", 0, 4));
  env.tempFailingWrite = 1;
  std::optional<platform::TempFile> temp = env.createTempFile();
  ASSERT_TRUE(temp.has_value());
  // `rfind` with position 0 can only match at the start, so a result of 0 means the name begins
  // with the directory.
  EXPECT_EQ(temp->name.rfind(*env.tempDirectory(), 0), 0u);
  // The first write is the failing one and stores half of its two bytes, which is why "a" is found
  // below.
  EXPECT_FALSE(temp->file->write("ab", 2)) << "temporary files get the fault asked for";
  EXPECT_EQ(env.files().at(temp->name)->bytes(0, 1), "a");
  // This second file's handle is gone at once, but its name stays in the map: with "/in" it makes
  // the two files counted below.
  EXPECT_NE(env.createTempFile()->name, temp->name);
  env.removeFile(temp->name);
  EXPECT_EQ(env.files().count(temp->name), 0u);
  EXPECT_EQ(env.files().size(), 2u);

  EXPECT_NE(env.createSpoolFile(), nullptr);
  EXPECT_EQ(env.files().size(), 2u) << "a spool file has no name";
  env.failTempFiles = true;
  EXPECT_FALSE(env.createTempFile().has_value());
  EXPECT_EQ(env.createSpoolFile(), nullptr);
}

}  // namespace
}  // namespace varnel::testing
