#include "platform/output_name_posix.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "platform/system_cause.h"

namespace varnel::platform {
namespace {

/// As many links as the kernel follows in one name before it gives up.
constexpr int kMostLinks = 40;

/// Why a link is not followed.
constexpr const char* kPlantedLink =
    "a symbolic link in a shared sticky directory that another user owns";

/// The directory part of `name`, ending with '/'; empty for a bare name.
std::string directoryOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

/// Whether the kernel's rule lets the link `link`, as lstat described it,
/// be followed: anywhere but in a sticky directory writable by everyone,
/// and there only when this user or the directory's owner owns the link.
bool mayFollow(const std::string& name, const struct stat& link) {
  const std::string directory = directoryOf(name);
  struct stat parent;
  if (stat(directory.empty() ? "." : directory.c_str(), &parent) != 0) {
    noteFailedCall("stat");
    return false;
  }
  const bool shared = (parent.st_mode & S_ISVTX) != 0 && (parent.st_mode & S_IWOTH) != 0;
  return !shared || link.st_uid == geteuid() || link.st_uid == parent.st_uid;
}

/// The text of the link `name`, or nullopt with the cause noted.
std::optional<std::string> linkText(const std::string& name) {
  std::string text(PATH_MAX, '\0');
  const ssize_t length = readlink(name.c_str(), text.data(), text.size());
  if (length < 0 || static_cast<size_t>(length) >= text.size()) {
    noteFailedCall("readlink");
    return std::nullopt;
  }
  text.resize(static_cast<size_t>(length));
  return text;
}

/// Whether every symbolic link that opening `name` would pass through, the
/// directories on the way included, may be followed by the kernel's rule;
/// the cause is noted when one may not. The name is walked part by part as
/// the kernel walks it; a part that does not exist ends the walk, since
/// nothing beyond it can be followed.
bool mayFollowEveryLink(const std::string& name) {
  std::deque<std::string> rest;
  auto push = [&rest](const std::string& path) {
    std::vector<std::string> parts;
    for (size_t start = 0; start <= path.size();) {
      size_t slash = path.find('/', start);
      if (slash == std::string::npos) slash = path.size();
      if (slash > start) parts.push_back(path.substr(start, slash - start));
      start = slash + 1;
    }
    rest.insert(rest.begin(), parts.begin(), parts.end());
  };
  // What has been walked so far, free of links (a part that was one is
  // replaced by what it leads to), ending with '/'; empty for the current
  // directory.
  std::string walked = name.starts_with('/') ? "/" : "";
  push(name);
  for (int followed = 0; !rest.empty();) {
    const std::string part = rest.front();
    rest.pop_front();
    if (part == ".") continue;
    const std::string path = walked + part;
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return true;
    if (!S_ISLNK(info.st_mode)) {
      walked = path + "/";
      continue;
    }
    if (++followed > kMostLinks) {
      noteSystemCause("open", ELOOP);
      return false;
    }
    if (!mayFollow(path, info)) {
      // The kernel refuses such a link with EACCES where the rule is on.
      noteSystemCause("open", EACCES, kPlantedLink);
      return false;
    }
    const std::optional<std::string> text = linkText(path);
    if (!text) return false;
    if (text->starts_with('/')) walked = std::string(1, '/');
    push(*text);
  }
  return true;
}

}  // namespace

std::optional<std::string> followOutputLinks(const std::string& name) {
  if (!mayFollowEveryLink(name)) return std::nullopt;
  std::string current = name;
  for (int followed = 0;; ++followed) {
    struct stat link;
    if (lstat(current.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return current;
    if (followed == kMostLinks) {
      noteSystemCause("open", ELOOP);
      return std::nullopt;
    }
    if (!mayFollow(current, link)) {
      // The kernel refuses such a link with EACCES where the rule is on.
      noteSystemCause("open", EACCES, kPlantedLink);
      return std::nullopt;
    }
    const std::optional<std::string> text = linkText(current);
    if (!text) return std::nullopt;
    // A relative link leads on from the directory that holds it.
    if (text->starts_with('/')) {
      current = *text;
    } else {
      current.erase(current.rfind('/') == std::string::npos ? 0 : current.rfind('/') + 1);
      current.append(*text);
    }
  }
}

bool isWritableOutputKind(const struct stat& info, const char* call) {
  const char* kind = nullptr;
  if (S_ISFIFO(info.st_mode)) {
    kind = "the output is a FIFO, not a regular file";
  } else if (S_ISSOCK(info.st_mode)) {
    kind = "the output is a socket, not a regular file";
  } else if (S_ISBLK(info.st_mode) || S_ISCHR(info.st_mode)) {
    struct stat null;
    if (S_ISCHR(info.st_mode) && stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
        null.st_rdev == info.st_rdev) {
      return true;
    }
    kind = "the output is a device, not a regular file";
  } else {
    return true;
  }
  noteSystemCause(call, EINVAL, kind);
  return false;
}

}  // namespace varnel::platform
