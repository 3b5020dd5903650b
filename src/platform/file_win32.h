// File handles and names on Windows, shared by the parts of the Win32
// environment.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/env.h"

namespace varnel::platform {

/// The largest piece handed to one ReadFile or WriteFile call.
constexpr DWORD kMaxTransfer = 1u << 30;

/// Whether `name` lies in the device namespace ("\\.\"), where opening a
/// name can itself have an effect (a named pipe counts it as a client).
bool isDeviceNamespace(const std::string& name);

/// The system's legacy ANSI code page: the one that names were written in by
/// programs that knew no UTF-8, also when this process runs in UTF-8.
UINT legacyAnsiCodePage();

/// `name` in UTF-16: read as UTF-8 when it is valid UTF-8, otherwise in the
/// legacy ANSI code page. nullopt when it cannot be converted.
std::optional<std::wstring> wideName(const std::string& name);

/// Whether the *A calls would read `name` in another code page than
/// `wideName` does, so that it must go to the wide calls: a name that is not
/// valid UTF-8 in a process whose code page is UTF-8, or a valid UTF-8 name
/// beyond ASCII in a process whose code page is a legacy one.
bool needsWideCall(const std::string& name);

/// The "\\?\" form of the full path of `name`, converted as `wideName`
/// converts it; that form has no MAX_PATH limit.
std::optional<std::wstring> extendedName(const std::string& name);

/// CreateFileA with no security attributes and no template. A name that is
/// too long for the *A calls, or that they would read in the wrong code page
/// (`needsWideCall`), is opened through CreateFileW instead.
HANDLE createFile(const std::string& name, DWORD access, DWORD share, DWORD disposition,
                  DWORD flags);

/// Deletes the file `name`, through its long form when the *A call finds it
/// too long or would read it in the wrong code page. False when it could
/// not be deleted.
bool deleteNamedFile(const char* name);

/// Eight random hexadecimal digits for a temporary name.
std::string randomSuffix();

/// A file handle with a tracked position. On a disk file every read and
/// write names its offset, so the handle's own file pointer never matters
/// and positioned transfers leave the tracked position alone; other handles
/// (a console, a pipe, the NUL device) are read and written in sequence.
class Win32File final : public File {
 public:
  /// Takes ownership of `handle`, a file of `size` bytes positioned at its
  /// start.
  Win32File(HANDLE handle, uint64_t size);
  ~Win32File() override { close(); }
  Win32File(const Win32File&) = delete;
  Win32File& operator=(const Win32File&) = delete;

  int64_t read(void* buffer, size_t count) override;
  bool write(const void* buffer, size_t count) override;
  bool seek(uint64_t position) override;
  int64_t readAt(uint64_t position, void* buffer, size_t count) override;
  bool writeAt(uint64_t position, const void* buffer, size_t count) override;
  uint64_t tell() const override { return position_; }
  uint64_t size() const override { return size_; }
  /// A console, a pipe or the NUL device keeps nothing to store; flushing a
  /// pipe would wait for its reader.
  bool sync() override;
  bool truncate() override;
  bool close() override;

 private:
  HANDLE handle_;
  uint64_t size_;
  bool positioned_;
  uint64_t position_ = 0;
};

}  // namespace varnel::platform
