// Windows programs under Wine beside the Windows build under test: the name
// under which they see a file of the host, and one that holds a file open.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace varnel::e2e {

/// The name under which a Windows program under Wine sees a Linux path.
std::string windowsName(const std::filesystem::path& path);

/// A Windows program under Wine (`VARNEL_HOLD_FILE`, started through
/// `VARNEL_RUNNER`) that holds a file open, for reading or also for
/// writing, until it is released. Without either variable nothing is
/// started and `waitUntilHeld` fails.
class FileHolder {
 public:
  explicit FileHolder(const std::filesystem::path& file, bool forWriting = false);
  ~FileHolder() { release(); }
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;

  /// Waits until the program reports that the file is open.
  bool waitUntilHeld();

  /// Whether the program still runs, and so still holds the file.
  bool running() const;

  /// Lets the program close the file and end, and waits for it.
  void release();

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

}  // namespace varnel::e2e
