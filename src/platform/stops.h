// Stop requests (signals on POSIX, console control events on Windows): how
// the process is prepared for them, and how the system environment reports
// and acts on them. One implementation per system (stops_posix.cc,
// stops_win32.cc).
#pragma once

namespace varnel::platform {

/// Prepares the process for a run: a closed output pipe or a file-size limit
/// turns into a failed write instead of ending the process, stop requests
/// are handled as `Env::holdStops` describes, and standard output gets a
/// large buffer unless it is a terminal. Called once, by the entry point,
/// before anything is written.
void prepareProcess();

/// Starts or ends a stretch in which a stop request is only recorded. Ending
/// it with a request recorded ends the run for that request.
void holdStopRequests(bool hold);

/// Whether a stop request was recorded while stops were held.
bool stopRequestRecorded();

/// Flushes standard output, removes the registered temporary files and ends
/// the process as the recorded stop request ends one.
[[noreturn]] void endRunForStop();

}  // namespace varnel::platform
