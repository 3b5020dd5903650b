// Reads and writes on a Windows file handle, in pieces that fit a DWORD and
// at explicit offsets, and the naming helpers of the Win32 environment.

// rand_s is declared only on request, before the first runtime header.
#define _CRT_RAND_S
#include "platform/file_win32.h"

#include <stdlib.h>

#include "platform/file_limits.h"
#include "platform/system_cause.h"

namespace varnel::platform {
namespace {

/// An OVERLAPPED that names the file offset `position`.
OVERLAPPED at(uint64_t position) {
  OVERLAPPED overlapped = {};
  overlapped.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
  overlapped.OffsetHigh = static_cast<DWORD>(position >> 32);
  return overlapped;
}

/// The next piece of a transfer with `left` bytes to go.
DWORD piece(size_t left) {
  return left < kMaxTransfer ? static_cast<DWORD>(left) : kMaxTransfer;
}

}  // namespace

bool isDeviceNamespace(const std::string& name) {
  return name.size() >= 4 && (name[0] == '\\' || name[0] == '/') &&
         (name[1] == '\\' || name[1] == '/') && name[2] == '.' &&
         (name[3] == '\\' || name[3] == '/');
}

UINT legacyAnsiCodePage() {
  const UINT process = GetACP();
  if (process != CP_UTF8) return process;
  // The manifest switched this process to UTF-8; the system's own code page
  // is still the one of its locale.
  DWORD codePage = 0;
  if (GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                     reinterpret_cast<LPWSTR>(&codePage), sizeof codePage / sizeof(WCHAR)) == 0 ||
      codePage == 0 || codePage == CP_UTF8) {
    // A locale without a code page of its own: the usual Western one.
    return 1252;
  }
  return codePage;
}

namespace {

/// Whether `name` is valid UTF-8 (ASCII included).
bool isUtf8(const std::string& name) {
  if (name.empty()) return true;
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(),
                             static_cast<int>(name.size()), nullptr, 0) > 0;
}

/// Whether every byte of `name` is ASCII, which every code page reads alike.
bool isAscii(const std::string& name) {
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::optional<std::wstring> wideName(const std::string& name) {
  const UINT codePage = isUtf8(name) ? CP_UTF8 : legacyAnsiCodePage();
  const int size = static_cast<int>(name.size());
  if (size == 0) return std::wstring();
  int length = MultiByteToWideChar(codePage, 0, name.data(), size, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(codePage, 0, name.data(), size, wide.data(), length);
  return wide;
}

bool needsWideCall(const std::string& name) {
  if (isAscii(name)) return false;
  return (GetACP() == CP_UTF8) != isUtf8(name);
}

std::optional<std::wstring> extendedName(const std::string& name) {
  std::optional<std::wstring> wide = wideName(name);
  if (!wide || wide->empty()) return std::nullopt;
  DWORD needed = GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
  if (needed == 0) return std::nullopt;
  std::wstring full(needed, L'\0');
  DWORD written = GetFullPathNameW(wide->c_str(), needed, full.data(), nullptr);
  if (written == 0 || written >= needed) return std::nullopt;
  full.resize(written);
  if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

HANDLE createFile(const std::string& name, DWORD access, DWORD share, DWORD disposition,
                  DWORD flags) {
  if (needsWideCall(name)) {
    // Relative names keep their meaning: the long form only where needed.
    std::optional<std::wstring> wide = wideName(name);
    if (!wide) {
      SetLastError(ERROR_INVALID_NAME);
      return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = CreateFileW(wide->c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILENAME_EXCED_RANGE) {
      return handle;
    }
  } else {
    HANDLE handle = CreateFileA(name.c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILENAME_EXCED_RANGE) {
      return handle;
    }
  }
  std::optional<std::wstring> extended = extendedName(name);
  if (!extended) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(extended->c_str(), access, share, nullptr, disposition, flags, nullptr);
}

bool deleteNamedFile(const char* name) {
  if (needsWideCall(name)) {
    std::optional<std::wstring> wide = wideName(name);
    if (wide && DeleteFileW(wide->c_str())) return true;
  } else {
    if (DeleteFileA(name)) return true;
  }
  if (GetLastError() != ERROR_FILENAME_EXCED_RANGE) return false;
  std::optional<std::wstring> extended = extendedName(name);
  return extended && DeleteFileW(extended->c_str());
}

std::string randomSuffix() {
  // Uniqueness comes from CREATE_NEW; the randomness only keeps the names
  // hard to guess and collisions rare.
  static unsigned counter = 0;
  unsigned value = 0;
  if (rand_s(&value) != 0) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    value = static_cast<unsigned>(now.QuadPart) ^ (GetCurrentProcessId() << 16) ^ (++counter);
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string suffix(8, '0');
  for (char& digit : suffix) {
    digit = kDigits[value & 0xF];
    value >>= 4;
  }
  return suffix;
}

Win32File::Win32File(HANDLE handle, uint64_t size)
    : handle_(handle), size_(size), positioned_(GetFileType(handle) == FILE_TYPE_DISK) {}

int64_t Win32File::read(void* buffer, size_t count) {
  int64_t got = readAt(position_, buffer, count);
  if (got > 0) position_ += static_cast<uint64_t>(got);
  return got;
}

bool Win32File::write(const void* buffer, size_t count) {
  if (!writeAt(position_, buffer, count)) return false;
  position_ += count;
  return true;
}

bool Win32File::seek(uint64_t position) {
  if (position > static_cast<uint64_t>(INT64_MAX)) return false;
  if (!positioned_) {
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(position);
    if (!SetFilePointerEx(handle_, distance, nullptr, FILE_BEGIN)) {
      noteFailedCall("SetFilePointerEx");
      return false;
    }
  }
  position_ = position;
  return true;
}

int64_t Win32File::readAt(uint64_t position, void* buffer, size_t count) {
  if (!fitsOffset(position, count)) return -1;
  auto* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    OVERLAPPED where = at(position + done);
    DWORD got = 0;
    if (!ReadFile(handle_, out + done, piece(count - done), &got, positioned_ ? &where : nullptr)) {
      // A read that starts at or beyond the end reports that as an error.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      noteFailedCall("ReadFile");
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<int64_t>(done);
}

bool Win32File::writeAt(uint64_t position, const void* buffer, size_t count) {
  if (!fitsOffset(position, count)) return false;
  const auto* in = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    OVERLAPPED where = at(position + done);
    DWORD put = 0;
    if (!WriteFile(handle_, in + done, piece(count - done), &put, positioned_ ? &where : nullptr)) {
      noteFailedCall("WriteFile");
      return false;
    }
    if (put == 0) return false;
    done += put;
  }
  return true;
}

bool Win32File::truncate() {
  if (handle_ == INVALID_HANDLE_VALUE || !positioned_) return false;
  LARGE_INTEGER start;
  start.QuadPart = 0;
  if (SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN) != 0 && SetEndOfFile(handle_) != 0) {
    return true;
  }
  noteFailedCall("SetEndOfFile");
  return false;
}

bool Win32File::sync() {
  if (!positioned_ || FlushFileBuffers(handle_) != 0) return true;
  noteFailedCall("FlushFileBuffers");
  return false;
}

bool Win32File::close() {
  if (handle_ == INVALID_HANDLE_VALUE) return true;
  BOOL closed = CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
  if (closed != 0) return true;
  noteFailedCall("CloseHandle");
  return false;
}

}  // namespace varnel::platform
