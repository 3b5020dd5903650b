// The usage texts: the plain tool's and a self-applying copy's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace varnel {

/// Prints the usage text on the standard output of `env`, through its
/// buffer; the run flushes it at its end.
void printUsage(platform::Env& env);

/// Whether `argument` asks a self-applying copy for its text instead of a
/// run: "--help", "-h", "-?", "/?" or "--version".
bool asksForCopyHelp(std::string_view argument);

/// Prints the text of a self-applying copy whose file is `programName`:
/// what it patches (the stored name `targetName` of `targetSize` bytes) and
/// the options it reads, on the standard output of `env`.
void printCopyHelp(platform::Env& env, const std::string& programName,
                   const std::string& targetName, uint32_t targetSize);

/// The help of a self-applying copy named `programName` that carries a
/// patch set of `files` files in the versions labelled `versions`.
void printSetCopyHelp(platform::Env& env, const std::string& programName, size_t files,
                      const std::vector<std::string>& versions);

}  // namespace varnel
