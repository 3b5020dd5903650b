// An environment that hands every call on to another one, so that a test
// double overrides only the services it changes.
#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace varnel::platform {

/// Forwards every method of `Env` to a target environment. A double that
/// serves files of its own in `openForReading` serves them to
/// `openForSteadyReading` too only where it overrides that as well.
class EnvWrapper : public Env {
 public:
  /// Forwards to `target`, which must outlive the wrapper.
  explicit EnvWrapper(Env& target) : target_(target) {}
  /// Not copied: a copy would hand calls to the original's target, not to
  /// the original, so a wrapper of a wrapper is made from it as an `Env&`.
  EnvWrapper(const EnvWrapper&) = delete;
  EnvWrapper& operator=(const EnvWrapper&) = delete;

  /// The environment calls are handed on to.
  Env& target() const { return target_; }

  std::unique_ptr<File> openForReading(const std::string& name) override {
    return target_.openForReading(name);
  }
  std::unique_ptr<File> openForSteadyReading(const std::string& name) override {
    return target_.openForSteadyReading(name);
  }
  std::unique_ptr<File> openForWriting(const std::string& name) override {
    return target_.openForWriting(name);
  }
  std::unique_ptr<File> openForUpdate(const std::string& name) override {
    return target_.openForUpdate(name);
  }
  size_t roomForOpenFiles(size_t wanted) override { return target_.roomForOpenFiles(wanted); }
  std::optional<TempFile> createTempFile() override { return target_.createTempFile(); }
  std::unique_ptr<File> createSpoolFile() override { return target_.createSpoolFile(); }
  std::unique_ptr<ReplacementFile> createReplacement(const std::string& name) override {
    return target_.createReplacement(name);
  }
  std::optional<FileIdentity> identify(const std::string& name) override {
    return target_.identify(name);
  }
  std::optional<FileIdentity> identifyStream(Stream stream) override {
    return target_.identifyStream(stream);
  }
  std::optional<std::vector<FolderEntry>> listFolder(const std::string& name) override {
    return target_.listFolder(name);
  }
  void removeFile(const std::string& name) override { target_.removeFile(name); }
  std::optional<std::string> tempDirectory() override { return target_.tempDirectory(); }
  bool writeMessageFile(const std::string& path, std::string_view bytes) override {
    return target_.writeMessageFile(path, bytes);
  }
  bool openInViewer(const std::string& path) override { return target_.openInViewer(path); }
  std::optional<std::string> executablePath() override { return target_.executablePath(); }
  void copyExecutePermission(const std::string& source, const std::string& target) override {
    target_.copyExecutePermission(source, target);
  }
  std::optional<std::string> environmentVariable(const std::string& name) override {
    return target_.environmentVariable(name);
  }
  void writeConsole(Stream stream, std::string_view text, bool flush) override {
    target_.writeConsole(stream, text, flush);
  }
  bool isTerminal(Stream stream) override { return target_.isTerminal(stream); }
  ConsoleSituation consoleSituation() override { return target_.consoleSituation(); }
  void waitForEnter() override { target_.waitForEnter(); }
  double monotonicSeconds() override { return target_.monotonicSeconds(); }
  std::unique_ptr<Worker> startWorker() override { return target_.startWorker(); }
  void holdStops(bool hold) override { target_.holdStops(hold); }
  bool stopRequested() override { return target_.stopRequested(); }
  [[noreturn]] void endForStop() override {
    target_.endForStop();
    // The target never returns either; the compiler cannot see that through
    // a virtual call.
    std::abort();
  }

 private:
  Env& target_;
};

}  // namespace varnel::platform
