// A replacement is written under ".varnel-XXXXXX" in the directory of the
// file it replaces, which it takes the owner, group and extended attributes
// of when it is made; then synced, given that file's mode and renamed over
// it, and the directory is synced, so that whatever ends the run the name
// holds either the earlier file or the whole new one.
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/replacement.h"
#if defined(__linux__)
#include <sys/xattr.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/blocked_stops_posix.h"
#include "platform/file_posix.h"
#include "platform/output_name_posix.h"
#include "platform/permissions_posix.h"
#include "platform/system_cause.h"
#include "platform/temp_registry.h"

namespace varnel::platform {
namespace {

/// The name the new file must take: `name` itself, or the file a symbolic
/// link there leads to, so that the link goes on leading to the new
/// content. Empty when a link leads nowhere or may not be followed.
std::string finalName(const std::string& name) {
  const std::optional<std::string> target = followOutputLinks(name);
  if (!target) return {};
  struct stat info;
  if (*target != name && lstat(target->c_str(), &info) != 0) return {};
  return *target;
}

/// The directory part of `name`, ending with '/'; empty for a bare name.
std::string directoryPart(const std::string& name) {
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

/// Makes the rename of an entry of `directory` survive a crash. Not every
/// file system can sync a directory; the rename has happened regardless.
void syncDirectory(const std::string& directory) {
  const std::string path = directory.empty() ? std::string(".") : directory;
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  while (replacementSteps().syncDirectory(fd) != 0 && errno == EINTR) {
  }
  ::close(fd);
}

/// Forces the data of `fd` and what is needed to read it back to stable
/// storage.
bool syncFile(int fd) {
  while (replacementSteps().syncFile(fd) != 0) {
    if (errno != EINTR) {
      noteFailedCall("fsync");
      return false;
    }
  }
  return true;
}

int systemSyncFile(int fd) {
#if defined(__APPLE__)
  return fsync(fd);
#else
  return fdatasync(fd);
#endif
}

#if defined(__linux__)
/// The names of the extended attributes of `path` (or, when `path` is null,
/// of the file `fd`), each followed by a zero byte; nullopt on failure. A
/// file system without extended attributes has none.
std::optional<std::string> attributeNames(const char* path, int fd) {
  std::string names;
  for (;;) {
    ssize_t size = path != nullptr ? listxattr(path, nullptr, 0) : flistxattr(fd, nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return std::string();
      return std::nullopt;
    }
    names.resize(static_cast<size_t>(size));
    size = path != nullptr ? listxattr(path, names.data(), names.size())
                           : flistxattr(fd, names.data(), names.size());
    if (size >= 0) {
      names.resize(static_cast<size_t>(size));
      return names;
    }
    if (errno != ERANGE) return std::nullopt;
  }
}

/// The value of the extended attribute `name` of `path` or, when `path` is
/// null, of the file `fd`; nullopt on failure.
std::optional<std::string> attributeValue(const char* path, int fd, const char* name) {
  std::string value;
  for (;;) {
    ssize_t size =
        path != nullptr ? getxattr(path, name, nullptr, 0) : fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return std::nullopt;
    value.resize(static_cast<size_t>(size));
    size = path != nullptr ? getxattr(path, name, value.data(), value.size())
                           : fgetxattr(fd, name, value.data(), value.size());
    if (size >= 0) {
      value.resize(static_cast<size_t>(size));
      return value;
    }
    if (errno != ERANGE) return std::nullopt;
  }
}

/// Each name of a list from `attributeNames`, in turn.
template <typename Visit>
bool eachName(const std::string& names, Visit visit) {
  for (size_t start = 0; start < names.size();) {
    const size_t end = names.find('\0', start);
    const std::string name = names.substr(start, end - start);
    if (!visit(name)) return false;
    start = end == std::string::npos ? names.size() : end + 1;
  }
  return true;
}

/// Whether `name` is one of a list from `attributeNames`.
bool listed(const std::string& names, const std::string& name) {
  return (std::string(1, '\0') + names).find('\0' + name + '\0') != std::string::npos;
}
#endif

/// Gives the new file `fd` the extended attributes of the file `from`,
/// where the system has them (Linux): the access list is one of them
/// (system.posix_acl_access). An attribute the new file got that `from`
/// lacks (an access list from the directory's default) goes. False when any
/// of this cannot be done.
bool takeAttributes(const std::string& from, int fd) {
#if defined(__linux__)
  const std::optional<std::string> names = attributeNames(from.c_str(), -1);
  const std::optional<std::string> given = attributeNames(nullptr, fd);
  if (!names || !given) return false;
  const bool taken = eachName(*names, [&](const std::string& name) {
    // File capabilities are dropped by any write to a file; new content
    // must not inherit them.
    if (name == "security.capability") return true;
    const std::optional<std::string> value = attributeValue(from.c_str(), -1, name.c_str());
    if (!value) return false;
    if (fsetxattr(fd, name.c_str(), value->data(), value->size(), 0) == 0) return true;
    // A security label the system gave the new file may be the one wanted.
    return attributeValue(nullptr, fd, name.c_str()) == value;
  });
  if (!taken) return false;
  return eachName(*given, [&](const std::string& name) {
    if (listed(*names, name)) return true;
    return fremovexattr(fd, name.c_str()) == 0 || std::string_view(name).starts_with("security.");
  });
#else
  (void)from;
  (void)fd;
  return true;
#endif
}

/// Gives the new file `fd` the identity of the file `from` that it
/// replaces: owner, group and extended attributes. False when this user
/// cannot, for instance when another user owns the file.
bool takeIdentity(int fd, const std::string& from, const struct stat& old) {
  return fchown(fd, old.st_uid, old.st_gid) == 0 && takeAttributes(from, fd);
}

class PosixReplacement final : public ReplacementFile {
 public:
  PosixReplacement(std::string finalName, std::string tempName, int fd,
                   std::optional<struct stat> old)
      : final_(std::move(finalName)),
        temp_(std::move(tempName)),
        file_(fd, 0, WriteBack::kAsWritten),
        old_(old) {}

  ~PosixReplacement() override {
    if (!finished_) discard();
  }

  File& file() override { return file_; }

  void addExecutePermissionOf(const std::string& source) override { executeSource_ = source; }

  bool commit() override {
    if (finished_) return false;
    if (!syncFile(file_.descriptor()) || !setPermissions() || !file_.close() || !rename()) {
      // The cause is that of the step that failed, not of the cleanup.
      KeptSystemCause cause;
      discard();
      return false;
    }
    finished_ = true;
    unregisterTemporary(temp_);
    syncDirectory(directoryPart(final_));
    return true;
  }

 private:
  /// The mode of the replaced file; for a new file the usual mode of a new
  /// file. Execute bits of the requested source are added, less the umask,
  /// where the mode lets read.
  bool setPermissions() {
    const int fd = file_.descriptor();
    const mode_t mask = currentUmask();
    mode_t mode = old_ ? (old_->st_mode & 07777) : (0666 & ~mask);
    if (!executeSource_.empty()) {
      struct stat source;
      if (stat(executeSource_.c_str(), &source) == 0) {
        mode |= executeBitsFor(mode, source.st_mode, mask);
      }
    }
    // The owner, group and extended attributes were taken when the file was
    // made; with an access list the mode sets its mask, as it was.
    if (fchmod(fd, mode) == 0) return true;
    noteFailedCall("fchmod");
    return false;
  }

  /// Gives the temporary file the final name.
  bool rename() {
    if (replacementSteps().rename(temp_.c_str(), final_.c_str()) == 0) return true;
    noteFailedCall("rename");
    return false;
  }

  /// Closes and removes the temporary file; only once.
  void discard() {
    file_.close();
    ::unlink(temp_.c_str());
    unregisterTemporary(temp_);
    finished_ = true;
  }

  std::string final_;
  std::string temp_;
  PosixFile file_;
  std::optional<struct stat> old_;
  std::string executeSource_;
  bool finished_ = false;  ///< Committed or discarded.
};

}  // namespace

ReplacementSteps& replacementSteps() {
  static ReplacementSteps steps{systemSyncFile, ::rename, ::fsync};
  return steps;
}

std::unique_ptr<ReplacementFile> createSystemReplacement(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return nullptr;
  const std::string target = finalName(name);
  if (target.empty()) return nullptr;

  std::optional<struct stat> old;
  struct stat info;
  if (stat(target.c_str(), &info) == 0) {
    // Devices, pipes and directories are written directly, or refused there.
    if (!S_ISREG(info.st_mode)) return nullptr;
    // A file the user may not write is left to the direct open to refuse,
    // rather than replaced through the directory.
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return nullptr;
    // A file with a second name is written in place, so that every name
    // leads to the new content.
    if (info.st_nlink > 1) return nullptr;
    old = info;
  } else if (errno != ENOENT) {
    return nullptr;
  }

  std::string temp = directoryPart(target) + ".varnel-XXXXXX";
  BlockedStops blocked;
#if defined(__linux__)
  int fd = mkostemp(temp.data(), O_CLOEXEC);
#else
  int fd = mkstemp(temp.data());
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
  if (fd < 0) return nullptr;
  registerTemporary(temp);
  // A replacement that could not keep what the file had (another owner
  // that this user cannot give a file to, as in a shared directory; an
  // access list or attribute it cannot take) gives way to writing in place.
  if (old && !takeIdentity(fd, target, *old)) {
    ::close(fd);
    ::unlink(temp.c_str());
    unregisterTemporary(temp);
    return nullptr;
  }
  return std::make_unique<PosixReplacement>(target, std::move(temp), fd, old);
}

}  // namespace varnel::platform
