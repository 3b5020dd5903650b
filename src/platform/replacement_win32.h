// Replacement files on Windows: a temporary file beside the final name, moved
// over it when committed.
#pragma once

#include <memory>
#include <string>

#include "platform/env.h"

namespace varnel::platform {

/// What `Env::createReplacement` gives on Windows.
std::unique_ptr<ReplacementFile> createWin32Replacement(const std::string& name);

}  // namespace varnel::platform
