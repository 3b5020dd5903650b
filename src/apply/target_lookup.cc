#include "apply/target_lookup.h"

#include <memory>
#include <optional>

#include "apply/stretches.h"
#include "apply/target_passes.h"
#include "platform/env.h"

namespace varnel {
namespace {

/// Whether `c` separates the parts of a path on this system.
bool isSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

/// Whether `name` is a relative name, on the system that made the patch as
/// well as on this one: no leading separator of either kind, no drive.
bool isRelative(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  return !(name.size() >= 2 && name[1] == ':');
}

/// Whether a file (not a folder) of the name `name` exists and can be read.
bool fileExists(platform::Env& env, const std::string& name) {
  return env.openForReading(name) != nullptr;
}

/// Whether the file `name` is one of the two versions of the file that
/// `patch` was made for, as the check before a run's first write tells it.
bool passesWholeFileCheck(platform::Env& env, const std::string& name, const OpenedPatch& patch,
                          bool reverse) {
  std::unique_ptr<platform::File> file = env.openForReading(name);
  if (!file || file->size() != patch.header.targetSize) return false;
  const std::optional<FileDigests> digests = patch.digestsFor(reverse);
  StretchLedger ledger;
  switch (checkTarget(*file, patch.records(reverse), ledger, digests ? &*digests : nullptr, nullptr,
                      &env)) {
    case TargetState::kUnpatched:
    case TargetState::kAlreadyPatched:
    case TargetState::kInterrupted:
      return true;
    case TargetState::kMismatch:
    case TargetState::kOtherFile:
    case TargetState::kContradictory:
    case TargetState::kPatchUnreadable:
      return false;
  }
  return false;
}

}  // namespace

std::string folderOf(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (isSeparator(path[i - 1])) return path.substr(0, i);
  }
  return {};
}

std::string targetNameFor(platform::Env& env, const OpenedPatch& patch, bool reverse,
                          const TargetLookup& lookup) {
  if (!lookup.dropped.empty()) return lookup.dropped;
  const std::string& stored = patch.header.targetName;
  if (lookup.imageFolder.empty() || !isRelative(stored)) return stored;
  const std::string beside = lookup.imageFolder + stored;
  // A name that leads to something from here, even to what cannot be
  // opened (a folder, a file without read permission), counts as found.
  const std::optional<platform::FileIdentity> here = env.identify(stored);
  if (!fileExists(env, beside)) return stored;
  if (!here) return beside;
  if (env.identify(beside) == here) return stored;
  // Started from a folder that happens to hold a file of that name (a
  // program started "as administrator" starts in the system folder): the
  // file the patch was made for decides.
  if (passesWholeFileCheck(env, stored, patch, reverse)) return stored;
  return passesWholeFileCheck(env, beside, patch, reverse) ? beside : stored;
}

}  // namespace varnel
