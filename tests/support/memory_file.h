// Files held in memory, for the unit tests and the fuzz targets: contents
// that may be far larger than the memory they take, open files that share
// contents but keep their own positions, and faults where a test asks for
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/env.h"

namespace varnel::testing {

/// The contents of one file: a run of stored bytes somewhere in it, zeros
/// everywhere else, changed by every write since. Writes to the stored run
/// change it in place, and writes at its end grow it while nothing lies
/// past it; other written bytes are kept in pages, so a file of gigabytes
/// costs only what was written to it. Counts the writes and fails the ones
/// it is told to.
class MemoryData {
 public:
  /// An empty file.
  MemoryData() : MemoryData(std::string(), 0, 0) {}

  /// A file of `size` bytes that holds `stored` from `storedAt` on (as much
  /// of it as fits) and zeros elsewhere.
  MemoryData(std::string stored, uint64_t storedAt, uint64_t size);

  /// A file whose stored run is the caller's `outside`, from the start on:
  /// its writes land in that string and its length follows the string's
  /// until a write leaves a gap past its end. The string must outlive it.
  explicit MemoryData(std::string& outside);

  MemoryData(const MemoryData&) = delete;
  MemoryData& operator=(const MemoryData&) = delete;

  /// The current length; writes past the end extend it.
  uint64_t length() const;

  /// `count` bytes from `position` on, which must lie within the length.
  std::string bytes(uint64_t position, size_t count) const;

  /// Copies `count` bytes from `position` on, which must lie within the
  /// length, to `out`.
  void copyOut(uint64_t position, void* out, size_t count) const;

  /// Whether the length and every byte equal `other`'s.
  bool sameContent(const MemoryData& other) const;

  /// Writes `count` bytes at `position` as a file write does. A write that
  /// would pass `writeLimit` stores nothing and fails; the write with the
  /// number `failingWrite` stores only its first half and fails.
  bool write(uint64_t position, const void* data, size_t count);

  /// A sync: fails when `failSync`; a successful one makes the written bytes
  /// durable.
  bool sync();

  /// Cuts the file to `newLength` bytes, or extends it with zeros.
  void resize(uint64_t newLength);

  unsigned failingWrite = 0;     ///< 1-based number of the write that fails; 0: none.
  size_t writeLimit = SIZE_MAX;  ///< Bytes the file takes in all before writes fail.
  bool failSync = false;         ///< Every sync fails.
  bool failClose = false;        ///< Every close fails.

  unsigned writes = 0;          ///< Write calls so far, failed ones included.
  size_t bytesWritten = 0;      ///< Bytes stored by writes so far.
  bool faultHappened = false;   ///< A write or a sync has failed.
  bool unsyncedWrites = false;  ///< Bytes were written after the last good sync.

 private:
  static constexpr uint64_t kPage = 4096;

  uint64_t storedEnd() const { return storedAt_ + stored_->size(); }
  /// Stores `count` bytes at `position`, where no fault is due.
  void store(uint64_t position, const uint8_t* bytes, size_t count);
  /// The page `index`, made of zeros when it is new.
  std::string& writablePage(uint64_t index);

  std::string own_;
  std::string* stored_;
  uint64_t storedAt_;
  uint64_t beyond_;  ///< Length past the stored run.
  std::map<uint64_t, std::string> pages_;
};

/// An open file on contents it may share with other open files, with its
/// own position and the size the contents had when it was opened.
class MemoryFile final : public platform::File {
 public:
  explicit MemoryFile(std::shared_ptr<MemoryData> data);

  /// A file on the caller's `contents`, which it reads and writes in place
  /// (see `MemoryData`), and which takes at most `writeLimit` bytes of
  /// writes.
  explicit MemoryFile(std::string& contents, size_t writeLimit = SIZE_MAX);

  int64_t read(void* buffer, size_t count) override;
  bool write(const void* buffer, size_t count) override;
  bool seek(uint64_t position) override;
  uint64_t tell() const override { return position_; }
  uint64_t size() const override { return openedSize_; }
  bool sync() override { return data_->sync(); }
  bool truncate() override;
  bool close() override { return !data_->failClose; }

  /// The contents this file reads and writes.
  MemoryData& data() const { return *data_; }

 private:
  std::shared_ptr<MemoryData> data_;
  uint64_t position_ = 0;
  uint64_t openedSize_;
};

}  // namespace varnel::testing
