/*
 * Stops a run in the middle of its output by letting the pipe behind its standard output fill up,
 * so that tests can interfere at a known stage. The patch helpers prepare the files, the `HeldRun`
 * constructor starts the child, `waitUntilHeld` polls the pipe, and `finish` drains it and
 * collects the status. A child can be reaped only once, so the methods that may do it share
 * `reaped_` and `status_`.
 */
#include "e2e/held_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace varnel::e2e {

namespace {

constexpr uint32_t kHeldSize = 8 << 20;
constexpr uint32_t kSpacing = 64;

}  // namespace

const HeldInputs& heldInputs() {
  // A function-local static is built on the first call and shared by reference, so the two 8 MiB
  // strings are not made again for each test.
  static const HeldInputs made = [] {
    HeldInputs in;
    in.original.resize(kHeldSize);
    uint64_t state = 0x9E3779B97F4A7C15u;
    for (char& byte : in.original) {
      // The arithmetic wraps modulo 2^64 and the seed is fixed, so each process gets the same
      // bytes. The top byte is used because the low bits of such a generator repeat after short
      // periods.
      state = state * 6364136223846793005u + 1442695040888963407u;
      byte = static_cast<char>(state >> 56);
    }
    in.patched = in.original;
    // Changes offsets 63, 127 and so on up to 8388607, the file's last byte. XOR with a nonzero
    // value always yields a different byte.
    for (uint32_t at = kSpacing - 1; at < kHeldSize; at += kSpacing) in.patched[at] ^= 0x5A;
    return in;
  }();
  return made;
}

void writeHeldPatch(const Sandbox& box, const std::string& executable) {
  box.write("t.bin", heldInputs().original);
  box.write("new.bin", heldInputs().patched);
  RunResult made = box.run({"--original", "t.bin", "--patched", "new.bin", "--patch", "p.pat"});
  // A failed ASSERT returns from this helper only; the calling test goes on unless it checks for
  // the failure.
  ASSERT_EQ(made.status, 0) << made.err;
  if (!executable.empty()) {
    made = box.run(
        {"--original", "t.bin", "--patched", "new.bin", "--patch", executable, "--executable"});
    ASSERT_EQ(made.status, 0) << made.err;
  }
  box.write("new.bin", "");
}

void writeOtherPatch(const Sandbox& box) {
  std::string other = heldInputs().original;
  // Starts at 32 and steps by 64, so no offset coincides with those changed for p.pat (63, 127,
  // ...), while the number of changes is the same.
  for (uint32_t at = kSpacing / 2; at < kHeldSize; at += kSpacing) other[at] ^= 0x33;
  box.write("other.bin", other);
  RunResult made =
      box.run({"--original", "t.bin", "--patched", "other.bin", "--patch", "other.pat"});
  ASSERT_EQ(made.status, 0) << made.err;
  box.write("other.bin", "");
}

