/*
 * Checks leadsToAnyOf on the real file system with a table of cases, all sharing one temporary
 * directory whose files, links and subdirectory are made first and then only looked up.
 */
#include "platform/same_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace varnel::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

TEST(SameFileTest, NamesThatLeadToOneFileMatch) {
  TempDir dir;
  writeFile(dir.file("a"), "same bytes");
  // The same content in a separate file, so that a comparison by bytes would fail the equal copy
  // case.
  writeFile(dir.file("b"), "same bytes");
  fs::create_symlink(dir.file("a"), dir.file("link"));
  fs::create_hard_link(dir.file("a"), dir.file("hard"));
  fs::create_directory(dir.file("sub"));
  // The path passes through sub, which must exist for the system to resolve the ".." after it.
  const std::string roundabout = dir.file("sub") + "/../a";
  struct Case {
    const char* name;
    std::string output;
    std::vector<std::string> inputs;
    bool match;
  };
  for (const Case& c : std::vector<Case>{
           {"the same name", dir.file("a"), {dir.file("b"), dir.file("a")}, true},
           {"another path to it", roundabout, {dir.file("a")}, true},
           {"a symbolic link as output", dir.file("link"), {dir.file("a")}, true},
           {"a symbolic link as input", dir.file("a"), {dir.file("link")}, true},
           {"a hard link", dir.file("hard"), {dir.file("a")}, true},
           {"an equal copy", dir.file("b"), {dir.file("a")}, false},
           {"an output that does not exist", dir.file("new"), {dir.file("a")}, false},
           {"a missing input", dir.file("a"), {dir.file("gone")}, false},
           {"an input not given", dir.file("a"), {""}, false},
           {"no inputs", dir.file("a"), {}, false},
       }) {
    // A mismatch prints the case's name, and EXPECT_EQ lets the remaining cases run.
    EXPECT_EQ(leadsToAnyOf(systemEnv(), c.output, c.inputs), c.match) << c.name;
  }
}

}  // namespace
}  // namespace varnel::platform
