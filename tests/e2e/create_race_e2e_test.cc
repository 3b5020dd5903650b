// A create whose inputs another program writes while it runs: it ends with
// "Could not open ... file" and no patch, or with a patch that agrees with
// its own digests, through the real binary on real files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "e2e/create_runs.h"
#include "e2e/harness.h"
#include "support/digest_bytes.h"
#include "support/patch_bytes.h"

namespace varnel::e2e {
namespace {

/// Inputs in which every byte differs, so that the patch is one block over
/// the whole file: its copy from the patched file comes when the scan ends,
/// long after the scan read the place that is written.
constexpr size_t kSize = size_t{8} << 20;
constexpr size_t kWrittenAt = size_t{1} << 20;
constexpr size_t kWritten = 4096;

/// Writes 4 KiB at kWrittenAt of the file `path` again and again, with bytes
/// that differ from both inputs' and from the last ones, until stopped.
class Writer {
 public:
  explicit Writer(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_WRONLY)) {
    EXPECT_GE(fd_, 0) << path;
    thread_ = std::thread([this] {
      std::vector<char> bytes(kWritten);
      for (unsigned round = 0; !stop_.load(); ++round) {
        std::fill(bytes.begin(), bytes.end(), static_cast<char>('c' + round % 24));
        if (::pwrite(fd_, bytes.data(), bytes.size(), kWrittenAt) < 0) return;
      }
    });
  }
  ~Writer() {
    stop_.store(true);
    thread_.join();
    ::close(fd_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

 private:
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

/// The rest of the line after `label` in what `--check` printed.
std::string digestLine(const RunResult& checked, const std::string& label) {
  const size_t at = checked.out.find(label);
  if (at == std::string::npos) return "";
  const size_t start = at + label.size();
  return checked.out.substr(start, checked.out.find('\n', start) + 1 - start);
}

/// What `xxh128sum` prints for the file a.bin in `box`: this system's own
/// program, also where the binary under test runs through a runner.
std::string xxh128sum(const Sandbox& box) {
  const std::string command = "cd '" + box.dir().string() + "' && /usr/bin/xxh128sum a.bin";
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (pipe == nullptr) return "";
  std::string out;
  char buffer[256];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
  EXPECT_EQ(::pclose(pipe), 0);
  return out;
}

/// Checks that `patch`, one block over the whole of a file named a.bin,
/// proves itself: its original side has the original digest, it applies to
/// that file and gives the patched digest, and the result goes back.
void expectProofConsistent(const std::string& patch) {
  const size_t sideAt = testing::patchHeader("a.bin", kSize).size() + testing::kDigestRecordBytes +
                        2 * sizeof(uint32_t);
  ASSERT_EQ(patch.size(), sideAt + 2 * kSize);
  ASSERT_EQ(patch.substr(sideAt - 8, 8), testing::le32(0) + testing::le32(kSize));
  const std::string original = patch.substr(sideAt, kSize);
  Sandbox box;
  box.write("p.pat", patch);
  box.write("a.bin", original);
  const RunResult checked = box.run({"--check", "p.pat"});
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  EXPECT_EQ(digestLine(checked, "Original file XXH3-128: "), xxh128sum(box));
  const RunResult applied = box.run({"--patch", "p.pat"});
  EXPECT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(digestLine(checked, "Patched file XXH3-128: "), xxh128sum(box));
  const RunResult reversed = box.run({"--patch", "p.pat", "--reverse"});
  EXPECT_EQ(reversed.status, 0) << reversed.err;
  EXPECT_TRUE(box.read("a.bin") == original);
}

TEST(CreateRaceTest, AnInputWrittenDuringTheCreateGivesNoPatchOrAProvenOne) {
  const std::string original(kSize, 'a');
  const std::string patched(kSize, 'b');
  struct Input {
    const char* name;
    const char* failure;
  };
  for (const Input input : {Input{"a.bin", "Could not open original file"},
                            Input{"b.bin", "Could not open patched file"}}) {
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE(std::string(input.name) + " written, run " + std::to_string(run));
      Sandbox box;
      box.write("a.bin", original);
      box.write("b.bin", patched);
      RunResult result;
      {
        Writer writer(box.path(input.name));
        result = box.run({"--original", "a.bin", "--patched", "b.bin", "--patch", "p.pat"});
      }
      if (result.status == 0) {
        EXPECT_EQ(result.out,
                  lines({"Original file: a.bin", "Patched file: b.bin", "Comparing files... DONE",
                         "Found " + std::to_string(kSize) + " bytes in 1 block.",
                         "Writing patch file: p.pat", "Completed!"}));
        expectProofConsistent(box.read("p.pat"));
        continue;
      }
      EXPECT_EQ(result.status, 4);
      EXPECT_EQ(result.out,
                lines({"Original file: a.bin", "Patched file: b.bin"}) + "Comparing files...");
      EXPECT_EQ(result.err, std::string("Error: ") + input.failure + "\n");
      // No patch, and nothing of one left beside the inputs.
      EXPECT_EQ(namesIn(box.dir()), (std::vector<std::string>{"a.bin", "b.bin"}));
      EXPECT_TRUE(box.tempFiles().empty());
    }
  }
}

}  // namespace
}  // namespace varnel::e2e
