// Files and an environment held in memory, for the unit tests and the fuzz
// targets: contents that may be far larger than the memory they take, open
// files that share contents but keep their own positions, faults where a
// test asks for them, and a record of what the tool asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

/// An environment in which only the files it holds exist. Console output,
/// the message file and the viewer are swallowed; every other service
/// answers as an empty system would. Records what the tool asked for, so
/// that a test can check it.
class MemoryEnv final : public platform::Env {
 public:
  /// Makes `data` readable under `name`.
  void addFile(const std::string& name, std::shared_ptr<MemoryData> data);

  /// The file served by every `openForUpdate`, whatever name is asked for;
  /// null: no file can be opened for update.
  std::shared_ptr<MemoryData> updateTarget;

  bool failTempFiles = false;     ///< `createTempFile` and `createSpoolFile` make no file.
  unsigned tempFailingWrite = 0;  ///< Given to every new temporary file.
  bool tempFailClose = false;     ///< Given to every new temporary file.

  std::vector<std::string> updateNames;  ///< Every name asked for update.
  unsigned writingOpens = 0;             ///< Calls of `openForWriting`.

  /// The files that exist now, temporary ones included.
  const std::map<std::string, std::shared_ptr<MemoryData>>& files() const { return files_; }

  std::unique_ptr<platform::File> openForReading(const std::string& name) override;
  /// Counted, and refused: the only files this environment makes are
  /// temporary ones.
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
  std::optional<std::string> tempDirectory() override { return std::string(kTempDirectory); }
  bool writeMessageFile(const std::string&, std::string_view) override { return true; }
  bool openInViewer(const std::string&) override { return false; }
  std::optional<std::string> executablePath() override { return std::nullopt; }
  void copyExecutePermission(const std::string&, const std::string&) override {}
  void writeConsole(platform::Stream, std::string_view, bool) override {}
  bool isTerminal(platform::Stream) override { return false; }
  double monotonicSeconds() override { return clock_ += 0.001; }
  void holdStops(bool) override {}
  bool stopRequested() override { return false; }
  [[noreturn]] void endForStop() override;

  /// Where the temporary files are made.
  static constexpr std::string_view kTempDirectory = "/memory/tmp/";

 private:
  std::map<std::string, std::shared_ptr<MemoryData>> files_;
  unsigned tempCount_ = 0;
  double clock_ = 0;
};

}  // namespace varnel::testing
