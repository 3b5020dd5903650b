// The environment inside a web page's worker (WebAssembly, Emscripten).
//
// There is no file system: every file is an entry of the worker's file store
// (web/page/file_store.js), reached by name through the few calls below. A file
// the user gave the page is a Blob read in slices, so an input of any size
// costs only the slices being read; what the core writes stays in the store
// too (outside this module's memory), where a file the user gave keeps its
// unchanged bytes in the Blob and only the pieces written are held. Console
// text, the message file and the viewer are handed to the page through the
// worker's channel to it (web/page/page_channel.js), apart from the files.
#include <emscripten.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/env.h"
#include "platform/stops.h"
#include "platform/store_mode.h"

namespace varnel::platform {
namespace {

// The store's calls. Positions and sizes travel as doubles, exact below 2^53.
// clang-format off
EM_JS(int, storeOpen, (const char* name, int mode), {
  return self.varnelStore.open(UTF8ToString(name), mode);
});
EM_JS(double, storeSize, (int handle), {
  return self.varnelStore.size(handle);
});
EM_JS(double, storeRead, (int handle, double position, void* buffer, double count), {
  return self.varnelStore.read(handle, position, HEAPU8.subarray(buffer, buffer + count));
});
EM_JS(int, storeWrite, (int handle, double position, const void* buffer, double count), {
  return self.varnelStore.write(handle, position, HEAPU8.subarray(buffer, buffer + count));
});
EM_JS(void, storeClose, (int handle), {
  self.varnelStore.close(handle);
});
EM_JS(double, storeIdentify, (const char* name), {
  return self.varnelStore.identify(UTF8ToString(name));
});
EM_JS(void, storeRemove, (const char* name), {
  self.varnelStore.remove(UTF8ToString(name));
});
EM_JS(int, storeRename, (const char* from, const char* to), {
  return self.varnelStore.rename(UTF8ToString(from), UTF8ToString(to));
});
// What goes to the page, not to a file: the worker's channel to it.
EM_JS(void, pageConsole, (int stream, const char* text, double count), {
  self.varnelPage.console(stream, HEAPU8.slice(text, text + count));
});
EM_JS(int, pageMessageFile, (const char* path, const char* bytes, double count), {
  return self.varnelPage.messageFile(UTF8ToString(path), HEAPU8.slice(bytes, bytes + count));
});
EM_JS(int, pageOpenViewer, (const char* path), {
  return self.varnelPage.openViewer(UTF8ToString(path));
});
EM_JS(double, pageClock, (), {
  return performance.now() / 1000;
});
// clang-format on

/// An open entry of the store with this side's current position.
class StoreFile final : public File {
 public:
  StoreFile(int handle, bool writable)
      : handle_(handle), writable_(writable), size_(static_cast<uint64_t>(storeSize(handle))) {}
  ~StoreFile() override { close(); }

  int64_t read(void* buffer, size_t count) override {
    const int64_t got = readAt(position_, buffer, count);
    if (got > 0) position_ += static_cast<uint64_t>(got);
    return got;
  }
  bool write(const void* buffer, size_t count) override {
    if (!writeAt(position_, buffer, count)) return false;
    position_ += count;
    return true;
  }
  bool seek(uint64_t position) override {
    position_ = position;
    return true;
  }
  int64_t readAt(uint64_t position, void* buffer, size_t count) override {
    if (handle_ == 0) return -1;
    if (count == 0) return 0;
    return static_cast<int64_t>(
        storeRead(handle_, static_cast<double>(position), buffer, static_cast<double>(count)));
  }
  bool writeAt(uint64_t position, const void* buffer, size_t count) override {
    if (handle_ == 0 || !writable_) return false;
    if (count == 0) return true;
    return storeWrite(handle_, static_cast<double>(position), buffer, static_cast<double>(count)) !=
           0;
  }
  uint64_t tell() const override { return position_; }
  uint64_t size() const override { return size_; }
  bool sync() override { return handle_ != 0; }
  bool close() override {
    if (handle_ != 0) storeClose(handle_);
    handle_ = 0;
    return true;
  }

 private:
  int handle_;
  bool writable_;
  uint64_t size_;
  uint64_t position_ = 0;
};

/// The store's file `name`, opened as `mode` says; null where it has none.
std::unique_ptr<File> openStore(const std::string& name, StoreMode mode) {
  if (name.empty()) return nullptr;
  const int handle = storeOpen(name.c_str(), static_cast<int>(mode));
  if (handle == 0) return nullptr;
  return std::make_unique<StoreFile>(handle, mode != StoreMode::kRead);
}

/// A new entry under a name of its own that takes the final name on commit.
class StoreReplacement final : public ReplacementFile {
 public:
  StoreReplacement(std::string name, std::string temporary, std::unique_ptr<File> file)
      : name_(std::move(name)), temporary_(std::move(temporary)), file_(std::move(file)) {}
  ~StoreReplacement() override {
    file_->close();
    if (!committed_) storeRemove(temporary_.c_str());
  }

