// Patch application: checking the target and writing the patched bytes.
#pragma once

#include <string>

namespace varnel {

/// How a patch is applied.
struct ApplyOptions {
  /// The patch is undone instead.
  bool reverse = false;
  /// A patch that carries the digests of its files is written only into
  /// the file it was made for; false writes it into any file whose blocks
  /// hold the original side (the check of the blocks alone).
  bool wholeFileCheck = true;
};

/// Applies the patch in `patchName` to the file it names, or undoes it when
/// `reverse`. Every check precedes the first write; ends the run through
/// `failWith` on any failure.
void applyPatch(const std::string& patchName, const ApplyOptions& options);

/// `applyPatch` with the whole-file check.
inline void applyPatch(const std::string& patchName, bool reverse) {
  applyPatch(patchName, ApplyOptions{reverse, true});
}

}  // namespace varnel
