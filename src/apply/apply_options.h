// The choices a run that applies or checks a patch is made with.
#pragma once

#include "apply/target_lookup.h"

namespace varnel {

/// How a patch is applied.
struct ApplyOptions {
  /// The patch is undone instead.
  bool reverse = false;
  /// A patch that carries the digests of its files is written only into
  /// the file it was made for; false writes it into any file whose blocks
  /// hold the original side (the check of the blocks alone).
  bool wholeFileCheck = true;
  /// Leaves out the line of each block written.
  bool quiet = false;
  /// Where a self-applying copy looks for its target besides the stored name.
  TargetLookup lookup;
};

}  // namespace varnel
