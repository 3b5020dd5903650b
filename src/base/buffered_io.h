// Buffered reading and writing of an open file, for the patch file and for
// the self-applying executable alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/env.h"

namespace varnel {

/// Buffered output to an open file that remembers whether every write worked.
class BufferedWriter {
 public:
  explicit BufferedWriter(platform::File& file);

  /// Appends `count` bytes from `data`.
  BufferedWriter& put(const void* data, size_t count);

  /// Writes out what is buffered; false when any write so far has failed.
  bool flush();

 private:
  platform::File& file_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t used_ = 0;
  bool ok_ = true;
};

/// Buffered input from an open file. A read that comes up short, at the end
/// of the file or through a read error, marks the reader as ended. The size
/// of the file when the reader was made is what the file must deliver: bytes
/// that were counted but never arrived mark the reader as failed too.
class BufferedReader {
 public:
  explicit BufferedReader(platform::File& file);

  /// Reads up to `count` bytes into `out`; returns how many arrived.
  size_t get(void* out, size_t count);

  /// Bytes between the read position and the end of the file.
  uint64_t remaining() const { return remaining_; }

  /// True once a read has come up short or a stored length overran the file.
  bool ended() const { return ended_; }

  /// Marks the reader as ended without reading.
  void markEnded() { ended_ = true; }

  /// True once a read delivered fewer bytes than the file was known to hold
  /// (a read error, or a file cut short while it was being read).
  bool failed() const { return failed_; }

 private:
  platform::File& file_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  uint64_t remaining_;
  bool ended_ = false;
  bool failed_ = false;
};

}  // namespace varnel
