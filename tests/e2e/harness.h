// End-to-end harness: runs the built varnel binary as a real process in a
// fresh directory and captures its standard output, error stream and exit
// status byte for byte.
//
// VARNEL_BINARY names the binary under test. VARNEL_RUNNER, when set, is a
// program put in front of it (for instance "wine" for the Windows build).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varnel::e2e {

/// What one run of a program produced.
struct RunResult {
  std::string out;
  std::string err;
  int status = 0;
};

/// The value of the environment variable `name`; empty when it is not set.
std::string environmentValue(const char* name);

/// The exit status of a process from its wait status: 128 plus the signal's
/// number for a process that a signal ended, as a shell reports it.
int statusOf(int waitStatus);

/// True when the binary under test is the Windows build run through a runner.
bool underRunner();

/// The binary under test.
std::filesystem::path binaryPath();

/// A fresh working directory with its own temporary directory, both removed
/// afterwards.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  /// The working directory of the runs.
  const std::filesystem::path& dir() const { return dir_; }
  /// The temporary directory the runs see (TMPDIR).
  const std::filesystem::path& tempDir() const { return temp_; }
  /// `name` inside the working directory.
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }

  void write(const std::string& name, const std::string& contents) const;
  /// The whole contents of any file.
  static std::string readPath(const std::filesystem::path& file);
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  /// Names of the files in the temporary directory.
  std::vector<std::string> tempFiles() const;

  /// Runs the binary under test with `arguments` in the working directory.
  RunResult run(const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& environment = {}) const;

  /// Starts the binary under test, without a runner, in the working
  /// directory, and returns its process id without waiting: standard input
  /// from /dev/null, standard output to the descriptor `out` (-1:
  /// /dev/null), the error stream into the file `errFile` (empty:
  /// /dev/null), TMPDIR the sandbox's own, no desktop session. `prepare`
  /// runs in the child just before the program starts. `program`, when
  /// given, is started instead of the binary under test (a self-applying
  /// executable it made). With `throughRunner`, the program runs through
  /// the runner, as `runProgram` runs it.
  pid_t start(const std::vector<std::string>& arguments, int out = -1,
              const std::filesystem::path& errFile = {}, const std::function<void()>& prepare = {},
              const std::filesystem::path& program = {}, bool throughRunner = false) const;

  /// Runs `program` (through the runner, if any) with `arguments`. Entries of
  /// `environment` are set; an entry with an empty value is removed.
  RunResult runProgram(const std::filesystem::path& program,
                       const std::vector<std::string>& arguments,
                       const std::map<std::string, std::string>& environment = {},
                       const std::filesystem::path& workingDir = {}) const;

 private:
  std::filesystem::path root_;
  std::filesystem::path dir_;
  std::filesystem::path temp_;
};

/// One table row: files before, a command line, and every byte expected after.
struct Row {
  std::string name;
  std::map<std::string, std::string> files;
  std::vector<std::string> arguments;
  std::string out;
  std::string err;
  int status = 0;
  /// Files that must hold exactly these bytes afterwards.
  std::map<std::string, std::string> filesAfter = {};
  /// Files that must not exist afterwards.
  std::vector<std::string> absentAfter = {};
  std::map<std::string, std::string> environment = {};
};

/// Runs `row` in a fresh sandbox and checks everything it expects.
void checkRow(const Row& row);

/// `text` with every name made of `prefix` and a match of the regular
/// expression `namePattern` replaced by "$TMP", for temporary file names.
std::string withTempNames(const std::string& text, const std::string& prefix,
                          const std::string& namePattern);

/// The bytes of `text` with every "\n"-separated line ended by a newline.
std::string lines(const std::vector<std::string>& text);

}  // namespace varnel::e2e
