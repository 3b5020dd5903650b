// Test doubles for the platform seam: an environment that records console
// output, one that serves a file cut short, and a fresh temporary directory
// per test. The in-memory files themselves are in memory_file.h.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include "platform/env.h"
#include "platform/env_wrapper.h"
#include "support/memory_file.h"

namespace varnel::testing {

/// The system's environment with the console captured and no viewer.
/// Subclass it to fault single services.
class CapturingEnv : public platform::EnvWrapper {
 public:
  CapturingEnv() : EnvWrapper(platform::systemEnv()) {}

  std::string out;
  std::string err;

  bool openInViewer(const std::string&) override { return false; }
  void writeConsole(platform::Stream stream, std::string_view text, bool) override {
    (stream == platform::Stream::kOut ? out : err).append(text);
  }
  bool isTerminal(platform::Stream) override { return false; }
  /// The captured console is no file.
  std::optional<platform::FileIdentity> identifyStream(platform::Stream) override {
    return std::nullopt;
  }
};

/// Serves the file `name` from memory, delivering only its first `cut` bytes
/// while still reporting its full size, as a file cut while it is read does.
/// Other files come from the system.
class CutFileEnv : public CapturingEnv {
 public:
  CutFileEnv(std::string name, std::string contents, size_t cut)
      : name_(std::move(name)), contents_(std::move(contents)), cut_(cut) {}

  std::unique_ptr<platform::File> openForReading(const std::string& name) override {
    if (name != name_) return target().openForReading(name);
    auto data = std::make_shared<MemoryData>(contents_, 0, contents_.size());
    auto file = std::make_unique<MemoryFile>(data);
    data->resize(cut_);
    return file;
  }
  std::unique_ptr<platform::File> openForSteadyReading(const std::string& name) override {
    return openForReading(name);
  }

 private:
  std::string name_;
  std::string contents_;
  size_t cut_;
};

/// A new empty directory, removed with its contents at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "varnel-test-XXXXXX").string();
    path_ = mkdtempOrThrow(pattern);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  /// The full name of `name` inside the directory.
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  static std::filesystem::path mkdtempOrThrow(std::string pattern);
  std::filesystem::path path_;
};

/// Writes `contents` to the file `name`, replacing it.
inline void writeFile(const std::string& name, const std::string& contents) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

/// The whole contents of the file `name`.
inline std::string readFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace varnel::testing
