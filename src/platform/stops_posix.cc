// Signals on POSIX systems. A closed output pipe and a file-size limit turn
// into failed writes; the four signals that ask a run to stop either end it
// at once, after removing its temporary files, or are recorded while the
// run holds them, so that a file being patched can be put back first.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/env.h"
#include "platform/stops.h"
#include "platform/temp_registry.h"

namespace varnel::platform {
namespace {

/// The signals that ask for a stop: Ctrl-C, termination, a closed terminal,
/// Ctrl-\.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

/// The room given to standard output when it is no terminal.
constexpr size_t kOutputBuffer = size_t{64} << 10;

volatile sig_atomic_t held = 0;
volatile sig_atomic_t recorded = 0;

void unlinkName(const char* name) {
  ::unlink(name);
}

/// Ends the process by `signal` with its default action. Only
/// async-signal-safe calls.
[[noreturn]] void dieBy(int signal) {
  removeRegisteredTemporaries(unlinkName);
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  // A signal whose default action does not end the process cannot come
  // here; should one, the status still tells a stop.
  _exit(128 + signal);
}

void onStopSignal(int signal) {
  if (held) {
    if (recorded == 0) recorded = signal;
    return;
  }
  dieBy(signal);
}

/// Flushes standard output without waiting for a reader that may never
/// come: a full pipe takes what fits and the rest is lost.
void flushWithoutWaiting() {
  const int fd = fileno(stdout);
  struct stat info;
  int flags = -1;
  if (fd >= 0 && fstat(fd, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) {
    flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
  std::fflush(stdout);
  if (flags >= 0) fcntl(fd, F_SETFL, flags);
}

}  // namespace

void prepareProcess() {
  static bool prepared = false;
  if (prepared) return;
  prepared = true;

  if (isatty(STDOUT_FILENO) != 1) {
    std::setvbuf(stdout, nullptr, _IOFBF, kOutputBuffer);
  }

  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);

  struct sigaction stop = {};
  stop.sa_handler = onStopSignal;
  sigemptyset(&stop.sa_mask);
  for (int signal : kStopSignals) sigaddset(&stop.sa_mask, signal);
  // No SA_RESTART: while stops are held, a write to a full output pipe that
  // nobody reads must give up when a stop arrives, or the run would never
  // reach the point where it looks for one. File reads and writes retry on
  // EINTR themselves; the lost console bytes belong to a run that is ending.
  stop.sa_flags = 0;
  for (int signal : kStopSignals) {
    struct sigaction inherited;
    if (sigaction(signal, nullptr, &inherited) != 0) continue;
    // A run started with the signal ignored (nohup, a background job of a
    // shell without job control) keeps ignoring it.
    if (inherited.sa_handler == SIG_IGN) continue;
    sigaction(signal, &stop, nullptr);
  }
}

void holdStopRequests(bool hold) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  held = hold ? 1 : 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (!hold && recorded != 0) endRunForStop();
}

bool stopRequestRecorded() {
  return recorded != 0;
}

void endRunForStop() {
  // No handler may act while this ends the run: it does the same.
  held = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const int signal = recorded != 0 ? static_cast<int>(recorded) : SIGTERM;
  flushWithoutWaiting();
  dieBy(signal);
}

}  // namespace varnel::platform
