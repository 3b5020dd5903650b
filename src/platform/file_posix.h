// An open file descriptor as a `File`, shared by the parts of the POSIX
// environment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/env.h"

namespace varnel::platform {

/// How a file's written bytes travel to the disk before it is synced.
enum class WriteBack {
  kLater,      ///< whenever the system chooses (or at the final sync)
  kAsWritten,  ///< started every kWriteBackStep bytes, for a file that will be synced
};

/// The bytes written between two starts of write-back of a kAsWritten file.
inline constexpr uint64_t kWriteBackStep = uint64_t{4} << 20;

/// A file descriptor with a tracked position. Positioned reads and writes
/// leave both that position and the descriptor's offset alone.
class PosixFile final : public File {
 public:
  /// Takes ownership of `fd`, a file of `size` bytes positioned at its start.
  PosixFile(int fd, uint64_t size, WriteBack writeBack = WriteBack::kLater)
      : fd_(fd), size_(size), writeBack_(writeBack) {}
  ~PosixFile() override { close(); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  int64_t read(void* buffer, size_t count) override;
  bool write(const void* buffer, size_t count) override;
  bool seek(uint64_t position) override;
  int64_t readAt(uint64_t position, void* buffer, size_t count) override;
  bool writeAt(uint64_t position, const void* buffer, size_t count) override;
  CopyEnd copyFrom(File& source, uint64_t position, uint64_t count) override;
  uint64_t tell() const override { return position_; }
  uint64_t size() const override { return size_; }
  std::optional<FileStamp> stamp() override;
  bool sync() override;
  void startWriteBack() override;
  bool truncate() override;
  bool close() override;

  /// The descriptor, or -1 once closed.
  int descriptor() const { return fd_; }

 private:
  /// Counts `count` bytes written at `position` and starts the write-back
  /// of what was written since the last start once that reaches a step.
  void wrote(uint64_t position, uint64_t count);

  /// Starts the write-back of the written range not yet handed on.
  void handOn();

  int fd_;
  uint64_t size_;
  uint64_t position_ = 0;
  WriteBack writeBack_;
  uint64_t dirtyBegin_ = UINT64_MAX;  ///< the written range not yet handed on
  uint64_t dirtyEnd_ = 0;
  uint64_t dirtyBytes_ = 0;  ///< bytes written since the last start, at least a page a write
};

}  // namespace varnel::platform
