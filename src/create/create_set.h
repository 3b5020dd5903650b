// Patch creation for two folders: one patch set (patch/patch_set.h) that
// holds a patch for every file that differs between them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "create/create_patch.h"
#include "platform/env.h"

namespace varnel {

/// Everything under a folder, by name relative to it ('/' between folders):
/// files, links and other entries; folders only through what they hold,
/// so an empty folder is not there at all. nullopt when a folder in it
/// cannot be listed.
std::optional<std::map<std::string, platform::FolderEntry>> listTree(platform::Env& env,
                                                                     const std::string& root);

/// Compares every file under each of `originalFolders` (the versions the
/// set takes to the patched folder) with the file of the same relative
/// name under `patchedFolder` and writes a set of the patches of those
/// that differ, with the contents of `messageName` (if given) as its
/// message, to `destination`. With several versions, every version gets
/// an entry for every file that any of them changes, and two versions that
/// are the same, or one that changes nothing, end the run as two identical
/// files do. Equal files and links that lead to the same
/// place on both sides are left out. A file on one side only, a differing
/// link or special file, or two files of different sizes end the run before
/// anything is written, with a line that names the file; no differing file
/// at all ends it as two identical files do. Prints a line per file stored
/// and a total on the console of `env`; ends the run through `failWith` on
/// any failure, with an earlier file under the destination's name left as
/// it was.
void createPatchSet(platform::Env& env, const std::vector<std::string>& originalFolders,
                    const std::string& patchedFolder, const PatchDestination& destination,
                    const std::string& messageName);

/// Makes one patch that takes each of the files `originalNames` (its
/// versions, labelled with their names as given) to `patchedName`: a set
/// of one entry per version, all naming the patched file's own name
/// without its folders, which is what a receiver's file of any version is
/// called. A version of another size ends the run as two files of
/// different sizes do; one that is the patched file, or two that are the
/// same, as two identical files do; each after a line that names it.
/// Prints the lines of `createPatchSet`; ends the run through `failWith` on
/// any failure, with an earlier file under the destination's name left as
/// it was.
void createFileVersions(platform::Env& env, const std::vector<std::string>& originalNames,
                        const std::string& patchedName, const PatchDestination& destination,
                        const std::string& messageName);

}  // namespace varnel
