// In-memory files for the fuzz targets: file contents that may be far larger
// than the memory they take, and an environment that serves them to the tool
// through the platform seam, with faults where a target asks for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace varnel::fuzz {

/// The contents of one file: `size` bytes, of which `stored` begin at
/// `storedAt` and all others are zero, changed by every write since. Written
/// bytes are kept in pages, so a file of gigabytes costs only the pages that
/// were written. Counts the writes and fails the ones it is told to.
class SparseData {
 public:
  SparseData(std::string stored, uint64_t storedAt, uint64_t size);

  /// The current length; writes past the end extend it.
  uint64_t length() const { return length_; }

  /// `count` bytes from `position` on, which must lie within the length.
  std::string bytes(uint64_t position, size_t count) const;

  /// Whether the length and every byte equal `other`'s, which must have been
  /// made from the same stored bytes at the same place.
  bool sameContent(const SparseData& other) const;

  /// Writes `count` bytes at `position` as a file write does: the write with
  /// the number `failingWrite` stores only its first half and fails.
  bool write(uint64_t position, const void* data, size_t count);

  /// A sync: fails when `failSync`; a successful one makes the written bytes
  /// durable.
  bool sync();

  unsigned failingWrite = 0;  ///< 1-based number of the write that fails; 0: none.
  bool failSync = false;      ///< Every sync fails.
  bool failClose = false;     ///< Every close fails.

  unsigned writes = 0;          ///< Write calls so far, failed ones included.
  bool faultHappened = false;   ///< A write or a sync has failed.
  bool unsyncedWrites = false;  ///< Bytes were written after the last good sync.

 private:
  static constexpr uint64_t kPage = 4096;

  uint8_t baseByte(uint64_t position) const;
  /// Appends the `count` bytes the file held at `position` before any write.
  void appendBase(std::string& out, uint64_t position, size_t count) const;
  std::string page(uint64_t index) const;
  std::string& writablePage(uint64_t index);

  std::string stored_;
  uint64_t storedAt_;
  uint64_t length_;
  std::map<uint64_t, std::string> pages_;
};

/// An open file on shared contents, with its own position.
class MemoryHandle final : public platform::File {
 public:
  explicit MemoryHandle(std::shared_ptr<SparseData> data);

  int64_t read(void* buffer, size_t count) override;
  bool write(const void* buffer, size_t count) override;
  bool seek(uint64_t position) override;
  uint64_t tell() const override { return position_; }
  uint64_t size() const override { return openedSize_; }
  bool sync() override { return data_->sync(); }
  bool close() override { return !data_->failClose; }

 private:
  std::shared_ptr<SparseData> data_;
  uint64_t position_ = 0;
  uint64_t openedSize_;
};

/// An environment in which only the files it was given exist. Console
/// output, the message file and the viewer are swallowed; every other
/// service answers as an empty system would. Records what the tool asked
/// for, so that a target can check it.
class FuzzEnv final : public platform::Env {
 public:
  /// Makes `data` readable under `name`.
  void addFile(const std::string& name, std::shared_ptr<SparseData> data);

  /// The file served by every `openForUpdate`, whatever name is asked for;
  /// null: no file can be opened for update.
  std::shared_ptr<SparseData> updateTarget;

  bool failTempFiles = false;     ///< `createTempFile` finds no name.
  unsigned tempFailingWrite = 0;  ///< Given to every new temporary file.
  bool tempFailClose = false;     ///< Given to every new temporary file.

  std::vector<std::string> updateNames;  ///< Every name asked for update.
  unsigned writingOpens = 0;             ///< Calls of `openForWriting`.

  /// The files that exist now, temporary ones included.
  const std::map<std::string, std::shared_ptr<SparseData>>& files() const { return files_; }

  std::unique_ptr<platform::File> openForReading(const std::string& name) override;
  std::unique_ptr<platform::File> openForWriting(const std::string& name) override;
  std::unique_ptr<platform::File> openForUpdate(const std::string& name) override;
  std::optional<platform::TempFile> createTempFile() override;
  std::unique_ptr<platform::File> createSpoolFile() override;
  std::unique_ptr<platform::ReplacementFile> createReplacement(const std::string&) override {
    return nullptr;
  }
  std::optional<platform::FileIdentity> identify(const std::string&) override {
    return std::nullopt;
  }
  std::optional<platform::FileIdentity> identifyStream(platform::Stream) override {
    return std::nullopt;
  }
  void removeFile(const std::string& name) override { files_.erase(name); }
  std::optional<std::string> tempDirectory() override { return std::string("/fuzz/tmp/"); }
  bool writeMessageFile(const std::string&, std::string_view) override { return true; }
  bool openInViewer(const std::string&) override { return false; }
  std::optional<std::string> executablePath() override { return std::nullopt; }
  void copyExecutePermission(const std::string&, const std::string&) override {}
  void writeConsole(platform::Stream, std::string_view, bool) override {}
  bool isTerminal(platform::Stream) override { return false; }
  double monotonicSeconds() override { return clock_ += 0.001; }
  void holdStops(bool) override {}
  bool stopRequested() override { return false; }
  [[noreturn]] void endForStop() override { std::abort(); }

 private:
  std::map<std::string, std::shared_ptr<SparseData>> files_;
  unsigned tempCount_ = 0;
  double clock_ = 0;
};

}  // namespace varnel::fuzz
