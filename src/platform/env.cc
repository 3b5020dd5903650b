// The switchable current environment; the system's own is the default.
#include "platform/env.h"

namespace varnel::platform {
namespace {

Env* current = nullptr;

}  // namespace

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
