#include "platform/output_name_posix.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/system_cause.h"

namespace varnel::platform {
namespace {

/// As many links as the kernel follows in one name before it gives up.
constexpr int kMostLinks = 40;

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

}  // namespace

std::optional<std::string> followOutputLinks(const std::string& name) {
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
      noteSystemCause("open", EACCES,
                      "a symbolic link in a shared sticky directory that another user owns");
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
