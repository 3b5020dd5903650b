// The temporary files of the run that a stop request must remove. Names are
// added and dropped in normal code; removal may run inside a signal handler
// or on the thread of a console control handler, so it takes no lock and
// allocates nothing.
#pragma once

#include <string>

namespace varnel::platform {

/// Remembers `name` as a temporary file to remove when the run is stopped.
/// When the table is full the name is not remembered.
void registerTemporary(const std::string& name);

/// Forgets `name`, so that a stop no longer removes it.
void unregisterTemporary(const std::string& name);

/// Hands every remembered name to `remove` and forgets it. Safe to call from
/// a signal handler, as long as `remove` is.
void removeRegisteredTemporaries(void (*remove)(const char* name));

}  // namespace varnel::platform
