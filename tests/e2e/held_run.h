// A run of the tool held still in its writing pass: its standard output is
// a pipe that nobody reads until the test says so, so the block lines fill
// the pipe and the next write waits. Meanwhile the test can stop the run,
// change its files or go away as a reader would.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "e2e/harness.h"

namespace varnel::e2e {

/// A target of 8 MiB of pseudo-random bytes and its patched form, with the
/// last byte of every 64 changed: 131072 blocks, whose lines fill any pipe
/// long before the writing pass ends.
struct HeldInputs {
  std::string original;
  std::string patched;
};

/// The inputs, made once.
const HeldInputs& heldInputs();

/// Writes the target t.bin in its original state and the patch p.pat that
/// the tool makes from it, and, when `executable` is given, a
/// self-applying executable of that name too. Fails the test when the tool
/// cannot make them.
void writeHeldPatch(const Sandbox& box, const std::string& executable = {});

/// Ways another program may change the patch p.pat in place (the same
/// file, not a new one under its name) while a run reads it.
enum class Rewrite {
  kCopyOfAnother,  ///< overwritten with other.pat, as `cp other.pat p.pat` does
  kFirstByte,      ///< its first byte changed
  kLastByte,       ///< its last byte changed
};

/// Every `Rewrite`, named for the trace of a row.
inline constexpr std::pair<Rewrite, const char*> kRewrites[] = {
    {Rewrite::kCopyOfAnother, "rewritten by a copy of another patch"},
    {Rewrite::kFirstByte, "its first byte changed"},
    {Rewrite::kLastByte, "its last byte changed"},
};

/// Writes other.pat: a patch for the same target name and size as p.pat,
/// whose blocks change other bytes. t.bin must hold the original.
void writeOtherPatch(const Sandbox& box);

/// Changes p.pat in place as `how` says.
void rewritePatch(const Sandbox& box, Rewrite how);

/// Whether t.bin holds exactly `expected` (compared without printing 8 MiB).
bool targetHolds(const Sandbox& box, const std::string& expected);

/// For every `Rewrite`: holds a run of `program` (the binary under test when
/// empty) that applies p.pat to t.bin, changes p.pat under it, and expects
/// status 5 with the target whole in its original state; then the patch,
/// written back, still applies. Needs t.bin original and p.pat as
/// `writeHeldPatch` leaves them.
void expectARewrittenPatchIsPutBack(const Sandbox& box, const std::filesystem::path& program = {});

/// A run whose standard output is a pipe that is read only when asked.
class HeldRun {
 public:
  /// Starts `program` (the binary under test when empty) with `arguments`
  /// in the sandbox, through the runner if there is one, with a file-size
  /// limit of `fileSizeLimit` bytes when it is not 0.
  HeldRun(const Sandbox& box, const std::vector<std::string>& arguments, rlim_t fileSizeLimit = 0,
          const std::filesystem::path& program = {});
  ~HeldRun();
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;

  /// Waits until the pipe is full (within `kSlack`, and taking no more), so
  /// that the run waits in a write of its output; false when it ended first or nothing happened for
  /// a long while.
  bool waitUntilHeld();

  /// Reads `count` bytes of output (fewer when the output ends first),
  /// keeping the pipe open.
  std::string read(size_t count);

  /// The bytes of output that wait in the pipe, unread.
  size_t queued() const;

  /// Whether the run has not ended yet.
  bool running();

  /// Sends `sig` to the run (under the runner, to the runner's process,
  /// which is the program's).
  void send(int sig) const;

  /// Reads `count` bytes of output, then stops reading for good.
  std::string readThenClose(size_t count);

  /// The process of the run (under the runner, the runner's, which is the
  /// program's).
  pid_t pid() const { return child_; }

  /// Reads the output to its end and waits for the run; the raw wait status.
  int finish();

  /// What the run wrote to its error stream.
  std::string err() const;

 private:
  /// How far below its capacity a pipe whose pages are all taken may be.
  static constexpr size_t kSlack = 4 * 4096;

  int fds_[2] = {-1, -1};
  size_t capacity_ = 0;
  pid_t child_ = -1;
  int status_ = 0;
  bool reaped_ = false;
  std::filesystem::path errFile_;
};

}  // namespace varnel::e2e
