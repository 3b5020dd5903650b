// Console control events on Windows. Ctrl-C, Ctrl-Break and the closing of
// the console, the session or the system either end the run at once, after
// removing its temporary files, or are recorded while the run holds them,
// so that a file being patched can be put back first. Either way the run
// ends with the status of a process stopped by Ctrl-C. The handler runs on
// a thread of its own.
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>

#include "platform/env.h"
#include "platform/file_win32.h"
#include "platform/stops.h"
#include "platform/temp_registry.h"

namespace varnel::platform {
namespace {

/// The room given to standard output when it is no console.
constexpr size_t kOutputBuffer = size_t{64} << 10;

/// How long a held event keeps the system from ending the process while the
/// main thread puts a file back. The system allows a closed console window
/// no more than a few seconds anyway.
constexpr DWORD kHeldStopWait = 20000;

/// The status of a process ended by Ctrl-C.
constexpr UINT kStopStatus = 0xC000013Au;

/// Guards `held` against an event that arrives while it changes: the
/// handler either records a stop the main thread will see, or finds the
/// run not held and ends it.
SRWLOCK lock = SRWLOCK_INIT;
bool held = false;
bool ending = false;
std::atomic<bool> recorded{false};

void deleteName(const char* name) {
  deleteNamedFile(name);
}

BOOL WINAPI onControlEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  AcquireSRWLockExclusive(&lock);
  const bool wasHeld = held;
  if (wasHeld) {
    recorded = true;
  } else {
    ending = true;
  }
  ReleaseSRWLockExclusive(&lock);
  if (wasHeld) {
    // The main thread ends the process itself once the file is whole again;
    // returning would let the system end it now for the closing events.
    Sleep(kHeldStopWait);
    return TRUE;
  }
  removeRegisteredTemporaries(deleteName);
  // Ended here with the stop's own status, as a held stop ends: handed back,
  // the event would end the process with whatever status the system's
  // default gives (0 under some of them). Terminated, not exited, for the
  // main thread may hold a lock of the C library that an exit would wait for.
  TerminateProcess(GetCurrentProcess(), kStopStatus);
  return TRUE;
}

/// Whether standard output is a console, whose mode can be read.
bool outputIsConsole() {
  int fd = _fileno(stdout);
  if (fd < 0 || _isatty(fd) == 0) return false;
  DWORD mode = 0;
  return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode) != 0;
}

}  // namespace

void prepareProcess() {
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
  if (!outputIsConsole()) std::setvbuf(stdout, nullptr, _IOFBF, kOutputBuffer);
  SetConsoleCtrlHandler(onControlEvent, TRUE);
}

void holdStopRequests(bool hold) {
  AcquireSRWLockExclusive(&lock);
  const bool stop = ending || (!hold && recorded);
  held = hold;
  ReleaseSRWLockExclusive(&lock);
  if (stop) endRunForStop();
}

bool stopRequestRecorded() {
  return recorded;
}

void endRunForStop() {
  AcquireSRWLockExclusive(&lock);
  held = true;
  ReleaseSRWLockExclusive(&lock);
  std::fflush(stdout);
  removeRegisteredTemporaries(deleteName);
  ExitProcess(kStopStatus);
}

}  // namespace varnel::platform
