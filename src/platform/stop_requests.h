// Stop requests (signals on POSIX, console control events on Windows), as
// the system environment reports and acts on them. One implementation per
// system, beside `prepareProcess`, which installs the handling.
#pragma once

namespace varnel::platform {

/// Starts or ends a stretch in which a stop request is only recorded. Ending
/// it with a request recorded ends the run for that request.
void holdStopRequests(bool hold);

/// Whether a stop request was recorded while stops were held.
bool stopRequestRecorded();

/// Flushes standard output, removes the registered temporary files and ends
/// the process as the recorded stop request ends one.
[[noreturn]] void endRunForStop();

}  // namespace varnel::platform
