// An environment held in memory, for the fuzz targets and the tests of
// code that takes one: a map of names to files, as a file system, with
// faults where a test asks for them and a record of what the tool asked
// for.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "support/memory_file.h"

namespace varnel::testing {

/// An environment whose file system is a map of names to contents: only
/// the files it holds exist; a file written, replaced or removed under a
/// name is what later opens of that name find; each file has an identity
/// of its own, which every name it is held under shares. Console output,
/// the message file and the viewer are swallowed; every other service
/// answers as an empty system would. Records what the tool asked for, so
/// that a test can check it.
class MemoryEnv final : public platform::Env {
 public:
  /// Holds `data` under `name`, in place of any file held there.
  void addFile(const std::string& name, std::shared_ptr<MemoryData> data);

  bool failTempFiles = false;     ///< `createTempFile` and `createSpoolFile` make no file.
  unsigned tempFailingWrite = 0;  ///< Given to every new temporary file.
  bool tempFailClose = false;     ///< Given to every new temporary file.

  std::vector<std::string> updateNames;  ///< Every name asked for update.
  unsigned writingOpens = 0;             ///< Calls of `openForWriting`.

  /// The files that exist now, temporary ones included.
  const std::map<std::string, std::shared_ptr<MemoryData>>& files() const { return files_; }

  std::unique_ptr<platform::File> openForReading(const std::string& name) override;
  /// Counted; the file held under `name` emptied, or a new one made there.
  std::unique_ptr<platform::File> openForWriting(const std::string& name) override;
  std::unique_ptr<platform::File> openForUpdate(const std::string& name) override;
  std::optional<platform::TempFile> createTempFile() override;
  std::unique_ptr<platform::File> createSpoolFile() override;
  /// New contents that take `name` only when committed.
  std::unique_ptr<platform::ReplacementFile> createReplacement(const std::string& name) override;
  std::optional<platform::FileIdentity> identify(const std::string& name) override;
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
