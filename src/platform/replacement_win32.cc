// A replacement is written under ".varnel-XXXXXXXX.tmp" in the directory of
// the file it replaces, flushed, and moved over it with write-through, so
// that the name holds either the earlier file or the whole new one.
#include <optional>
#include <utility>

#include "platform/file_limits.h"
#include "platform/file_win32.h"
#include "platform/replacement.h"
#include "platform/system_cause.h"
#include "platform/temp_registry.h"

namespace varnel::platform {
namespace {

/// How often a temporary name is drawn anew when the name is taken.
constexpr int kTempNameAttempts = 100;

/// The directory part of `name` with its separator ("C:" for "C:name");
/// empty for a bare name.
std::string directoryPart(const std::string& name) {
  size_t separator = name.find_last_of("\\/");
  if (separator != std::string::npos) return name.substr(0, separator + 1);
  if (name.size() >= 2 && name[1] == ':') return name.substr(0, 2);
  return {};
}

/// Whether `name` may be replaced: it is missing, or it is a plain disk file
/// that may be written. A device, a pipe, a directory, a read-only file or
/// a reparse point (a symbolic link, a junction) is written directly, or
/// refused there, as before.
bool isReplaceable(const std::string& name) {
  if (isDeviceNamespace(name)) return false;
  HANDLE handle =
      createFile(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  constexpr DWORD kRefused =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY;
  BY_HANDLE_FILE_INFORMATION info;
  const bool plain = GetFileType(handle) == FILE_TYPE_DISK &&
                     GetFileInformationByHandle(handle, &info) &&
                     (info.dwFileAttributes & kRefused) == 0;
  CloseHandle(handle);
  return plain;
}

class Win32Replacement final : public ReplacementFile {
 public:
  Win32Replacement(std::string finalName, std::string tempName, HANDLE handle)
      : final_(std::move(finalName)), temp_(std::move(tempName)), file_(handle, 0) {}

  ~Win32Replacement() override {
    if (!finished_) discard();
  }

  File& file() override { return file_; }

  void addExecutePermissionOf(const std::string&) override {
    // Windows runs any file whose name ends in .exe: there is no permission
    // to add.
  }

  bool commit() override {
    if (finished_) return false;
    std::optional<std::wstring> from = extendedName(temp_);
    std::optional<std::wstring> to = extendedName(final_);
    if (!file_.sync() || !file_.close() || !from || !to || !move(*from, *to)) {
      // The cause is that of the step that failed, not of the cleanup.
      KeptSystemCause cause;
      discard();
      return false;
    }
    finished_ = true;
    unregisterTemporary(temp_);
    return true;
  }

 private:
  /// Gives the temporary file `from` the final name `to`.
  static bool move(const std::wstring& from, const std::wstring& to) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    noteFailedCall("MoveFileEx");
    return false;
  }

  /// Closes and removes the temporary file; only once.
  void discard() {
    file_.close();
    deleteNamedFile(temp_.c_str());
    unregisterTemporary(temp_);
    finished_ = true;
  }

  std::string final_;
  std::string temp_;
  Win32File file_;
  bool finished_ = false;  ///< Committed or discarded.
};

}  // namespace

std::unique_ptr<ReplacementFile> createSystemReplacement(const std::string& name) {
  if (!isUsableName(name) || !isReplaceable(name)) return nullptr;
  const std::string directory = directoryPart(name);
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    std::string temp = directory + ".varnel-" + randomSuffix() + ".tmp";
    // CREATE_NEW never opens a file that is there already. Delete sharing
    // lets a stop remove the file while it is still open.
    HANDLE handle = createFile(temp, GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL);
    if (handle != INVALID_HANDLE_VALUE) {
      registerTemporary(temp);
      return std::make_unique<Win32Replacement>(name, std::move(temp), handle);
    }
    DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return nullptr;
  }
  return nullptr;
}

}  // namespace varnel::platform
