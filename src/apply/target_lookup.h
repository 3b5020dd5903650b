// Where a self-applying copy finds the file it patches: the receiver may
// start it from another folder than the one that holds the file, or drop the
// file onto it.
#pragma once

#include <string>

#include "apply/opened_patch.h"
#include "platform/env.h"

namespace varnel {

/// What a run knows, besides the patch's stored name, about where its target
/// may be. Both empty for the plain tool, which opens the stored name alone.
struct TargetLookup {
  /// A file named on the command line, as a file manager names a file
  /// dropped onto the program: taken instead of the stored name.
  std::string dropped;
  /// The folder of the running copy's own image, ending with a separator:
  /// tried for a relative stored name that names no file from the current
  /// directory.
  std::string imageFolder;
};

/// The folder part of `path`, up to and including its last separator;
/// empty when it has none.
std::string folderOf(const std::string& path);

/// The name under which to open, in `env`, the target of `patch`, run in
/// the direction `reverse`: the dropped file; else the stored name when it
/// leads to something from the current folder and no file of that name
/// lies in the image's folder (or when nothing else does); else the file in
/// the image's folder when nothing of the name is found from here. When
/// both are found (and are two files), the one that passes the check of the
/// whole file (one of the two versions the patch was made for) is taken;
/// when both pass, or neither, the current folder's.
std::string targetNameFor(platform::Env& env, const OpenedPatch& patch, bool reverse,
                          const TargetLookup& lookup);

}  // namespace varnel
