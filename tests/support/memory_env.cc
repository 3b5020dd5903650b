/*
 * Keeps a file system as one map from names to shared contents. Opening a name wraps its contents
 * in a new file object with its own position, so handles on one name see each other's writes, and
 * a handle keeps its contents alive after the name is removed or given to others. A replacement
 * collects its bytes in contents outside the map, and its commit puts them under the name.
 */
#include "support/memory_env.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

namespace varnel::testing {
namespace {

/// New contents for a name of `files`, which take it when committed.
class MemoryReplacement final : public platform::ReplacementFile {
 public:
  MemoryReplacement(std::map<std::string, std::shared_ptr<MemoryData>>& files, std::string name)
      : files_(files), name_(std::move(name)), file_(data_) {}

  platform::File& file() override { return file_; }
  void addExecutePermissionOf(const std::string&) override {}
  bool commit() override {
    if (!data_->sync()) return false;
    // The name gets other contents instead of new bytes in the old ones, so handles opened before
    // the commit go on reading the old file.
    files_[name_] = data_;
    return true;
  }

 private:
  std::map<std::string, std::shared_ptr<MemoryData>>& files_;
  std::string name_;
  // Must stay declared before `file_`: members are built in declaration order, and `file_` is
  // built from this pointer.
  std::shared_ptr<MemoryData> data_ = std::make_shared<MemoryData>();
  MemoryFile file_;
};

}  // namespace

void MemoryEnv::addFile(const std::string& name, std::shared_ptr<MemoryData> data) {
  files_[name] = std::move(data);
}

std::unique_ptr<platform::File> MemoryEnv::openForReading(const std::string& name) {
  auto found = files_.find(name);
  if (found == files_.end()) return nullptr;
  return std::make_unique<MemoryFile>(found->second);
}

std::unique_ptr<platform::File> MemoryEnv::openForWriting(const std::string& name) {
  ++writingOpens;
  // For a new name, `operator[]` adds a null entry. The reference lets the assignment below fill
  // that entry in the map itself.
  std::shared_ptr<MemoryData>& data = files_[name];
  if (data) {
    data->resize(0);
  } else {
    data = std::make_shared<MemoryData>();
  }
  return std::make_unique<MemoryFile>(data);
}

std::unique_ptr<platform::File> MemoryEnv::openForUpdate(const std::string& name) {
  // Recorded before the lookup, so names that do not exist are listed too.
  updateNames.push_back(name);
  return openForReading(name);
}

std::optional<platform::TempFile> MemoryEnv::createTempFile() {
  if (failTempFiles) return std::nullopt;
  auto data = std::make_shared<MemoryData>();
  data->failingWrite = tempFailingWrite;
  data->failClose = tempFailClose;
  // The count never goes down, so removing "temp1" does not free its name: the next file is
  // "temp2".
  std::string name = std::string(kTempDirectory) + "temp" + std::to_string(++tempCount_);
  files_[name] = data;
  return platform::TempFile{name, std::make_unique<MemoryFile>(data)};
}

std::unique_ptr<platform::File> MemoryEnv::createSpoolFile() {
  if (failTempFiles) return nullptr;
  // Nameless: it is no file of the environment, and goes with its handle.
  return std::make_unique<MemoryFile>(std::make_shared<MemoryData>());
}

std::unique_ptr<platform::ReplacementFile> MemoryEnv::createReplacement(const std::string& name) {
  return std::make_unique<MemoryReplacement>(files_, name);
}

std::optional<platform::FileIdentity> MemoryEnv::identify(const std::string& name) {
  auto found = files_.find(name);
  if (found == files_.end()) return std::nullopt;
  // The contents themselves are the file: their address tells them apart.
  return platform::FileIdentity{1, reinterpret_cast<uintptr_t>(found->second.get())};
}

void MemoryEnv::endForStop() {
  std::abort();
}

}  // namespace varnel::testing
