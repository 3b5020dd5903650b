// The switchable current environment; the system's own is the default.
#include "platform/env.h"

namespace varnel::platform {
namespace {

Env* current = nullptr;

}  // namespace

int64_t File::readAt(uint64_t position, void* buffer, size_t count) {
  const uint64_t before = tell();
  if (!seek(position)) return -1;
  const int64_t got = read(buffer, count);
  return seek(before) ? got : -1;
}

bool File::writeAt(uint64_t position, const void* buffer, size_t count) {
  const uint64_t before = tell();
  return seek(position) && write(buffer, count) && seek(before);
}

ConsoleSituation Env::consoleSituation() {
  return {};
}

void Env::waitForEnter() {}

bool File::truncate() {
  return false;
}

Env& env() {
  return current != nullptr ? *current : systemEnv();
}

ScopedEnv::ScopedEnv(Env& replacement) : previous_(current) {
  current = &replacement;
}

ScopedEnv::~ScopedEnv() {
  current = previous_;
}

}  // namespace varnel::platform
