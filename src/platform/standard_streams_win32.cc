// Standard streams that a run started without, on Windows: files are opened
// as handles of their own, which never take the place of a missing standard
// handle, and the runtime's writes to a missing stream fail without effect.
// Nothing needs to be done.
#include "platform/env.h"

namespace varnel::platform {

void openMissingStandardStreams() {}

}  // namespace varnel::platform
