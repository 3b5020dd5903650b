// Writes store_modes.js for the worker: STORE_MODE, the file store's name
// for each way the module opens a file (platform/store_mode.h), with the
// number the module passes. Built and run on the build machine by
// web/build.sh, so that the store and the module use one list.
#include <cstdio>

#include "platform/store_mode.h"

int main() {
  std::puts(
      "// Written by web/build.sh from the module's list of open modes "
      "(src/platform/store_mode.h).");
  std::puts("'use strict';");
  std::puts("/// How the module opens a file of the store, by name.");
  std::puts("const STORE_MODE = Object.freeze({");
  for (const varnel::platform::StoreModeName& entry : varnel::platform::kStoreModeNames) {
    std::printf("  %s: %d,\n", entry.name, static_cast<int>(entry.mode));
  }
  std::puts("});");
  return 0;
}
