// Stored lengths at the top of the 32-bit range, in sparse patch files large
// enough to hold them, so that every length fits in what the file holds. No
// size may wrap in a build whose size_t is 32 bits wide. A block is read a
// piece at a time and must be judged like any other; a name or a message
// must be held whole, which a 32-bit build cannot do, and a 64-bit build
// gets a memory limit so that it must refuse them the same way.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "support/patch_bytes.h"

namespace varnel::e2e {
namespace {
using varnel::testing::le32;
using varnel::testing::patchHeader;
using varnel::testing::patchRecord;

namespace fs = std::filesystem;

constexpr uint32_t kLongest = 0xFFFFFFFF;

const std::string kTarget = "0123456789ABCDEF";

/// Whether the binary under test counts in a 32-bit size_t: the Windows build
/// under its runner, or this very build.
bool sizesAre32Bit() {
  return underRunner() || sizeof(size_t) == 4;
}

/// Runs the binary under test; a 64-bit build gets an allocation limit far
/// below the gigabytes the patch asks for.
RunResult runWithinMemory(const Sandbox& box, const std::vector<std::string>& arguments) {
  if (sizesAre32Bit()) return box.run(arguments);
#ifdef VARNEL_SANITIZED
  // Only allocations through malloc can fail softly under the sanitizer; the
  // note it makes of each goes to a log file, not the error stream.
  return box.run(arguments, {{"ASAN_OPTIONS",
                              "allocator_may_return_null=1:max_allocation_size_mb=64"
                              ":log_path=" +
                                  box.path("sanitizer").string()}});
#else
  const fs::path prlimit = "/usr/bin/prlimit";
  std::vector<std::string> all = {"--as=67108864", "--", binaryPath().string()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return box.runProgram(prlimit, all);
#endif
}

TEST(SizesTest, TheLongestLengthsAreRefusedWithoutWrapping) {
  struct Case {
    const char* name;
    std::string head;  ///< the patch up to and including the long length
    uint64_t zeros;    ///< zero bytes that follow, up to the end of the file
    std::string out;   ///< what the run prints
    std::string err;   ///< its error line
    int status;
    bool viaNew = false;  ///< allocated through operator new, not malloc
  };
  const std::string header = patchHeader("t.bin", kTarget.size());
  const std::string longBlock = le32(0) + le32(kLongest);
  const uint64_t bothSides = 2 * uint64_t{kLongest};
  const std::string reading = "Reading patch file: p.pat\n";
  const std::string checked = reading + "Patch for file t.bin (16 bytes)\n";
  const std::string mismatch = "Error: Patch does not apply to this file (data mismatch)\n";
  const std::string noMemory = "Error: Not enough memory\n";
  const std::vector<Case> cases = {
      // The first block's byte made the arrays' end plus the length wrap to
      // 0 in 32 bits, when blocks were held whole: the array would shrink
      // and the read run over the heap. The long block (its patched side
      // ends in a byte that differs) reaches far past the target.
      {"a block of the longest length after a block at offset 0",
       header + patchRecord(0, "0", "1") + longBlock, bothSides, checked, mismatch, 10},
      {"a block of the longest length alone", header + longBlock, bothSides, checked, mismatch, 10},
      // The header ends in the zeros: a target size and a message length of 0.
      {"a target name of the longest length", "PATCH1" + le32(kLongest), uint64_t{kLongest} + 8,
       reading, noMemory, 11, true},
      {"a message of the longest length", header.substr(0, header.size() - 4) + le32(kLongest),
       kLongest, reading, noMemory, 11, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef VARNEL_SANITIZED
    // Its operator new ends the process instead of throwing.
    if (c.viaNew && !sizesAre32Bit()) continue;
#endif
    Sandbox box;
    box.write("t.bin", kTarget);
    box.write("p.pat", c.head);
    fs::resize_file(box.path("p.pat"), c.head.size() + c.zeros);  // sparse: costs no disk
    if (c.status == 10) {
      // The last byte of the patched side differs from the original side.
      std::fstream end(box.path("p.pat"), std::ios::in | std::ios::out | std::ios::binary);
      end.seekp(static_cast<std::streamoff>(c.head.size() + c.zeros - 1));
      end.put('x');
    }

    RunResult result = runWithinMemory(box, {"--patch", "p.pat"});
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(box.read("t.bin"), kTarget);
  }
}

}  // namespace
}  // namespace varnel::e2e
