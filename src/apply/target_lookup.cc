#include "apply/target_lookup.h"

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

}  // namespace

std::string folderOf(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (isSeparator(path[i - 1])) return path.substr(0, i);
  }
  return {};
}

std::string targetNameFor(platform::Env& env, const std::string& stored,
                          const TargetLookup& lookup) {
  if (!lookup.dropped.empty()) return lookup.dropped;
  // A name that leads to something from here, even to what cannot be
  // opened (a folder, a file without read permission), is the one meant.
  if (lookup.imageFolder.empty() || !isRelative(stored) || env.identify(stored)) {
    return stored;
  }
  const std::string beside = lookup.imageFolder + stored;
  return fileExists(env, beside) ? beside : stored;
}

}  // namespace varnel
