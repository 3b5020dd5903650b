// An input of the comparison that takes every byte it reads in order into
// a digest of the whole file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/digest.h"
#include "base/digest_worker.h"
#include "platform/env.h"

namespace varnel {

/// Passes everything on to `file`, and takes the bytes of its sequential
/// reads into a digest. The scan reads each input once, front to back, so
/// the digest costs no read of its own and finds each chunk in the cache.
/// Positioned reads (the patched side of a long block read once more) are
/// not part of the sequence and pass by the digest. The digest runs on a
/// worker beside the scan: each buffer a read fills is digested from where
/// it lies, and the next read into it, or `settle`, waits for that.
class DigestingFile final : public platform::File {
 public:
  /// Digests the reads of `file` on `worker`.
  DigestingFile(platform::File& file, std::unique_ptr<platform::Worker> worker)
      : file_(file), digest_(std::move(worker)) {}

  int64_t read(void* buffer, size_t count) override {
    digest_.reclaim(buffer, count);
    const int64_t got = file_.read(buffer, count);
    if (got > 0) {
      digest_.add(buffer, static_cast<size_t>(got));
      digested_ += static_cast<uint64_t>(got);
    }
    return got;
  }
  bool write(const void* buffer, size_t count) override { return file_.write(buffer, count); }
  bool seek(uint64_t position) override { return file_.seek(position); }
  int64_t readAt(uint64_t position, void* buffer, size_t count) override {
    digest_.reclaim(buffer, count);
    return file_.readAt(position, buffer, count);
  }
  bool writeAt(uint64_t position, const void* buffer, size_t count) override {
    return file_.writeAt(position, buffer, count);
  }
  uint64_t tell() const override { return file_.tell(); }
  uint64_t size() const override { return file_.size(); }
  bool sync() override { return file_.sync(); }
  bool close() override { return file_.close(); }
  void settle() override {
    digest_.settle();
    file_.settle();
  }

  /// The digest of the bytes read so far.
  Digest128 digest() { return digest_.finish(); }

  /// How many bytes the digest has taken in.
  uint64_t digested() const { return digested_; }

 private:
  platform::File& file_;
  DigestWorker digest_;
  uint64_t digested_ = 0;
};

}  // namespace varnel
