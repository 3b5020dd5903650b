/*
 * Runs programs as child processes in throwaway directories and collects what they print. Both
 * `runProgram` and `start` build an argument list and hand it to `spawn`; the first waits and
 * reads the captured files back, while the second leaves the waiting to its caller. Changes to the
 * environment are made in the child after the fork, so the test process keeps its own. `checkRow`
 * takes one table row through a sandbox from its input files to the last check.
 */
#include "e2e/harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <stdexcept>

#include "support/test_env.h"

namespace varnel::e2e {
namespace fs = std::filesystem;
namespace {

/// Under Wine the server socket lives below TMPDIR, so every run must see the
/// runner's own TMPDIR (`runnerTempDir`) to share one server. The directory
/// the run was meant to use moves to VARNEL_E2E_TEMP, which the test prefix
/// names as TEMP and TMP (see tests/run-windows-e2e.sh).
void useRunnerTempDirectory(const std::string& runnerTempDir) {
  // By now TMPDIR holds what `spawn` set, or what the caller's own environment entries put over
  // it.
  const char* meant = std::getenv("TMPDIR");
  if (meant != nullptr) {
    setenv("VARNEL_E2E_TEMP", meant, 1);
  } else {
    unsetenv("VARNEL_E2E_TEMP");
  }
  if (runnerTempDir.empty()) {
    unsetenv("TMPDIR");
  } else {
    setenv("TMPDIR", runnerTempDir.c_str(), 1);
  }
}

/// Starts `argv` in `cwd`: standard input from /dev/null, standard output
/// to `out` (-1: /dev/null), the error stream into `errFile` (empty:
/// /dev/null), TMPDIR set to `temp`, no desktop session (so that a message
/// falls back to the console deterministically). `prepare` runs in the child
/// last. `search`: the program is looked up in PATH.
pid_t spawn(std::vector<std::string> argv, const fs::path& cwd, int out, const fs::path& errFile,
            const fs::path& temp, const std::function<void()>& prepare, bool search) {
  // The parent returns here with the child's id and has to reap it; everything below runs in the
  // child.
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child != 0) return child;
  int in = open("/dev/null", O_RDONLY);
  if (out < 0) out = open("/dev/null", O_WRONLY);
  // Opened before the change of directory, so a relative `errFile` is resolved against the test's
  // own directory, not `cwd`.
  int err = errFile.empty() ? open("/dev/null", O_WRONLY)
                            : open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(127);
  // The copies made by dup2 do not carry the close-on-exec flag, so 0, 1 and 2 survive the exec
  // even where the descriptor passed in does not.
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  // Set before `prepare` runs, so that `prepare` can still replace or move it.
  setenv("TMPDIR", temp.c_str(), 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  if (prepare) prepare();
  // exec wants a null-terminated array of mutable pointers. They point into this function's own
  // copy of `argv`, which must not change from here on.
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  if (search) {
    execvp(raw[0], raw.data());
  } else {
    execv(raw[0], raw.data());
  }
  // Reached only when exec failed. _exit skips the exit handlers and the buffered output that the
  // child inherited from the test process, which would otherwise run or appear twice.
  _exit(127);
}

}  // namespace

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// An exit with 5 gives 5; an end by SIGKILL (9) gives 128 + 9 = 137.
int statusOf(int waitStatus) {
  return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

bool underRunner() {
  return !environmentValue("VARNEL_RUNNER").empty();
}

fs::path binaryPath() {
  std::string binary = environmentValue("VARNEL_BINARY");
  if (binary.empty()) throw std::runtime_error("VARNEL_BINARY is not set");
  // Made absolute because the child changes its directory before exec, where a relative path would
  // no longer lead to the binary.
  return fs::absolute(binary);
}

Sandbox::Sandbox() {
  std::string pattern = (fs::temp_directory_path() / "varnel-e2e-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  // The two directories are siblings under `root_`, which also takes the captured output, so
  // captures show up neither among the test's files nor in `tempFiles`.
  dir_ = root_ / "work";
  temp_ = root_ / "tmp";
  fs::create_directory(dir_);
  fs::create_directory(temp_);
}

Sandbox::~Sandbox() {
  std::error_code ignored;
  // Tests may leave read-only files or directories behind.
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
  // A directory is visited before the iterator descends into it, so the permissions added in the
  // body come in time for its entries to be listed.
  for (auto it = fs::recursive_directory_iterator(root_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Changing permissions follows symbolic links and could reach a file outside the sandbox, so
    // links are left out.
    if (!it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(root_, ignored);
}

void Sandbox::write(const std::string& name, const std::string& contents) const {
  testing::writeFile(path(name).string(), contents);
}

std::string Sandbox::read(const std::string& name) const {
  return testing::readFile(path(name).string());
}

std::string Sandbox::readPath(const fs::path& file) {
  return testing::readFile(file.string());
}

// Looks at the name itself without following a link, so a dangling symbolic link counts as
// existing.
bool Sandbox::exists(const std::string& name) const {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path(name), ignored));
}

std::vector<std::string> Sandbox::tempFiles() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(temp_)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

RunResult Sandbox::run(const std::vector<std::string>& arguments,
                       const std::map<std::string, std::string>& environment) const {
  return runProgram(binaryPath(), arguments, environment);
}

RunResult Sandbox::runProgram(const fs::path& program, const std::vector<std::string>& arguments,
                              const std::map<std::string, std::string>& environment,
                              const fs::path& workingDir) const {
  // With a runner the command line becomes runner, program, arguments; without one the program
  // comes first.
  std::vector<std::string> argv;
  std::string runner = environmentValue("VARNEL_RUNNER");
  if (!runner.empty()) argv.push_back(runner);
  argv.push_back(program.string());
  argv.insert(argv.end(), arguments.begin(), arguments.end());

  // Output goes to files, not pipes, so a run that prints a lot cannot block while this process
  // only waits. Each run truncates what the one before it left.
  const fs::path outFile = root_ / "stdout";
  const fs::path errFile = root_ / "stderr";
  const fs::path cwd = workingDir.empty() ? dir_ : workingDir;

  // Taken in the parent, since `spawn` overwrites TMPDIR in the child before the lambda runs.
  const std::string runnerTempDir = environmentValue("TMPDIR");
  const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) throw std::runtime_error("cannot create " + outFile.string());
  // PATH is searched for a runner, which may be a bare name such as "wine", and for a program
  // given without a directory.
  const pid_t child = spawn(
      argv, cwd, out, errFile, temp_,
      [&] {
        for (const auto& [name, value] : environment) {
          if (value.empty()) {
            unsetenv(name.c_str());
          } else {
            setenv(name.c_str(), value.c_str(), 1);
          }
        }
        // Comes after the loop, so a TMPDIR among the entries is what gets moved to
        // VARNEL_E2E_TEMP.
        if (!runner.empty()) useRunnerTempDirectory(runnerTempDir);
      },
      !runner.empty() || !program.has_parent_path());
  close(out);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  RunResult result;
  result.out = readPath(outFile);
  result.err = readPath(errFile);
  result.status = statusOf(status);
  return result;
}

pid_t Sandbox::start(const std::vector<std::string>& arguments, int out, const fs::path& errFile,
                     const std::function<void()>& prepare, const fs::path& program,
                     bool throughRunner) const {
  // An empty runner switches off all three things it affects: the extra first argument, the TMPDIR
  // exchange and the PATH search.
  const std::string runner = throughRunner ? environmentValue("VARNEL_RUNNER") : std::string();
  std::vector<std::string> argv;
  if (!runner.empty()) argv.push_back(runner);
  argv.push_back(program.empty() ? binaryPath().string() : program.string());
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const std::string runnerTempDir = environmentValue("TMPDIR");
  // `out` stays open in this process; closing it is up to the caller, as is waiting for the
  // returned process.
  return spawn(
      argv, dir_, out, errFile, temp_,
      [&] {
        if (prepare) prepare();
        if (!runner.empty()) useRunnerTempDirectory(runnerTempDir);
      },
      !runner.empty());
}

void checkRow(const Row& row) {
  // Names the row in every failure below, as many rows share these lines.
  SCOPED_TRACE(row.name);
  Sandbox sandbox;
  for (const auto& [name, contents] : row.files) sandbox.write(name, contents);
  RunResult result = sandbox.run(row.arguments, row.environment);
  EXPECT_EQ(result.out, row.out);
  EXPECT_EQ(result.err, row.err);
  EXPECT_EQ(result.status, row.status);
  for (const auto& [name, contents] : row.filesAfter) {
    EXPECT_TRUE(sandbox.exists(name)) << name;
    EXPECT_EQ(sandbox.read(name), contents) << name;
  }
  for (const std::string& name : row.absentAfter) EXPECT_FALSE(sandbox.exists(name)) << name;
}

std::string withTempNames(const std::string& text, const std::string& prefix,
                          const std::string& namePattern) {
  // Escapes the characters special to regular expressions, so that `prefix` matches literally:
  // "/tmp/a.b" becomes "/tmp/a\.b". `namePattern` is used as an expression and stays unescaped.
  std::string escaped = std::regex_replace(prefix, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
  // "$$" stands for one dollar sign in a replacement, so the text receives "$TMP".
  return std::regex_replace(text, std::regex(escaped + namePattern), "$$TMP");
}

// The last line gets its newline too: {"a", "b"} gives "a\nb\n", and an empty list gives an empty
// string.
std::string lines(const std::vector<std::string>& text) {
  std::string joined;
  for (const std::string& line : text) joined += line + "\n";
  return joined;
}

}  // namespace varnel::e2e
