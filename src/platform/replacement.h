// Replacement files: a temporary file beside the final name, renamed (moved,
// on Windows) over it when committed. One implementation per system
// (replacement_posix.cc, replacement_win32.cc).
#pragma once

#include <memory>
#include <string>

#include "platform/env.h"

namespace varnel::platform {

/// What the system's `Env::createReplacement` gives.
std::unique_ptr<ReplacementFile> createSystemReplacement(const std::string& name);

/// On POSIX systems, the system calls by which a committed replacement takes its name, in
/// this order: the new file is flushed to stable storage, renamed over the
/// final name, and the directory is flushed. Tests put recording calls in
/// their place to see that order.
struct ReplacementSteps {
  int (*syncFile)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*syncDirectory)(int fd);
};

/// The calls in use; the system's own unless a test changed them.
ReplacementSteps& replacementSteps();

}  // namespace varnel::platform
