// A stretch of an open file seen as a file of its own: the patch a
// self-applying copy carries, read where it lies, and the patch part of an
// executable being packaged, written after the image.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/env.h"

namespace varnel {

/// Shows the bytes of `inner` from `begin` on (up to `begin + length` when a
/// length is given) as a file whose first byte is the one at `begin`. Every
/// position is moved by `begin` and handed on; reads stop at the end of the
/// window, and the size is the window's. A file cut while it is read shows
/// the cut as a short read, as any file does.
class FileWindow final : public platform::File {
 public:
  /// A window on `inner`, which must outlive it. Closing the window leaves
  /// `inner` open: its owner ends it.
  FileWindow(platform::File& inner, uint64_t begin, std::optional<uint64_t> length);
  /// A window that owns `inner` and closes it with itself.
  FileWindow(std::unique_ptr<platform::File> inner, uint64_t begin, uint64_t length);

  int64_t read(void* buffer, size_t count) override;
  bool write(const void* buffer, size_t count) override;
  bool seek(uint64_t position) override;
  int64_t readAt(uint64_t position, void* buffer, size_t count) override;
  bool writeAt(uint64_t position, const void* buffer, size_t count) override;
  platform::CopyEnd copyFrom(platform::File& source, uint64_t position, uint64_t count) override;
  uint64_t tell() const override;
  uint64_t size() const override;
  bool sync() override;
  void startWriteBack() override;
  bool close() override;

 private:
  /// How many of `count` bytes at window position `position` lie inside.
  size_t inside(uint64_t position, size_t count) const;

  std::unique_ptr<platform::File> owned_;
  platform::File& inner_;
  uint64_t begin_;
  std::optional<uint64_t> length_;
};

}  // namespace varnel
