// The environment on POSIX systems (Linux, macOS): file descriptors, mkstemp,
// advisory locks and posix_spawn. No shell is ever involved.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/blocked_stops_posix.h"
#include "platform/env.h"
#include "platform/file_limits.h"
#include "platform/file_posix.h"
#include "platform/output_name_posix.h"
#include "platform/permissions_posix.h"
#include "platform/process_environment.h"
#include "platform/replacement.h"
#include "platform/stdio_streams.h"
#include "platform/stops.h"
#include "platform/system_cause.h"
#include "platform/temp_registry.h"

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#else
#include <sys/auxv.h>
#endif

extern char** environ;

namespace varnel::platform {
namespace {

/// How long the opener is given to fail. An opener that hands the file to a
/// viewer ends at once; one that is still running after this long may be
/// the viewer itself, which is never waited for.
constexpr int kOpenerWaitMilliseconds = 2000;
constexpr int kOpenerPollMilliseconds = 10;

/// Whether the opener `child` ended with a failure within
/// `kOpenerWaitMilliseconds`: an exit status other than 0, or a signal.
bool openerFailedAtOnce(pid_t child) {
  for (int waited = 0; waited < kOpenerWaitMilliseconds; waited += kOpenerPollMilliseconds) {
    int status = 0;
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) return !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    if (ended < 0 && errno != EINTR) return false;
    const timespec pause{0, kOpenerPollMilliseconds * 1000000L};
    nanosleep(&pause, nullptr);
  }
  return false;
}

/// Whether `fd` is a regular file or a block device. A directory is noted as
/// the cause, as the system would name it on a read.
bool isSeekableKind(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) {
    noteFailedCall("fstat");
    return false;
  }
  if (S_ISDIR(info.st_mode)) noteSystemCause("open", EISDIR);
  return S_ISREG(info.st_mode) || S_ISBLK(info.st_mode);
}

/// Wraps `fd` after measuring it by a seek to its end; closes it on failure.
std::unique_ptr<File> wrapSeekable(int fd, WriteBack writeBack = WriteBack::kLater) {
  if (fd < 0) {
    noteFailedCall("open");
    return nullptr;
  }
  if (!isSeekableKind(fd)) {
    ::close(fd);
    return nullptr;
  }
  // The open was non-blocking only so that a FIFO could not stall it.
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0 || lseek(fd, 0, SEEK_SET) != 0) {
    noteFailedCall("lseek");
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixFile>(fd, static_cast<uint64_t>(end), writeBack);
}

/// How a run holds a file against other runs while it has it open.
enum class Hold {
  kShared,     ///< a run that only reads it: others may read, none may write
  kExclusive,  ///< a run that writes it: no other run may have it at all
};

