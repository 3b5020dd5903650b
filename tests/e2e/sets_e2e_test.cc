// Patch sets end to end: two folders made into one set, the set applied,
// undone and checked under the current folder, through the real binary on
// real folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace varnel::e2e {
namespace {

namespace fs = std::filesystem;

/// Writes every file of `files` into `sandbox`, folders made as needed.
void writeTree(const Sandbox& sandbox, const std::map<std::string, std::string>& files) {
  for (const auto& [name, contents] : files) {
    fs::create_directories(sandbox.path(name).parent_path());
    sandbox.write(name, contents);
  }
}

const std::vector<std::string> kCreateSet = {"--original", "o",       "--patched",
                                             "p",          "--patch", "s.pat"};

/// The lines of a creation that got as far as comparing the folders.
std::string comparing() {
  return lines({"Original folder: o", "Patched folder: p"}) + "Comparing folders...";
}

/// A folder pair and what creating a set of it gives.
struct FolderRow {
  std::string name;
  std::map<std::string, std::string> files;
  std::vector<std::pair<std::string, std::string>> links;  ///< name, target
  std::string out;
  std::string err;
  int status;
};

TEST(SetCreateTest, FolderPairs) {
  const std::string nested =
      lines({" DONE", "File a.bin: Found 1 byte in 1 block.",
             "File sub/deep/\xc3\xa9t\xc3\xa9.dat: Found 4 bytes in 1 block.",
             "Found 5 bytes in 2 blocks in 2 files.", "Writing patch file: s.pat", "Completed!"});
  const std::map<std::string, std::string> base = {{"o/a.bin", "hello world"},
                                                   {"p/a.bin", "hellO world"},
                                                   {"o/same.txt", "same"},
                                                   {"p/same.txt", "same"},
                                                   {"o/sub/deep/\xc3\xa9t\xc3\xa9.dat", "abcdef"},
                                                   {"p/sub/deep/\xc3\xa9t\xc3\xa9.dat", "abXdeY"}};
  auto with = [&](std::map<std::string, std::string> extra) {
    extra.insert(base.begin(), base.end());
    return extra;
  };
  for (const FolderRow& row : std::vector<FolderRow>{
           {"nested folders, UTF-8 names, an equal file and an equal link",
            base,
            {{"o/link", "a.bin"}, {"p/link", "a.bin"}},
            comparing() + nested,
            "",
            0},
           {"a size mismatch",
            with({{"o/sub/b.bin", "1234"}, {"p/sub/b.bin", "12345"}}),
            {},
            comparing() + lines({"", "Sizes differ: sub/b.bin"}),
            "Error: Files have different sizes\n",
            6},
           {"a file in the patched folder only",
            with({{"p/sub/new.bin", "x"}}),
            {},
            comparing() + lines({"", "Only in the patched folder: sub/new.bin"}),
            "Error: Could not open original file\n",
            4},
           {"a file in the original folder only",
            with({{"o/old.bin", "x"}}),
            {},
            comparing() + lines({"", "Only in the original folder: old.bin"}),
            "Error: Could not open patched file\n",
            4},
           {"a link that differs",
            base,
            {{"o/link", "a.bin"}, {"p/link", "same.txt"}},
            comparing() + lines({"", "Not a regular file: link"}),
            "Error: Could not open original file\n",
            4},
           {"a link where the other side has a file",
            with({{"o/link", "a.bin"}}),
            {{"p/link", "a.bin"}},
            comparing() + lines({"", "Not a regular file: link"}),
            "Error: Could not open patched file\n",
            4},
           {"a name Windows cannot hold",
            with({{"o/a:b", "1"}, {"p/a:b", "2"}}),
            {},
            comparing() + lines({"",
                                 "Name not fit for every system: a:b (the character : that Windows "
                                 "cannot hold in a name)"}),
            "Error: Can't write to patch file\n",
            5},
           {"no file differs",
            {{"o/same.txt", "same"}, {"p/same.txt", "same"}},
            {},
            comparing() + lines({" DONE"}),
            "Error: Nothing to patch, both files are identical\n",
            7},
       }) {
    SCOPED_TRACE(row.name);
    Sandbox sandbox;
    writeTree(sandbox, row.files);
    fs::create_directories(sandbox.path("o/empty"));
    for (const auto& [name, target] : row.links) fs::create_symlink(target, sandbox.path(name));
    RunResult result = sandbox.run(kCreateSet);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(sandbox.exists("s.pat"), row.status == 0);
    if (row.status == 0) {
      EXPECT_EQ(sandbox.read("s.pat").substr(0, 8), "PATCHSET");
    }
  }
}

}  // namespace
}  // namespace varnel::e2e
