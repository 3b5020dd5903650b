// Showing a patch's message to the person applying it.
#pragma once

#include <string>

#include "platform/env.h"

namespace varnel {

/// Writes `message` to PATCH.TXT in the temporary directory of `env` and
/// opens it in the desktop's viewer; prints it on standard output when that
/// fails.
void showMessage(platform::Env& env, const std::string& message);

}  // namespace varnel
