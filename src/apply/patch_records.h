// The block records of an open patch, as the passes over a target read them.
#pragma once

#include <cstdint>

#include "patch/patch_format.h"
#include "platform/env.h"

namespace varnel {

/// The block records of an open patch file and the direction of the run.
struct PatchRecords {
  platform::File& file;
  uint64_t begin;                             ///< Where the first record starts.
  uint64_t end;                               ///< Where the last record ends: the end of the file.
  bool reverse;                               ///< The two sides of every block trade places.
  PatchLayout layout = PatchLayout::kNarrow;  ///< How the records are laid out.
};

}  // namespace varnel
