// Replacement files on POSIX systems: a temporary file beside the final name,
// renamed over it when committed.
#pragma once

#include <memory>
#include <string>

#include "platform/env.h"

namespace varnel::platform {

/// What `Env::createReplacement` gives on POSIX systems.
std::unique_ptr<ReplacementFile> createPosixReplacement(const std::string& name);

}  // namespace varnel::platform
