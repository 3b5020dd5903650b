// A replacement is written under ".varnel-XXXXXX" in the directory of the
// file it replaces, then synced, given that file's permissions and renamed
// over it, and the directory is synced, so that whatever ends the run the
// name holds either the earlier file or the whole new one.
#include "platform/replacement_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/blocked_stops_posix.h"
#include "platform/file_posix.h"
#include "platform/temp_registry.h"

namespace varnel::platform {
namespace {

constexpr mode_t kExecuteBits = S_IXUSR | S_IXGRP | S_IXOTH;

/// The process's umask, which can only be read by setting it.
mode_t currentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

/// The name the new file must take: `name` itself, or the file a symbolic
/// link there leads to, so that the link goes on leading to the new
/// content. Empty when a link leads nowhere or cannot be followed.
std::string finalName(const std::string& name) {
  struct stat link;
  if (lstat(name.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return name;
  char* resolved = realpath(name.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string target(resolved);
  std::free(resolved);
  return target;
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
  while (fsync(fd) != 0 && errno == EINTR) {
  }
  ::close(fd);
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
    if (!file_.sync() || !setPermissions() || !file_.close() ||
        ::rename(temp_.c_str(), final_.c_str()) != 0) {
      discard();
      return false;
    }
    finished_ = true;
    unregisterTemporary(temp_);
    syncDirectory(directoryPart(final_));
    return true;
  }

 private:
  /// The mode and, where allowed, the owner of the replaced file; for a new
  /// file the usual mode of a new file. Execute bits of the requested source
  /// are added, less the umask.
  bool setPermissions() {
    const int fd = file_.descriptor();
    const mode_t mask = currentUmask();
    mode_t mode = old_ ? (old_->st_mode & 07777) : (0666 & ~mask);
    if (!executeSource_.empty()) {
      struct stat source;
      if (stat(executeSource_.c_str(), &source) == 0) {
        mode |= source.st_mode & kExecuteBits & ~mask;
      }
    }
    // The owner first: a change of owner clears the set-user-ID and
    // set-group-ID bits, which the mode then restores. Only a privileged
    // user may give a file away; anyone else keeps the new file as theirs,
    // and a set-ID bit of an owner or group that could not be kept is
    // dropped, as a write by another user drops it.
    if (old_ && fchown(fd, old_->st_uid, old_->st_gid) != 0) {
      mode &= ~S_ISUID;
      if (fchown(fd, static_cast<uid_t>(-1), old_->st_gid) != 0) mode &= ~S_ISGID;
    }
    return fchmod(fd, mode) == 0;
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

std::unique_ptr<ReplacementFile> createPosixReplacement(const std::string& name) {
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
    // The file that the tool's own console streams go to (`--patch
    // /dev/stdout` with the output redirected to a file) is written where
    // the streams write: replaced, it would hide the lines printed so far.
    for (int stream : {STDOUT_FILENO, STDERR_FILENO}) {
      struct stat console;
      if (fstat(stream, &console) == 0 && console.st_dev == info.st_dev &&
          console.st_ino == info.st_ino) {
        return nullptr;
      }
    }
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
  return std::make_unique<PosixReplacement>(target, std::move(temp), fd, old);
}

}  // namespace varnel::platform
