// Replacement files on POSIX systems: a temporary file beside the final name,
// renamed over it when committed.
#pragma once

#include <memory>
#include <string>

#include "platform/env.h"

namespace varnel::platform {

/// What `Env::createReplacement` gives on POSIX systems.
std::unique_ptr<ReplacementFile> createPosixReplacement(const std::string& name);

/// The system calls by which a committed replacement takes its name, in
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
