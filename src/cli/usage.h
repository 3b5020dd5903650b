// The usage text.
#pragma once

#include "platform/env.h"

namespace varnel {

/// Prints the usage text on the standard output of `env`, through its
/// buffer; the run flushes it at its end.
void printUsage(platform::Env& env);

}  // namespace varnel
