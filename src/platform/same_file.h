// Telling whether two names lead to one file, so that an output is never
// written over one of the files it is made from.
#pragma once

#include <string>
#include <vector>

#include "platform/env.h"

namespace varnel::platform {

/// Whether `output` leads to the same file as any of `inputs` in `env`,
/// links followed; when it does, the system cause names that input. A name
/// that leads to no file matches nothing; empty names in `inputs` are
/// skipped.
bool leadsToAnyOf(Env& env, const std::string& output, const std::vector<std::string>& inputs);

/// Whether `output` leads to the file that the standard output or error
/// stream of `env` writes to (`/dev/stdout`, or the file the output was
/// redirected to), where the progress lines would mix with what is written.
bool leadsToConsole(Env& env, const std::string& output);

}  // namespace varnel::platform