  File& file() override { return *file_; }
  void addExecutePermissionOf(const std::string&) override {}
  bool commit() override {
    file_->close();
    committed_ = storeRename(temporary_.c_str(), name_.c_str()) != 0;
    return committed_;
  }

 private:
  std::string name_;
  std::string temporary_;
  std::unique_ptr<File> file_;
  bool committed_ = false;
};

/// A store entry that the run alone knows, removed with the last handle.
class SpoolEntry final : public File {
 public:
  SpoolEntry(std::string name, std::unique_ptr<File> file)
      : name_(std::move(name)), file_(std::move(file)) {}
  ~SpoolEntry() override {
    file_->close();
    storeRemove(name_.c_str());
  }

  int64_t read(void* buffer, size_t count) override { return file_->read(buffer, count); }
  bool write(const void* buffer, size_t count) override { return file_->write(buffer, count); }
  bool seek(uint64_t position) override { return file_->seek(position); }
  int64_t readAt(uint64_t position, void* buffer, size_t count) override {
    return file_->readAt(position, buffer, count);
  }
  bool writeAt(uint64_t position, const void* buffer, size_t count) override {
    return file_->writeAt(position, buffer, count);
  }
  uint64_t tell() const override { return file_->tell(); }
  uint64_t size() const override { return file_->size(); }
  bool sync() override { return file_->sync(); }
  bool close() override { return file_->close(); }

 private:
  std::string name_;
  std::unique_ptr<File> file_;
};

class WasmEnv final : public Env {
 public:
  std::unique_ptr<File> openForReading(const std::string& name) override {
    return openStore(name, StoreMode::kRead);
  }
  std::unique_ptr<File> openForWriting(const std::string& name) override {
    return openStore(name, StoreMode::kWrite);
  }
  std::unique_ptr<File> openForUpdate(const std::string& name) override {
    return openStore(name, StoreMode::kUpdate);
  }

  std::optional<TempFile> createTempFile() override {
    std::string name = "/tmp/varnel-" + std::to_string(++temporaries_);
    std::unique_ptr<File> file = openStore(name, StoreMode::kWrite);
    if (!file) return std::nullopt;
    return TempFile{std::move(name), std::move(file)};
  }

  std::unique_ptr<File> createSpoolFile() override {
    std::string name = "/tmp/varnel-spool-" + std::to_string(++temporaries_);
    std::unique_ptr<File> file = openStore(name, StoreMode::kWrite);
    if (!file) return nullptr;
    return std::make_unique<SpoolEntry>(std::move(name), std::move(file));
  }

  std::unique_ptr<ReplacementFile> createReplacement(const std::string& name) override {
    if (name.empty()) return nullptr;
    std::string temporary = name + ".part-" + std::to_string(++temporaries_);
    std::unique_ptr<File> file = openStore(temporary, StoreMode::kWrite);
    if (!file) return nullptr;
    return std::make_unique<StoreReplacement>(name, std::move(temporary), std::move(file));
  }

  std::optional<FileIdentity> identify(const std::string& name) override {
    const double id = name.empty() ? 0 : storeIdentify(name.c_str());
    if (id == 0) return std::nullopt;
    return FileIdentity{1, static_cast<uint64_t>(id)};
  }

  // The page's console is no file that an output could lead to.
  std::optional<FileIdentity> identifyStream(Stream) override { return std::nullopt; }

  void removeFile(const std::string& name) override { storeRemove(name.c_str()); }

  std::optional<std::string> tempDirectory() override { return std::string("/tmp/"); }

  bool writeMessageFile(const std::string& path, std::string_view bytes) override {
    return pageMessageFile(path.c_str(), bytes.data(), static_cast<double>(bytes.size())) != 0;
  }

  bool openInViewer(const std::string& path) override { return pageOpenViewer(path.c_str()) != 0; }

  std::optional<std::string> executablePath() override { return std::nullopt; }

  void copyExecutePermission(const std::string&, const std::string&) override {}

  void writeConsole(Stream stream, std::string_view text, bool) override {
    // The page shows each piece as it comes; nothing is held back here.
    if (text.empty()) return;
    pageConsole(stream == Stream::kOut ? 1 : 2, text.data(), static_cast<double>(text.size()));
  }

  bool isTerminal(Stream) override { return false; }

  double monotonicSeconds() override { return pageClock(); }

  // A page cannot be interrupted halfway through a call: the worker runs
  // each operation to its end, or the page ends the worker as a whole.
  void holdStops(bool) override {}
  bool stopRequested() override { return false; }
  [[noreturn]] void endForStop() override { std::abort(); }

 private:
  unsigned temporaries_ = 0;
};

}  // namespace

void prepareProcess() {}

void openMissingStandardStreams() {}

Env& systemEnv() {
  static WasmEnv instance;
  return instance;
}

}  // namespace varnel::platform
