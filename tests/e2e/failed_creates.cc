/*
 * Runs creates that have to fail and checks that they report the expected error and leave the
 * directory as it was. Both functions go through their cases twice, once for a plain patch and
 * once packaged with the binary, and build a fresh Sandbox for each run, so no case sees what
 * another left. The two forms differ in when an unusable output is refused, so the expected text
 * is chosen by form.
 */
#include "e2e/failed_creates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "e2e/create_runs.h"
#include "e2e/file_holder.h"
#include "e2e/harness.h"
#include "e2e/two_block_patch.h"

namespace varnel::e2e {
namespace {}  // namespace

void expectOutputsThatAreInputsRefused(const std::string& message, const std::string& tool,
                                       const std::vector<InputAsOutput>& cases) {
  namespace fs = std::filesystem;
  const std::string image = Sandbox::readPath(binaryPath());
  for (bool executable : {false, true}) {
    for (const InputAsOutput& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (executable ? ", packaged" : ", patch"));
      Sandbox sandbox;
      sandbox.write("a.bin", kOriginal);
      sandbox.write("b.bin", kPatched);
      sandbox.write("m.txt", message);
      fs::create_directory(sandbox.path("sub"));
      // Two outputs can reach an input under another name: link leads to a.bin, its target being
      // resolved in the link's own directory, and hard is a second name of the file b.bin.
      // Comparing the names alone would not reveal either.
      fs::create_symlink("a.bin", sandbox.path("link"));
      fs::create_hard_link(sandbox.path("b.bin"), sandbox.path("hard"));
      fs::copy_file(binaryPath(), sandbox.path(tool));
      fs::permissions(sandbox.path(tool), fs::perms::owner_all);
      // Taken only after the last input is in place, so that the comparison at the end shows both
      // a file left over and one removed.
      const std::vector<std::string> before = namesIn(sandbox.dir());

      const std::vector<std::string> arguments = createWithMessageTo(c.output, executable);
      RunResult result =
          c.runCopy ? sandbox.runProgram(sandbox.path(tool), arguments) : sandbox.run(arguments);
      if (executable) {
        // Refused before the patch is begun: nothing is compared.
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, kCantWriteOutput);
        EXPECT_TRUE(sandbox.tempFiles().empty());
      } else {
        // A plain patch opens its output after the comparison, so the run has already printed
        // everything up to the line that names the patch file.
        EXPECT_EQ(result.out, created(c.output));
        EXPECT_EQ(result.err, kCantWritePatch);
        EXPECT_TRUE(sandbox.tempFiles().empty());
      }
      EXPECT_EQ(result.status, 5);
      EXPECT_EQ(sandbox.read("a.bin"), kOriginal);
      EXPECT_EQ(sandbox.read("b.bin"), kPatched);
      EXPECT_EQ(sandbox.read("m.txt"), message);
      // EXPECT_TRUE on a comparison keeps a failure from printing the whole binary.
      EXPECT_TRUE(sandbox.read(tool) == image);
      // The contents alone would not show a link replaced by a regular file, or hard cut off from
      // b.bin, because a.bin and b.bin would still read the same.
      EXPECT_TRUE(fs::is_symlink(sandbox.path("link")));
      EXPECT_TRUE(fs::equivalent(sandbox.path("hard"), sandbox.path("b.bin")));
      EXPECT_EQ(namesIn(sandbox.dir()), before);
    }
  }
}

void expectFailedCreatesLeaveTheEarlierOutput(const std::string& output,
                                              const std::string& message) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
    int status;
  };
  const std::string earlier = "the earlier file";
  const std::string named = "Original file: a.bin\nPatched file: b.bin\n";
  const std::string found = named + "Comparing files... DONE\nFound 5 bytes in 2 blocks.\n";
  const std::vector<Case> cases = {
      {"the message is missing",
       {"--original", "a.bin", "--patched", "b.bin", "--message", "missing", "--patch", output},
       found,
       "Error: Could not open message file\n",
       4},
      {"the files are identical",
       {"--original", "a.bin", "--patched", "a.bin", "--patch", output},
       "Original file: a.bin\nPatched file: a.bin\nComparing files... DONE\n",
       "Error: Nothing to patch, both files are identical\n",
       7},
      {"the output is the message",
       {"--original", "a.bin", "--patched", "b.bin", "--message", output, "--patch", output},
       found + "Writing patch file: " + output + "\n",
       kCantWritePatch,
       5},
  };
  // Sorted because namesIn() returns sorted names and the place of output depends on its spelling.
  // The output has to differ from the three fixed names, or the list would hold a duplicate that
  // no directory can show.
  std::vector<std::string> names = {"a.bin", "b.bin", "m.txt", output};
  std::sort(names.begin(), names.end());
  for (bool executable : {false, true}) {
    // Taken by value, since the packaged pass changes the arguments and the expected text, and the
    // table has to stay intact.
    for (Case c : cases) {
      SCOPED_TRACE(std::string(c.name) + (executable ? ", packaged" : ", patch"));
      Sandbox sandbox;
      sandbox.write("a.bin", kOriginal);
      sandbox.write("b.bin", kPatched);
      sandbox.write("m.txt", message);
      sandbox.write(output, earlier);
      if (executable) {
        c.arguments.push_back("--executable");
        // Packaging refuses where it opens its output, before the patch.
        if (c.status == 5) {
          // Only the case whose output is also the message has status 5. The other two fail for
          // reasons that packaging does not change, so they keep their text and status.
          c.out = "";
          c.err = kCantWriteOutput;
        }
      }
      RunResult result = sandbox.run(c.arguments);
      EXPECT_EQ(masked(result.out, sandbox.tempDir()), c.out);
      EXPECT_EQ(result.err, c.err);
      EXPECT_EQ(result.status, c.status);
      EXPECT_EQ(sandbox.read(output), earlier);
      EXPECT_EQ(namesIn(sandbox.dir()), names);
    }
  }
}

}  // namespace varnel::e2e