/// Locks the whole of `file` as `hold` says, without waiting: an advisory
/// lock of the open file description (Linux; a whole-file lock elsewhere),
/// which only programs that take such locks see. Closes it and returns
/// nullptr, the file noted as in use, when another holds a lock that
/// conflicts; a file system without locks leaves the file unlocked.
std::unique_ptr<File> held(std::unique_ptr<File> file, Hold hold) {
  if (!file) return nullptr;
  const int fd = static_cast<PosixFile&>(*file).descriptor();
#if defined(F_OFD_SETLK)
  struct flock lock = {};
  lock.l_type = hold == Hold::kExclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  const char* call = "fcntl";
  const bool locked = fcntl(fd, F_OFD_SETLK, &lock) == 0;
#else
  const char* call = "flock";
  const bool locked = flock(fd, (hold == Hold::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
#endif
  if (locked) return file;
  if (errno != EAGAIN && errno != EACCES && errno != EWOULDBLOCK) return file;
  noteSystemCause(call, errno, "the file is in use: another run or program holds a lock on it");
  return nullptr;
}

std::string environmentValue(const char* name) {
  return processEnvironmentValue(name).value_or(std::string());
}

/// The full path of `name` with every symbolic link resolved, or empty.
std::string resolvedPath(const char* name) {
  if (name == nullptr || *name == '\0') return {};
  char* resolved = realpath(name, nullptr);
  if (resolved == nullptr) return {};
  std::string full(resolved);
  std::free(resolved);
  return full;
}

/// The full path of the file that holds the running program, or empty.
std::string runningProgramPath() {
#if defined(__APPLE__)
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string raw(size, '\0');
  if (_NSGetExecutablePath(raw.data(), &size) != 0) return {};
  return resolvedPath(raw.c_str());
#else
  std::string full = resolvedPath("/proc/self/exe");
  // Without /proc (a bare chroot, say) the kernel still tells which file it
  // started: the name passed to execve, resolved against the directory the
  // process started in, which the tool never leaves.
  if (full.empty()) full = resolvedPath(reinterpret_cast<const char*>(getauxval(AT_EXECFN)));
  return full;
#endif
}

class PosixEnv final : public Env {
 public:
  std::unique_ptr<File> openForReading(const std::string& name) override {
    forgetSystemCause();
    if (!isUsableName(name)) return nullptr;
    return wrapSeekable(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  }

  std::unique_ptr<File> openForSteadyReading(const std::string& name) override {
    return held(openForReading(name), Hold::kShared);
  }

  std::unique_ptr<File> openForWriting(const std::string& name) override {
    forgetSystemCause();
    if (!isUsableName(name)) return nullptr;
    // A link that appears under the name between the look and the open is
    // looked at again rather than followed unseen.
    for (int looks = 0; looks < 8; ++looks) {
      struct stat info;
      const bool link = lstat(name.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
      if (!followOutputLinks(name)) return nullptr;
      // Looked at before the open: a FIFO would wait there for a reader, and
      // opening a device may already act on it.
      if (stat(name.c_str(), &info) == 0 && !isWritableOutputKind(info, "open")) return nullptr;
      const int fd =
          ::open(name.c_str(),
                 O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | (link ? 0 : O_NOFOLLOW), 0666);
      if (fd < 0 && errno == ELOOP && !link) continue;
      if (fd < 0) {
        noteFailedCall("open");
        return nullptr;
      }
      // What was opened is looked at once more: the name may have changed
      // hands after the first look. Only a regular file is cut to nothing.
      bool usable = true;
      if (fstat(fd, &info) != 0) {
        noteFailedCall("fstat");
        usable = false;
      } else if (!isWritableOutputKind(info, "open")) {
        usable = false;
      } else if (S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0) {
        noteFailedCall("ftruncate");
        usable = false;
      }
      if (!usable) {
        ::close(fd);
        return nullptr;
      }
      const int flags = fcntl(fd, F_GETFL);
      if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      return std::make_unique<PosixFile>(fd, 0);
    }
    noteSystemCause("open", ELOOP);
    return nullptr;
  }

  std::unique_ptr<File> openForUpdate(const std::string& name) override {
    forgetSystemCause();
    if (!isUsableName(name)) return nullptr;
    return held(wrapSeekable(::open(name.c_str(), O_RDWR | O_CLOEXEC), WriteBack::kAsWritten),
                Hold::kExclusive);
  }

  size_t roomForOpenFiles(size_t wanted) override {
    // Descriptors the run needs beside the files it holds: the standard
    // streams, the patch (and the copy it lies in), the spool, temporary
    // files, a worker's pipe.
    constexpr rlim_t kReserve = 64;
    struct rlimit limit = {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    const rlim_t needed = static_cast<rlim_t>(wanted) + kReserve;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
      struct rlimit raised = limit;
      raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
      // The kernel may refuse a limit past its own ceiling; the old one
      // then stands.
      if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY) return wanted;
    if (limit.rlim_cur <= kReserve) return 0;
    return static_cast<size_t>(
        std::min<rlim_t>(static_cast<rlim_t>(wanted), limit.rlim_cur - kReserve));
  }

  std::optional<TempFile> createTempFile() override {
    forgetSystemCause();
    std::optional<std::string> directory = tempDirectory();
    if (!directory) return std::nullopt;
    std::string pattern = *directory + "varnel-XXXXXX";
    // mkstemp creates the file with mode 0600, failing rather than reusing a
    // name that already exists. A stop removes it from the moment it exists.
    BlockedStops blocked;
    int fd = mkstemp(pattern.data());
    if (fd < 0) {
      noteFailedCall("mkstemp");
      return std::nullopt;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    registerTemporary(pattern);
    return TempFile{pattern, std::make_unique<PosixFile>(fd, 0)};
  }

  std::unique_ptr<File> createSpoolFile() override {
    forgetSystemCause();
    std::optional<std::string> directory = tempDirectory();
    if (!directory) return nullptr;
#if defined(O_TMPFILE)
    // A file that never had a name: nothing to remove, whatever ends the run.
    int fd = ::open(directory->c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return std::make_unique<PosixFile>(fd, 0);
#endif
    // Where the file system cannot make one, the name is removed at once;
    // stops wait meanwhile, so that no name can stay behind.
    std::string pattern = *directory + "varnel-XXXXXX";
    BlockedStops blocked;
    int named = mkstemp(pattern.data());
    if (named < 0) {
      noteFailedCall("mkstemp");
      return nullptr;
    }
    ::unlink(pattern.c_str());
    fcntl(named, F_SETFD, FD_CLOEXEC);
    return std::make_unique<PosixFile>(named, 0);
  }

  std::unique_ptr<ReplacementFile> createReplacement(const std::string& name) override {
    forgetSystemCause();
    return createSystemReplacement(name);
  }

  std::optional<FileIdentity> identify(const std::string& name) override {
    struct stat info;
    if (!isUsableName(name) || stat(name.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  }

  std::optional<FileIdentity> identifyStream(Stream stream) override {
    const int fd = stream == Stream::kOut ? STDOUT_FILENO : STDERR_FILENO;
    struct stat info;
    if (fstat(fd, &info) != 0) return std::nullopt;
    // The null device and its kind keep nothing of what is written there.
    if (S_ISCHR(info.st_mode) && isatty(fd) != 1) return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  }

  std::optional<std::vector<FolderEntry>> listFolder(const std::string& name) override {
    if (!isUsableName(name)) return std::nullopt;
    DIR* folder = opendir(name.c_str());
    if (folder == nullptr) return std::nullopt;
    std::vector<FolderEntry> entries;
    const std::string prefix = name.back() == '/' ? name : name + '/';
    errno = 0;
    while (const dirent* found = readdir(folder)) {
      const std::string entryName = found->d_name;
      if (entryName == "." || entryName == "..") continue;
      FolderEntry entry{entryName, EntryKind::kOther, {}};
      struct stat info;
      const std::string path = prefix + entryName;
      if (lstat(path.c_str(), &info) == 0) {
        if (S_ISREG(info.st_mode)) entry.kind = EntryKind::kFile;
        if (S_ISDIR(info.st_mode)) entry.kind = EntryKind::kFolder;
        if (S_ISLNK(info.st_mode)) {
          entry.kind = EntryKind::kLink;
          char target[PATH_MAX];
          const ssize_t length = readlink(path.c_str(), target, sizeof target);
          if (length > 0) entry.linkTarget.assign(target, static_cast<size_t>(length));
        }
      }
      entries.push_back(std::move(entry));
      errno = 0;
    }
    // A listing that broke off must not pass for a folder with fewer files.
    const bool whole = errno == 0;
    closedir(folder);
    if (!whole) return std::nullopt;
    return entries;
  }

  void removeFile(const std::string& name) override {
    if (!isUsableName(name)) return;
    ::unlink(name.c_str());
    unregisterTemporary(name);
  }

  std::optional<std::string> tempDirectory() override {
    std::string directory = environmentValue("TMPDIR");
    if (directory.empty()) directory = "/tmp";
    if (directory.back() != '/') directory += '/';
    if (directory.size() >= PATH_MAX || directory.find('\0') != std::string::npos) {
      return std::nullopt;
    }
    return directory;
  }

  bool writeMessageFile(const std::string& path, std::string_view bytes) override {
    if (!isUsableName(path)) return false;
    // O_NOFOLLOW refuses a symbolic link in the last component; O_NONBLOCK
    // keeps a FIFO planted there from blocking the open. A hard link to some
    // other file, or a file that another user owns (and could rewrite before
    // the viewer reads it), is refused as well. The file is only truncated
    // once the lock is held, so a file in use stays intact.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
        info.st_uid != geteuid() || flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, 0) != 0) {
      ::close(fd);
      return false;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    PosixFile file(fd, 0);
    const bool written = file.write(bytes.data(), bytes.size());
    file.close();
    return written;
  }

  bool openInViewer(const std::string& path) override {
#if defined(__APPLE__)
    const char* opener = "open";
#else
    const char* opener = "xdg-open";
    if (environmentValue("DISPLAY").empty() && environmentValue("WAYLAND_DISPLAY").empty()) {
      return false;
    }
#endif
    // What the run printed so far comes before whatever the viewer does.
    std::fflush(stdout);
    // The viewer must not share the tool's console: all three of its standard
    // streams go to /dev/null.
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    for (int stream = 0; stream <= 2; ++stream) {
      posix_spawn_file_actions_addopen(&actions, stream, "/dev/null",
                                       stream == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    std::string program(opener);
    std::string argument(path);
    char* arguments[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    int status = posix_spawnp(&child, opener, &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    // An opener that finds no way to show the file says so at once with its
    // exit status ("no method available"); that is as good as none.
    return status == 0 && !openerFailedAtOnce(child);
  }

  std::optional<std::string> executablePath() override {
    std::string full = runningProgramPath();
    if (full.empty()) return std::nullopt;
    return full;
  }

  void copyExecutePermission(const std::string& source, const std::string& target) override {
    struct stat from;
    struct stat to;
    if (!isUsableName(source) || !isUsableName(target)) return;
    if (stat(source.c_str(), &from) != 0 || stat(target.c_str(), &to) != 0) return;
    if (!S_ISREG(to.st_mode)) return;
    const mode_t mask = currentUmask();
    const mode_t mode = to.st_mode & 07777;
    chmod(target.c_str(), mode | executeBitsFor(mode, from.st_mode, mask));
  }

  std::optional<std::string> environmentVariable(const std::string& name) override {
    return processEnvironmentValue(name);
  }

  void writeConsole(Stream stream, std::string_view text, bool flush) override {
    writeStdioStream(stream, text, flush);
  }

  bool isTerminal(Stream stream) override {
    return isatty(stream == Stream::kOut ? STDOUT_FILENO : STDERR_FILENO) == 1;
  }

  double monotonicSeconds() override {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  }

  void holdStops(bool hold) override {
    holdStopRequests(hold);
  }
  bool stopRequested() override {
    return stopRequestRecorded();
  }
  [[noreturn]] void endForStop() override {
    endRunForStop();
  }
};

}  // namespace

Env& systemEnv() {
  static PosixEnv instance;
  return instance;
}

}  // namespace varnel::platform
