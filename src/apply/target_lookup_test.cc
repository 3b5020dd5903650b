/*
 * Checks which path a lookup settles on when the target lies in the current directory, in the
 * image's folder, in both or in neither. The fixture lays out both folders and makes "here" the
 * process's current directory, so that relative names resolve there. Each case then builds a patch
 * from `kOriginal` to `kPatched` under its stored name and compares the chosen path. Where two
 * files compete, their contents decide, so the file table and the case table must be changed
 * together.
 */
#include "apply/target_lookup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "apply/opened_patch.h"
#include "support/digest_bytes.h"
#include "support/patch_bytes.h"
#include "support/test_env.h"

namespace varnel {
namespace {
namespace fs = std::filesystem;

// The separator stays at the end, so that a name can be appended to the folder as it is.
TEST(TargetLookupTest, FolderOfAPath) {
  EXPECT_EQ(folderOf("/home/user/fix"), "/home/user/");
  EXPECT_EQ(folderOf("/fix"), "/");
  EXPECT_EQ(folderOf("fix"), "");
  EXPECT_EQ(folderOf(""), "");
}

// All three are 8 bytes long, the size the patch header gives, so a file holding `kOther` gets
// past the size comparison and must be turned down by its contents.
const std::string kOriginal = "ORIGINAL";
const std::string kPatched = "PATCHED!";
const std::string kOther = "SOMEFILE";

/// A current directory and, beside it, the folder of a copy's image, with
/// the files of the table below.
class TargetLookupFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the change below, for `TearDown` to restore: the current directory is shared by
    // the whole process.
    previous_ = fs::current_path();
    fs::create_directories(root_.path() / "here");
    fs::create_directories(root_.path() / "image" / "sub");
    fs::current_path(root_.path() / "here");
    // In `neither.bin` the two copies fail for different reasons: the one here has 9 bytes and
    // fails on size, the one beside the image has 8 and fails on contents.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"image/game.bin", kOriginal},   {"image/sub/part.bin", kOriginal},
        {"image/both.bin", kOriginal},   {"here/both.bin", kOriginal},
        {"image/wrong.bin", kOriginal},  {"here/wrong.bin", kOther},
        {"image/done.bin", kOther},      {"here/done.bin", kPatched},
        {"image/neither.bin", kOther},   {"here/neither.bin", kOther + "!"},
        {"image/folder.bin", kOriginal}, {"here/dropped.bin", kOther},
        {"image/undone.bin", kPatched},  {"here/undone.bin", kOther},
    };
    for (const auto& [name, contents] : files) testing::writeFile(root_.file(name), contents);
    // A directory under the stored name: something is found here, yet it cannot pass as the
    // target.
    fs::create_directories(root_.path() / "here" / "folder.bin");
  }
  void TearDown() override { fs::current_path(previous_); }

  /// The patch from kOriginal to kPatched for the stored name `stored`,
  /// with its digests, opened as a run opens it.
  OpenedPatch patchFor(const std::string& stored) {
    // The two records cover the whole file: 3 bytes at 0 and 5 at 3 turn "ORI" + "GINAL" into
    // "PAT" + "CHED!". They must agree with the digest record, or the check would not accept an
    // original file. Each call overwrites the same `p.pat`.
    testing::writeFile(root_.file("p.pat"), testing::patchHeader(stored, 8) +
                                                testing::digestRecord(kOriginal, kPatched) +
                                                testing::patchRecord(0, "ORI", "PAT") +
                                                testing::patchRecord(3, "GINAL", "CHED!"));
    return openPatch(env_, root_.file("p.pat"));
  }

  testing::TempDir root_;
  fs::path previous_;
  testing::CapturingEnv env_;
};

TEST_F(TargetLookupFilesTest, StoredNameHereOrBesideTheImageOrDropped) {
  // `targetNameFor` joins folder and name without adding a separator, so it has to be here.
  const std::string folder = root_.file("image") + "/";
  struct Case {
    const char* name;
    std::string stored;
    TargetLookup lookup;
    bool reverse;
    std::string expected;
  };
  // The lookup braces give the dropped name, then the image folder. `dropped.bin` holds `kOther`
  // and still wins, as a dropped name is returned unchecked. `done.bin` shows that an already
  // patched file passes in the forward direction, and `undone.bin` that a patched one passes in
  // reverse.
  const std::vector<Case> cases = {
      {"plain tool", "game.bin", {}, false, "game.bin"},
      {"beside the image", "game.bin", {"", folder}, false, folder + "game.bin"},
      {"in a folder beside the image",
       "sub/part.bin",
       {"", folder},
       false,
       folder + "sub/part.bin"},
      {"nowhere", "missing.bin", {"", folder}, false, "missing.bin"},
      {"absolute names are not moved",
       root_.file("here/missing.bin"),
       {"", folder},
       false,
       root_.file("here/missing.bin")},
      {"dropped file wins", "both.bin", {"dropped.bin", folder}, false, "dropped.bin"},
      // Found in both places: the file the patch was made for decides.
      {"both pass: here", "both.bin", {"", folder}, false, "both.bin"},
      {"only the one beside passes", "wrong.bin", {"", folder}, false, folder + "wrong.bin"},
      {"patched here passes too", "done.bin", {"", folder}, false, "done.bin"},
      {"neither passes: here", "neither.bin", {"", folder}, false, "neither.bin"},
      {"a folder here does not pass", "folder.bin", {"", folder}, false, folder + "folder.bin"},
      {"undone: the patched one beside", "undone.bin", {"", folder}, true, folder + "undone.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OpenedPatch patch = patchFor(c.stored);
    // The path's spelling is compared, not the file it leads to: a find here must come back as the
    // bare stored name.
    EXPECT_EQ(targetNameFor(env_, patch, c.reverse, c.lookup), c.expected);
  }
}

}  // namespace
}  // namespace varnel
