// Each step line reaches a pipe when the tool prints it, not when the run
// ends: a reader of `varnel ... | tee log` sees what the run is doing while
// it does it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "e2e/harness.h"
#include "e2e/held_run.h"

namespace varnel::e2e {
namespace {

TEST(StepLineTest, AStepLineReachesAPipeBeforeTheStepsWorkEnds) {
  Sandbox box;
  // Two equal files of 3 GiB that take no room: the comparison reads every
  // byte of both, long enough for the reader to look while it runs.
  for (const char* name : {"a.bin", "b.bin"}) {
    box.write(name, "");
    std::filesystem::resize_file(box.path(name), uint64_t{3} << 30);
  }
  HeldRun run(box, {"--original", "a.bin", "--patched", "b.bin", "--patch", "p.pat"});
  const std::string steps = "Original file: a.bin\nPatched file: b.bin\nComparing files...";
  EXPECT_EQ(run.read(steps.size()), steps);
  EXPECT_TRUE(run.running()) << "the lines came only when the run ended";
  EXPECT_EQ(run.queued(), 0u) << "the end of the comparison came in the same write";
  const int status = run.finish();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(run.err(), "Error: Nothing to patch, both files are identical\n");
}

}  // namespace
}  // namespace varnel::e2e
