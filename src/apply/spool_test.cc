#include "apply/spool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/env.h"
#include "support/test_env.h"

namespace varnel {
namespace {

using testing::CapturingEnv;
using testing::MemoryFile;

/// Serves spool files from memory, or none at all, with a limit on what
/// they take.
class SpoolEnv : public CapturingEnv {
 public:
  bool noFile = false;
  size_t writeLimit = SIZE_MAX;
  int files = 0;
  std::string contents;

  std::unique_ptr<platform::File> createSpoolFile() override {
    if (noFile) return nullptr;
    ++files;
    return std::make_unique<MemoryFile>(contents, writeLimit);
  }
};

/// One range overwritten in a file, as a writing pass does it.
struct Overwrite {
  uint64_t at;
  std::string with;
};

/// Keeps each range of `file` and overwrites it, as a writing pass does,
/// until the spool refuses one; the number of ranges overwritten.
size_t overwrite(Spool& spool, std::string& file, const std::vector<Overwrite>& writes) {
  size_t done = 0;
  for (const Overwrite& w : writes) {
    const auto* held = reinterpret_cast<const uint8_t*>(file.data() + w.at);
    if (!spool.keep(w.at, held, w.with.size())) break;
    file.replace(w.at, w.with.size(), w.with);
    ++done;
  }
  return done;
}

TEST(SpoolTest, PutsBackEveryRangeItKept) {
  const std::string before = "0123456789abcdefghijklmnopqrstuvwxyz";
  struct Case {
    const char* name;
    size_t memoryLimit;
    std::vector<Overwrite> writes;
    int files;  // spool files made
  };
  for (const Case& c : std::vector<Case>{
           {"in memory", Spool::kMemoryLimit, {{2, "AB"}, {20, "XYZ"}}, 0},
           {"spilled to its file", 20, {{2, "AB"}, {20, "XYZ"}, {30, "Q"}, {0, "R"}}, 1},
           {"a range larger than memory", 16, {{1, "A"}, {3, std::string(30, '#')}, {35, "B"}}, 1},
           {"overlapping, the last kept put back first",
            20,
            {{4, "ABCDEF"}, {6, "xy"}, {2, "--------"}, {5, "!"}},
            1},
           {"an empty range", Spool::kMemoryLimit, {{4, ""}, {4, "A"}}, 0},
           {"nothing kept", 20, {}, 0},
       }) {
    SCOPED_TRACE(c.name);
    SpoolEnv env;
    std::string contents = before;
    Spool spool(env, c.memoryLimit);
    ASSERT_EQ(overwrite(spool, contents, c.writes), c.writes.size());
    EXPECT_EQ(spool.empty(), c.writes.empty());
    MemoryFile file(contents);
    EXPECT_TRUE(spool.putBack(file));
    EXPECT_EQ(contents, before);
    EXPECT_EQ(env.files, c.files);
  }
}

TEST(SpoolTest, ARangeThatCannotBeKeptIsRefusedAndTheEarlierOnesStillComeBack) {
  const std::string before(64, '.');
  struct Case {
    const char* name;
    bool noFile;
    size_t writeLimit;
  };
  for (const Case& c : std::vector<Case>{
           {"no file can be made", true, SIZE_MAX},
           {"the file takes no more", false, 30},
       }) {
    SCOPED_TRACE(c.name);
    SpoolEnv env;
    env.noFile = c.noFile;
    env.writeLimit = c.writeLimit;
    std::string contents = before;
    Spool spool(env, 24);
    // Each range takes 12 bytes and 12 of bookkeeping: the third must go to
    // the file, the fourth finds it full.
    const std::vector<Overwrite> writes = {{0, std::string(12, 'a')},
                                           {12, std::string(12, 'b')},
                                           {24, std::string(12, 'c')},
                                           {36, std::string(12, 'd')}};
    const size_t done = overwrite(spool, contents, writes);
    EXPECT_LT(done, writes.size());
    MemoryFile file(contents);
    EXPECT_TRUE(spool.putBack(file));
    EXPECT_EQ(contents, before);
  }
}

TEST(SpoolTest, ReadsBackALargeSpoolInPieces) {
  // Many ranges spread over a file of a few MiB: the spool's file is read
  // back from its end in pieces, ranges that straddle two pieces included.
  SpoolEnv env;
  std::string before(size_t{3} << 20, '\0');
  for (size_t i = 0; i < before.size(); ++i) before[i] = static_cast<char>(i * 7 + i / 251);
  std::string contents = before;
  Spool spool(env, 4096);
  std::vector<Overwrite> writes;
  for (uint64_t at = 0; at + 5000 < contents.size(); at += 9973) {
    writes.push_back({at, std::string(1 + at % 4999, 'x')});
  }
  ASSERT_EQ(overwrite(spool, contents, writes), writes.size());
  ASSERT_NE(contents, before);
  MemoryFile file(contents);
  EXPECT_TRUE(spool.putBack(file));
  EXPECT_TRUE(contents == before);
}

}  // namespace
}  // namespace varnel
