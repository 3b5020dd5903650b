/*
 * Runs a helper program in a child process joined by two pipes: its output reports when the file
 * is held, and closing its input tells it to finish. The constructor returns without waiting, so
 * `waitUntilHeld` must succeed before a test relies on the hold.
 */
#include "e2e/file_holder.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "e2e/harness.h"

namespace varnel::e2e {

std::string windowsName(const std::filesystem::path& path) {
  std::string name = "Z:" + path.string();
  // "/tmp/a.bin" becomes "Z:\tmp\a.bin".
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

FileHolder::FileHolder(const std::filesystem::path& file, bool forWriting) {
  std::string holder = environmentValue("VARNEL_HOLD_FILE");
  std::string runner = environmentValue("VARNEL_RUNNER");
  int toChild[2];
  int fromChild[2];
  if (holder.empty() || runner.empty() || pipe(toChild) != 0) return;
  if (pipe(fromChild) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    return;
  }
  std::string name = windowsName(file);
  std::string write = "write";
  pid_ = fork();
  if (pid_ == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    // A write end left open here would keep the child's own input from ever ending.
    close(toChild[1]);
    close(fromChild[0]);
    char* argv[] = {runner.data(), holder.data(), name.data(), forWriting ? write.data() : nullptr,
                    nullptr};
    execvp(argv[0], argv);
    _exit(127);
  }
  close(toChild[0]);
  close(fromChild[1]);
  input_ = toChild[1];
  output_ = fromChild[0];
}

bool FileHolder::waitUntilHeld() {
  if (pid_ <= 0) return false;
  std::string seen;
  pollfd ready{output_, POLLIN, 0};
  // The word may arrive split, as "he" and "ld", so all output so far is searched.
  while (seen.find("held") == std::string::npos) {
    // Starting a Windows program can take a while on a busy machine.
    if (poll(&ready, 1, 60000) <= 0) return false;
    char buffer[64];
    ssize_t got = read(output_, buffer, sizeof buffer);
    if (got <= 0) return false;
    seen.append(buffer, static_cast<size_t>(got));
  }
  return true;
}

bool FileHolder::running() const {
  int status = 0;
  return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
}

void FileHolder::release() {
  // Closed before the wait below, which would otherwise block on a child still waiting for input.
  if (input_ >= 0) close(input_);
  if (output_ >= 0) close(output_);
  // Makes a second call, such as the destructor's, do nothing.
  input_ = output_ = -1;
  if (pid_ > 0) {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

}  // namespace varnel::e2e
