// Patch creation: comparing two files of equal size and writing the patch.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"

namespace varnel {

/// Where a new patch goes.
struct PatchDestination {
  /// A patch under `name`, replacing whatever file was there. Not explicit:
  /// a plain name is the usual destination.
  PatchDestination(std::string name) : name(std::move(name)) {}

  /// The name shown in the progress line and, without `file`, the file that
  /// takes the patch: written beside it and put in its place when complete,
  /// or written directly where that cannot be done.
  std::string name;

  /// An open, empty private file to write the patch into instead (the
  /// temporary patch of packaging). It is written directly and closed.
  platform::File* file = nullptr;

  /// Files besides the inputs that the patch must never be written over
  /// (the running executable).
  std::vector<std::string> protectedNames;
};

/// Compares `originalName` with `patchedName` and writes the patch, with the
/// contents of `messageName` (if given) as its message, to `destination`,
/// all of them files of `env`. Prints its progress on the console of `env`;
/// ends the run through `failWith` on any failure, with an earlier file
/// under the destination's name left as it was.
void createPatch(platform::Env& env, const std::string& originalName,
                 const std::string& patchedName, const PatchDestination& destination,
                 const std::string& messageName);

}  // namespace varnel
