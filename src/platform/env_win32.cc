// The environment on Windows: file handles from CreateFileA, the temporary
// directory from GetTempPathA and the desktop's viewer through ShellExecuteA.
// The manifest makes UTF-8 the process code page, so names are handed to the
// *A calls unchanged, as bytes; a name those calls would misread goes to the
// wide calls (file_win32.h). No file and no console stream is ever
// translated as text. No command interpreter is involved.

#include "platform/file_win32.h"
// windows.h first: these headers rely on its types.
#include <fcntl.h>
#include <io.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/doubling_lookup.h"
#include "platform/env.h"
#include "platform/file_limits.h"
#include "platform/process_environment.h"
#include "platform/replacement.h"
#include "platform/stdio_streams.h"
#include "platform/stops.h"
#include "platform/system_cause.h"
#include "platform/temp_registry.h"

namespace varnel::platform {
namespace {

/// How often a temporary name is drawn anew when the name is taken.
constexpr int kTempNameAttempts = 100;

/// Whether `handle` is a file on a disk (not a console, pipe, device or
/// directory), so that it has a size and can be positioned.
bool isDiskFile(HANDLE handle) {
  if (GetFileType(handle) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

/// Opens an existing disk file with `access`, sharing it the way the C
/// runtime's file streams do; nullptr for anything that is not a disk file.
std::unique_ptr<File> openExisting(const std::string& name, DWORD access,
                                   DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE) {
  forgetSystemCause();
  if (!isUsableName(name)) return nullptr;
  HANDLE handle = createFile(name, access, share, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) {
    noteFailedCall("CreateFile");
    return nullptr;
  }
  LARGE_INTEGER size;
  if (!isDiskFile(handle) || !GetFileSizeEx(handle, &size) || size.QuadPart < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  return std::make_unique<Win32File>(handle, static_cast<uint64_t>(size.QuadPart));
}

/// Sets the three standard streams of the C runtime to binary mode, so that
/// "\n" reaches the console and redirected files as one byte.
void setBinaryStandardStreams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

/// The console's output code page before this run changed it.
UINT previousOutputCodePage = 0;

/// Gives the console back the output code page it had.
void restoreOutputCodePage() {
  if (previousOutputCodePage != 0) SetConsoleOutputCP(previousOutputCodePage);
}

/// Has the console show what the run writes as UTF-8, the code page the
/// manifest gives the process, so names and messages appear as they are
/// written; the console's own code page comes back when the run ends, for
/// the programs that share it.
void useUtf8Console() {
  const UINT previous = GetConsoleOutputCP();
  if (previous == 0 || previous == CP_UTF8 || GetACP() != CP_UTF8) return;
  if (!SetConsoleOutputCP(CP_UTF8)) return;
  previousOutputCodePage = previous;
  std::atexit(restoreOutputCodePage);
}

class Win32Env final : public Env {
 public:
  Win32Env() {
    setBinaryStandardStreams();
    useUtf8Console();
  }

  std::unique_ptr<File> openForReading(const std::string& name) override {
    // Delete sharing lets a stop remove a temporary file while it is being
    // read, as the extracted patch is in the writing pass.
    return openExisting(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  }

  std::unique_ptr<File> openForSteadyReading(const std::string& name) override {
    // No write sharing: no other program can write the file while the run
    // reads it, and a file that one is writing already is not opened.
    return openExisting(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
  }

  std::unique_ptr<File> openForWriting(const std::string& name) override {
    forgetSystemCause();
    if (!isUsableName(name)) return nullptr;
    HANDLE handle = createFile(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) {
      noteFailedCall("CreateFile");
      return nullptr;
    }
    return std::make_unique<Win32File>(handle, 0);
  }

  std::unique_ptr<File> openForUpdate(const std::string& name) override {
    // Read sharing only: while the run writes the file, no other program
    // can open it for writing, nor a check that denies write sharing.
    return openExisting(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ);
  }

  // Handles have no limit of their own that a run could reach.
  size_t roomForOpenFiles(size_t wanted) override { return wanted; }

  std::optional<TempFile> createTempFile() override {
    forgetSystemCause();
    std::optional<std::string> directory = tempDirectory();
    if (!directory) return std::nullopt;
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
      std::string name = *directory + "varnel-" + randomSuffix() + ".tmp";
      // CREATE_NEW fails rather than opening a file that already exists, so
      // no other process can have placed the file there first. The directory
      // is the user's own, and the new file takes its access rights.
      // Delete sharing lets a stop remove the file while it is still open.
      HANDLE handle = createFile(name, GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL);
      if (handle != INVALID_HANDLE_VALUE) {
        registerTemporary(name);
        return TempFile{name, std::make_unique<Win32File>(handle, 0)};
      }
      DWORD error = GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
        noteSystemCause("CreateFile", static_cast<int>(error));
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::unique_ptr<File> createSpoolFile() override {
    forgetSystemCause();
    std::optional<std::string> directory = tempDirectory();
    if (!directory) return nullptr;
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
      std::string name = *directory + "varnel-" + randomSuffix() + ".tmp";
      // Not shared with anyone, and deleted by the system when the handle
      // closes, also when the process is ended from outside.
      HANDLE handle =
          createFile(name, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW,
                     FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE);
      if (handle != INVALID_HANDLE_VALUE) return std::make_unique<Win32File>(handle, 0);
      DWORD error = GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
        noteSystemCause("CreateFile", static_cast<int>(error));
        return nullptr;
      }
    }
    return nullptr;
  }

  std::unique_ptr<ReplacementFile> createReplacement(const std::string& name) override {
    forgetSystemCause();
    return createSystemReplacement(name);
  }

  std::optional<FileIdentity> identify(const std::string& name) override {
    if (!isUsableName(name) || isDeviceNamespace(name)) return std::nullopt;
    // No access is asked for, so a file that others hold open is still
    // identified; the backup flag opens directories too. Links are followed.
    HANDLE handle = createFile(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (!known) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  }

  std::optional<std::vector<FolderEntry>> listFolder(const std::string& name) override {
    if (!isUsableName(name) || isDeviceNamespace(name)) return std::nullopt;
    const char last = name.back();
    const std::string pattern = name + (last == '\\' || last == '/' ? "*" : "\\*");
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return std::nullopt;
    std::vector<FolderEntry> entries;
    do {
      const std::string entryName = found.cFileName;
      if (entryName == "." || entryName == "..") continue;
      const DWORD attributes = found.dwFileAttributes;
      EntryKind kind = EntryKind::kFile;
      if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        kind = EntryKind::kLink;
      } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        kind = EntryKind::kFolder;
      } else if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        kind = EntryKind::kOther;
      }
      entries.push_back({entryName, kind, {}});
    } while (FindNextFileA(search, &found) != 0);
    // A listing that broke off must not pass for a folder with fewer files.
    const bool whole = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(search);
    if (!whole) return std::nullopt;
    return entries;
  }

  std::optional<FileIdentity> identifyStream(Stream stream) override {
    HANDLE handle = GetStdHandle(stream == Stream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    // A console, a pipe or the NUL device has no identity a name can lead to.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        GetFileType(handle) != FILE_TYPE_DISK) {
      return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info) == 0) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  }

  void removeFile(const std::string& name) override {
    if (!isUsableName(name)) return;
    deleteNamedFile(name.c_str());
    unregisterTemporary(name);
  }

  std::optional<std::string> tempDirectory() override {
    // The first call reports the room the path needs, terminating zero
    // included; the second fills it. A result that does not fit that room
    // (the variables changed in between) or a failure gives no directory.
    DWORD needed = GetTempPathA(0, nullptr);
    if (needed == 0) return std::nullopt;
    std::string directory(needed, '\0');
    DWORD length = GetTempPathA(needed, directory.data());
    if (length == 0 || length >= needed) return std::nullopt;
    directory.resize(length);
    if (directory.back() != '\\' && directory.back() != '/') directory += '\\';
    return directory;
  }

  bool writeMessageFile(const std::string& path, std::string_view bytes) override {
    if (!isUsableName(path)) return false;
    // A symbolic link (or any other reparse point) standing at the path is
    // refused, so the message never lands in a file that the link names.
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
      return false;
    }
    // No sharing: while the file is open no other process can open it, and
    // the open fails, leaving the file untouched, while another process
    // holds it. The file is opened without truncation and emptied only once
    // it has passed the checks: FILE_FLAG_OPEN_REPARSE_POINT keeps a link
    // planted after the test above from being followed, and a file with a
    // second name (a hard link) would lose the contents behind that name.
    HANDLE handle = createFile(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        info.nNumberOfLinks != 1 || !SetEndOfFile(handle)) {
      CloseHandle(handle);
      return false;
    }
    const char* data = bytes.data();
    uint64_t left = bytes.size();
    while (left > 0) {
      DWORD want = left < kMaxTransfer ? static_cast<DWORD>(left) : kMaxTransfer;
      DWORD put = 0;
      if (!WriteFile(handle, data, want, &put, nullptr) || put == 0) break;
      data += put;
      left -= put;
    }
    CloseHandle(handle);
    return left == 0;
  }

  bool openInViewer(const std::string& path) override {
    if (!isUsableName(path)) return false;
    // What the run printed so far comes before whatever the viewer does.
    std::fflush(stdout);
    // Some file associations are served through COM; the shell asks for an
    // initialised apartment on the calling thread.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    auto code = reinterpret_cast<INT_PTR>(
        ShellExecuteA(nullptr, "open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (SUCCEEDED(com)) CoUninitialize();
    if (code > 32) return true;
    // Results up to 32 are errors. Most say that nothing could be started:
    // no association, a missing program or file, no memory, access denied.
    // The DDE errors say only that the conversation with a viewer failed,
    // which may well have started and show the file; they count as started.
    return code == SE_ERR_DDETIMEOUT || code == SE_ERR_DDEFAIL || code == SE_ERR_DDEBUSY;
  }

  std::optional<std::string> executablePath() override {
    // The result is the capacity itself when the name was cut short, and 0
    // when no name can be had: the room is doubled until the name fits.
    const HMODULE self = GetModuleHandleA(nullptr);
    return lookUpDoubling([self](char* buffer, uint32_t capacity) -> uint32_t {
      return GetModuleFileNameA(self, buffer, capacity);
    });
  }

  void copyExecutePermission(const std::string&, const std::string&) override {
    // Windows runs any file whose name ends in .exe: there is no permission
    // to copy.
  }

  std::optional<std::string> environmentVariable(const std::string& name) override {
    return processEnvironmentValue(name);
  }

  void writeConsole(Stream stream, std::string_view text, bool flush) override {
    writeStdioStream(stream, text, flush);
  }

  bool isTerminal(Stream stream) override {
    // _isatty holds for every character device, the NUL device included; a
    // console is the one whose mode can be read.
    int fd = _fileno(stream == Stream::kOut ? stdout : stderr);
    if (_isatty(fd) == 0) return false;
    DWORD mode = 0;
    return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode) != 0;
  }

  ConsoleSituation consoleSituation() override {
    ConsoleSituation situation;
    // The count of every process attached to the console, whatever room the
    // list has; 0 without a console.
    DWORD processes[4];
    situation.processes = GetConsoleProcessList(processes, 4);
    // A handle is the console's when it is a character device whose console
    // mode can be read: not a file, a pipe or the NUL device.
    const auto isConsole = [](DWORD which) {
      HANDLE handle = GetStdHandle(which);
      DWORD mode = 0;
      return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
             GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode) != 0;
    };
    situation.inputIsConsole = isConsole(STD_INPUT_HANDLE);
    situation.outputIsConsole = isConsole(STD_OUTPUT_HANDLE);
    situation.errorIsConsole = isConsole(STD_ERROR_HANDLE);
    return situation;
  }

  void waitForEnter() override {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    // Keys pressed while the run worked do not count.
    FlushConsoleInputBuffer(input);
    char buffer[256];
    DWORD got = 0;
    // In line mode a read returns once Enter is pressed.
    while (ReadConsoleA(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      const std::string_view line(buffer, got);
      if (line.find('\r') != std::string_view::npos || line.find('\n') != std::string_view::npos) {
        break;
      }
    }
  }

  double monotonicSeconds() override {
    LARGE_INTEGER frequency;
    LARGE_INTEGER now;
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart == 0 ||
        !QueryPerformanceCounter(&now)) {
      return static_cast<double>(GetTickCount64()) / 1000.0;
    }
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
  }

  void holdStops(bool hold) override { holdStopRequests(hold); }
  bool stopRequested() override { return stopRequestRecorded(); }
  [[noreturn]] void endForStop() override { endRunForStop(); }
};

}  // namespace

Env& systemEnv() {
  static Win32Env instance;
  return instance;
}

}  // namespace varnel::platform
