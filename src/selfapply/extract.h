// Detecting and extracting a patch carried at the end of an executable.
#pragma once

#include <string>

#include "platform/env.h"

namespace varnel {

/// When the file `imagePath` of `env` ends with a patch and a trailer pointing
/// at it, copies the patch to a new temporary file there and returns its
/// name; otherwise returns an empty string, leaving nothing behind. A file
/// that carries a patch but cannot give a whole copy of it fails the run: with
/// `failures::kPatchUnwritable` when the copy cannot be written, and with
/// `failures::kPatchUnreadable` when the file stops delivering.
std::string extractEmbeddedPatch(platform::Env& env, const std::string& imagePath);

}  // namespace varnel