void rewritePatch(const Sandbox& box, Rewrite how) {
  // Opened without truncation first, so that the file stays the one the run
  // has open, whatever the library would otherwise do.
  const std::filesystem::path patch = box.path("p.pat");
  std::fstream file(patch, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(file.is_open());
  if (how == Rewrite::kCopyOfAnother) {
    const std::string other = box.read("other.pat");
    file.write(other.data(), static_cast<std::streamsize>(other.size()));
    file.close();
    // Cuts off what remains of a longer old patch. The stream is closed first, so its buffered
    // bytes are in the file before the size is set.
    std::filesystem::resize_file(patch, other.size());
    return;
  }
  const auto at = static_cast<std::streamoff>(
      how == Rewrite::kFirstByte ? 0 : std::filesystem::file_size(patch) - 1);
  file.seekg(at);
  const char old = static_cast<char>(file.get());
  // A file stream needs a seek between reading and writing; this one also returns to the byte just
  // read.
  file.seekp(at);
  // Flipping the lowest bit guarantees a change, whatever the byte was: 0x50 becomes 0x51.
  file.put(static_cast<char>(old ^ 1));
}

void expectARewrittenPatchIsPutBack(const Sandbox& box, const std::filesystem::path& program) {
  writeOtherPatch(box);
  const std::string patch = box.read("p.pat");
  for (const auto& [how, name] : kRewrites) {
    SCOPED_TRACE(name);
    // Each round starts from the good patch and the original target, because the round before
    // ended with the target patched.
    box.write("p.pat", patch);
    box.write("t.bin", heldInputs().original);
    int status = 0;
    std::string err;
    {
      // The inner scope ends the run before the files are examined. If the ASSERT returns early,
      // the destructor kills the child.
      HeldRun run(box, {"--patch", "p.pat"}, 0, program);
      ASSERT_TRUE(run.waitUntilHeld());
      rewritePatch(box, how);
      // Draining the pipe releases the blocked write, so the run goes on and meets the changed
      // patch.
      status = run.finish();
      err = run.err();
    }
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 5);
    EXPECT_EQ(err, "Error: Could not write to file to patch\n");
    EXPECT_TRUE(targetHolds(box, heldInputs().original));
    box.write("p.pat", patch);
    RunResult again = box.run({"--patch", "p.pat"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(targetHolds(box, heldInputs().patched));
  }
}

bool targetHolds(const Sandbox& box, const std::string& expected) {
  return box.read("t.bin") == expected;
}

HeldRun::HeldRun(const Sandbox& box, const std::vector<std::string>& arguments,
                 rlim_t fileSizeLimit, const std::filesystem::path& program)
    : errFile_(box.dir().parent_path() / "held-stderr") {
  // Close-on-exec leaves the program with only its standard output. If it inherited the read end
  // as well, closing ours would not leave the pipe without a reader.
  if (pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  capacity_ = static_cast<size_t>(fcntl(fds_[0], F_GETPIPE_SZ));
  // Our copy of the write end is closed right after the start; while it was open, reading would
  // never meet the end of the output and `finish` would hang.
  child_ = box.start(
      arguments, fds_[1], errFile_,
      [fileSizeLimit] {
        if (fileSizeLimit != 0) {
          struct rlimit limit = {fileSizeLimit, fileSizeLimit};
          setrlimit(RLIMIT_FSIZE, &limit);
        }
        // The test runner may have ignored these; the tool must see them as
        // a shell would give them.
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) signal(sig, SIG_DFL);
      },
      program, underRunner());
  ::close(fds_[1]);
  fds_[1] = -1;
}

HeldRun::~HeldRun() {
  if (fds_[0] >= 0) ::close(fds_[0]);
  // The `reaped_` test matters because the system may give a collected process id to another
  // process.
  if (child_ > 0 && !reaped_) {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
}

bool HeldRun::waitUntilHeld() {
  // The tool pushes out each piece of its output as it prints it, and a
  // pipe keeps the pieces in pages, so a full pipe may hold a few pages'
  // worth less than its capacity. Full is: within those pages of the
  // capacity, and no byte more for a tenth of a second.
  const size_t nearlyFull = capacity_ > kSlack ? capacity_ - kSlack : 0;
  size_t last = 0;
  int still = 0;
  // A minute at most: a program under the runner starts slowly.
  for (int tries = 0; tries < 12000; ++tries) {
    int queued = 0;
    ioctl(fds_[0], FIONREAD, &queued);
    const size_t now = static_cast<size_t>(queued);
    if (now >= capacity_) return true;
    // With a capacity of 65536 the threshold is 65536 - 16384 = 49152; from there, 20 equal
    // readings in a row, 5 ms apart, count as held.
    still = now == last ? still + 1 : 0;
    last = now;
    if (now >= nearlyFull && still >= 20) return true;
    // The run ended before it filled the pipe. Its status is kept here for `finish`, as a second
    // wait would not find the child.
    if (waitpid(child_, &status_, WNOHANG) == child_) {
      reaped_ = true;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::string HeldRun::read(size_t count) {
  std::string out(count, '\0');
  size_t got = 0;
  while (got < count) {
    // A pipe hands over what it has, often less than asked, hence the loop. It blocks while the
    // run is alive but silent, and the bytes taken make room for a held run to continue.
    ssize_t n = ::read(fds_[0], out.data() + got, count - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

size_t HeldRun::queued() const {
  int queued = 0;
  ioctl(fds_[0], FIONREAD, &queued);
  return static_cast<size_t>(queued);
}

bool HeldRun::running() {
  if (reaped_) return false;
  // With WNOHANG the call returns 0 while the child is alive; once it has ended, the same call
  // collects it.
  if (waitpid(child_, &status_, WNOHANG) != child_) return true;
  reaped_ = true;
  return false;
}

void HeldRun::send(int sig) const {
  kill(child_, sig);
}

std::string HeldRun::readThenClose(size_t count) {
  std::string out = read(count);
  ::close(fds_[0]);
  // Marks the end as closed, so `finish` skips draining and the destructor does not close the
  // descriptor again. A later write by the run finds no reader.
  fds_[0] = -1;
  return out;
}

int HeldRun::finish() {
  // Draining has to come before waiting: a held run is blocked in a write, and waiting for it
  // first would never end.
  if (fds_[0] >= 0) {
    char chunk[65536];
    while (::read(fds_[0], chunk, sizeof chunk) > 0) {
    }
  }
  if (!reaped_) {
    while (waitpid(child_, &status_, 0) < 0) {
    }
    reaped_ = true;
  }
  return status_;
}

std::string HeldRun::err() const {
  // Complete only after the run has ended, for example after `finish`.
  return Sandbox::readPath(errFile_);
}

}  // namespace varnel::e2e
