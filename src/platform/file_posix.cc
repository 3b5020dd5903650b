// Reads and writes on a file descriptor, retried across interruptions and
// short transfers.
#include "platform/file_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/file_limits.h"
#include "platform/stops.h"
#include "platform/system_cause.h"

namespace varnel::platform {
namespace {

/// The largest piece handed to one write: one huge write makes the kernel
/// throttle it as a whole, which measured clearly slower than the same bytes
/// in pieces.
constexpr size_t kWritePiece = size_t{1} << 20;

/// A write dirties at least one page, however few its bytes.
constexpr uint64_t kPage = 4096;

/// The largest piece handed to one in-kernel copy, so that write-back can
/// start between pieces.
constexpr uint64_t kCopyFilePiece = kWriteBackStep;

}  // namespace

int64_t PosixFile::read(void* buffer, size_t count) {
  auto* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t got = ::read(fd_, out + done, count - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      noteFailedCall("read");
      return -1;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  position_ += done;
  return static_cast<int64_t>(done);
}

bool PosixFile::write(const void* buffer, size_t count) {
  const auto* in = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t put = ::write(fd_, in + done, std::min(count - done, kWritePiece));
    if (put < 0) {
      // A pipe that nobody reads would hold a held run here for good: a
      // stop that broke the write off fails it instead.
      if (errno == EINTR && !stopRequestRecorded()) continue;
      noteFailedCall("write");
      return false;
    }
    if (put == 0) return false;
    wrote(position_ + done, static_cast<uint64_t>(put));
    done += static_cast<size_t>(put);
  }
  position_ += done;
  return true;
}

bool PosixFile::seek(uint64_t position) {
  if (position > static_cast<uint64_t>(INT64_MAX)) return false;
  if (lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) {
    noteFailedCall("lseek");
    return false;
  }
  position_ = position;
  return true;
}

int64_t PosixFile::readAt(uint64_t position, void* buffer, size_t count) {
  if (!fitsOffset(position, count)) return -1;
  auto* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t got = ::pread(fd_, out + done, count - done, static_cast<off_t>(position + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      noteFailedCall("pread");
      return -1;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

bool PosixFile::writeAt(uint64_t position, const void* buffer, size_t count) {
  if (!fitsOffset(position, count)) return false;
  const auto* in = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t put = ::pwrite(fd_, in + done, std::min(count - done, kWritePiece),
                           static_cast<off_t>(position + done));
    if (put < 0) {
      if (errno == EINTR) continue;
      noteFailedCall("pwrite");
      return false;
    }
    if (put == 0) return false;
    wrote(position + done, static_cast<uint64_t>(put));
    done += static_cast<size_t>(put);
  }
  return true;
}

CopyEnd PosixFile::copyFrom(File& source, uint64_t position, uint64_t count) {
  uint64_t done = 0;
#if defined(__linux__)
  // Between two descriptors the kernel copies the bytes itself. Whatever it
  // cannot do (another file system, a kind of file it does not copy, a
  // source that ends or fails) the buffered copy below does or reports.
  if (auto* from = dynamic_cast<PosixFile*>(&source);
      from != nullptr && from->fd_ >= 0 && fitsOffset(position, count)) {
    while (done < count) {
      auto in = static_cast<loff_t>(position + done);
      const auto piece = static_cast<size_t>(std::min(count - done, kCopyFilePiece));
      ssize_t copied = ::copy_file_range(from->fd_, &in, fd_, nullptr, piece, 0);
      if (copied < 0 && errno == EINTR) continue;
      if (copied <= 0) break;
      wrote(position_, static_cast<uint64_t>(copied));
      position_ += static_cast<uint64_t>(copied);
      done += static_cast<uint64_t>(copied);
    }
  }
#endif
  return File::copyFrom(source, position + done, count - done);
}

void PosixFile::wrote(uint64_t position, uint64_t count) {
  if (writeBack_ != WriteBack::kAsWritten) return;
  dirtyBegin_ = std::min(dirtyBegin_, position);
  dirtyEnd_ = std::max(dirtyEnd_, position + count);
  dirtyBytes_ += std::max(count, kPage);
  if (dirtyBytes_ >= kWriteBackStep) handOn();
}

void PosixFile::startWriteBack() {
  if (writeBack_ == WriteBack::kAsWritten && dirtyBytes_ > 0 && fd_ >= 0) handOn();
}

void PosixFile::handOn() {
#if defined(__linux__)
  // Only started, not waited for: the final sync still makes it lasting.
  ::sync_file_range(fd_, static_cast<off_t>(dirtyBegin_),
                    static_cast<off_t>(dirtyEnd_ - dirtyBegin_), SYNC_FILE_RANGE_WRITE);
#endif
  dirtyBegin_ = UINT64_MAX;
  dirtyEnd_ = 0;
  dirtyBytes_ = 0;
}

bool PosixFile::sync() {
  for (;;) {
#if defined(__APPLE__)
    const char* const call = "fsync";
    if (fsync(fd_) == 0) return true;
#else
    // The data and what is needed to read it back; timestamps may follow.
    const char* const call = "fdatasync";
    if (fdatasync(fd_) == 0) return true;
#endif
    // A pipe, a socket or a character device keeps nothing to store.
    if (errno == EINVAL) return true;
    if (errno != EINTR) {
      noteFailedCall(call);
      return false;
    }
  }
}

bool PosixFile::truncate() {
  if (fd_ < 0) return false;
  struct stat info;
  if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  while (ftruncate(fd_, 0) != 0) {
    if (errno != EINTR) {
      noteFailedCall("ftruncate");
      return false;
    }
  }
  return true;
}

std::optional<FileStamp> PosixFile::stamp() {
  struct stat info = {};
  if (fd_ < 0 || fstat(fd_, &info) != 0) return std::nullopt;
#if defined(__APPLE__)
  const struct timespec& changed = info.st_ctimespec;
  const struct timespec& modified = info.st_mtimespec;
#else
  const struct timespec& changed = info.st_ctim;
  const struct timespec& modified = info.st_mtim;
#endif
  auto nanoseconds = [](const struct timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + static_cast<int64_t>(time.tv_nsec);
  };
  return FileStamp{nanoseconds(changed), nanoseconds(modified),
                   static_cast<uint64_t>(info.st_size)};
}

bool PosixFile::close() {
  if (fd_ < 0) return true;
  // An interrupted close is not retried: on Linux the descriptor is gone
  // either way, and a retry could close one that another open has just
  // reused. Data that must last is made so by `sync`, not here.
  int result = ::close(fd_);
  fd_ = -1;
  if (result == 0 || errno == EINTR) return true;
  noteFailedCall("close");
  return false;
}

}  // namespace varnel::platform
