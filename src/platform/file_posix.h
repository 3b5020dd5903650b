// An open file descriptor as a `File`, shared by the parts of the POSIX
// environment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/env.h"

namespace varnel::platform {

/// A file descriptor with a tracked position. Positioned reads and writes
/// leave both that position and the descriptor's offset alone.
class PosixFile final : public File {
 public:
  /// Takes ownership of `fd`, a file of `size` bytes positioned at its start.
  PosixFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~PosixFile() override { close(); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  int64_t read(void* buffer, size_t count) override;
  bool write(const void* buffer, size_t count) override;
  bool seek(uint64_t position) override;
  int64_t readAt(uint64_t position, void* buffer, size_t count) override;
  bool writeAt(uint64_t position, const void* buffer, size_t count) override;
  uint64_t tell() const override { return position_; }
  uint64_t size() const override { return size_; }
  bool sync() override;
  bool truncate() override;
  bool close() override;

  /// The descriptor, or -1 once closed.
  int descriptor() const { return fd_; }

 private:
  int fd_;
  uint64_t size_;
  uint64_t position_ = 0;
};

}  // namespace varnel::platform
