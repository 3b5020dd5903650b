// The operating system, seen through the few services Varnel needs.
//
// Every file, console, process and clock access of the tool goes through
// `Env`. One implementation per operating system lives beside this header
// (env_posix.cc, env_win32.cc, env_wasm.cc). The entry point takes the
// system's own (`systemEnv`) and hands it to the run, which hands it on to
// every operation; tests and fuzz targets hand in their own `Env` instead,
// to observe output or inject faults. No failure here prints anything or
// ends the process: every failure comes back as a value. The process ends
// here only for a request to stop the run (see `holdStops` and
// `endForStop`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/worker.h"

namespace varnel::platform {

/// How a copy from one file into another ended.
enum class CopyEnd {
  kDone,         ///< every byte was copied
  kSourceShort,  ///< the source delivered fewer bytes (a read error, or a file cut short)
  kWriteFailed,  ///< a write to the destination failed
};

/// What the system records of an open file's last change, to tell that
/// anyone changed it since: any write moves the change time, which no
/// program can set back.
struct FileStamp {
  int64_t changed = 0;   ///< The change time, in nanoseconds.
  int64_t modified = 0;  ///< The modification time, in nanoseconds.
  uint64_t size = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

/// An open file with a current position. Names are byte strings passed to the
/// system unchanged; no text translation ever happens.
class File {
 public:
  virtual ~File() = default;

  /// Reads up to `count` bytes at the current position, retrying short reads.
  /// Returns the number of bytes delivered (fewer only at end of file), or -1
  /// on a read error.
  virtual int64_t read(void* buffer, size_t count) = 0;

  /// Writes all `count` bytes at the current position; false on any failure.
  virtual bool write(const void* buffer, size_t count) = 0;

  /// Moves the current position to `position` bytes from the start.
  virtual bool seek(uint64_t position) = 0;

  /// Reads up to `count` bytes at `position` without moving the current
  /// position, retrying short reads. Returns the number of bytes delivered
  /// (fewer only at end of file), or -1 on a read error.
  virtual int64_t readAt(uint64_t position, void* buffer, size_t count);

  /// Writes all `count` bytes at `position` without moving the current
  /// position; false on any failure.
  virtual bool writeAt(uint64_t position, const void* buffer, size_t count);

  /// Writes `count` bytes of `source`, read from its `position` on, at the
  /// current position of this file, leaving the position of `source` alone.
  /// Where the system can, the bytes are copied inside it without passing
  /// through the program; elsewhere they go through a buffer of at most
  /// kCopyPiece bytes.
  virtual CopyEnd copyFrom(File& source, uint64_t position, uint64_t count);

  /// The current position in bytes from the start.
  virtual uint64_t tell() const = 0;

  /// Returns once the file uses none of the buffers its reads filled any
  /// more, so that the caller may reuse or free them: a file that digests
  /// what it reads beside the caller's work may still be reading them. Most
  /// files keep nothing and return at once.
  virtual void settle() {}

  /// The size in bytes as the file was when it was opened.
  virtual uint64_t size() const = 0;

  /// The file's stamp as the system records it now; nullopt where it
  /// records none (or keeps every other writer off a file open for
  /// update, as Windows does, so that none is needed).
  virtual std::optional<FileStamp> stamp();

  /// Forces written data to stable storage; true at once for a pipe or a
  /// device that keeps nothing.
  virtual bool sync() = 0;

  /// Starts handing the bytes written so far on to the disk without waiting
  /// for them, where the file is meant to be forced to stable storage and
  /// the system allows: a later `sync` then has less left to wait for.
  /// Does nothing elsewhere; it never makes anything lasting by itself.
  virtual void startWriteBack() {}

  /// Cuts the file to no bytes at all; false where that cannot be done (a
  /// pipe or a device, or a file that only pretends to be one).
  virtual bool truncate();

  /// Closes the file; false when the system reports a failure (for instance
  /// a delayed write error). Later calls do nothing and return true.
  virtual bool close() = 0;
};

/// The largest piece a copy between files moves at a time through a buffer.
inline constexpr size_t kCopyPiece = size_t{1} << 20;

/// The two console streams.
enum class Stream { kOut, kErr };

/// How the run's console is shared, which decides whether its window closes
/// with the run.
struct ConsoleSituation {
  /// The processes attached to the run's console, this one included; 0
  /// without a console.
  uint32_t processes = 0;
  /// Whether standard input reads from that console (not from a file or a
  /// pipe).
  bool inputIsConsole = false;
  /// Whether standard output and the error stream write to that console.
  bool outputIsConsole = false;
  bool errorIsConsole = false;
};

/// A new temporary file, created private to the user, open for writing.
struct TempFile {
  std::string name;
  std::unique_ptr<File> file;
};

/// What identifies a file on this system whatever name leads to it: the
/// device and inode on POSIX, the volume serial and file index on Windows.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t object = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

/// What a name in a folder is, a link not followed.
enum class EntryKind {
  kFile,    ///< a regular file
  kFolder,  ///< a folder
  kLink,    ///< a symbolic link (Windows: any reparse point)
  kOther,   ///< a device, a pipe, a socket
};

/// One name in a folder.
struct FolderEntry {
  std::string name;
  EntryKind kind = EntryKind::kOther;
  /// What a link holds, as the system reads it; empty for anything else
  /// (and for every reparse point on Windows).
  std::string linkTarget;
};

/// A new file being written for a final name, which holds it whole once the
/// file is committed: a replacement beside the name, or the name itself
/// written in place (`DirectOutput`). `openOutput` gives the one that can be.
class Output {
 public:
  virtual ~Output() = default;

  /// The file, open for writing.
  virtual File& file() = 0;

  /// Gives the new file, when it is committed, the execute permissions that
  /// the file `source` has (less the umask, and only for those whom its mode
  /// lets read it), where the system has them.
  virtual void addExecutePermissionOf(const std::string& source) = 0;

  /// Forces the file to stable storage and ends the writing; true only when
  /// the final name then holds the whole new file.
  virtual bool commit() = 0;
};

/// A new file written under a private temporary name beside the name it is
/// meant for. It takes that name whole, in one step, when committed; until
/// then the name keeps what it held. Destroyed uncommitted, the temporary
/// file is removed. Its `commit` forces the file to stable storage, gives it
/// the permissions of the file it replaces (a new file: the usual ones for a
/// new file), puts it in place of the final name and makes that lasting;
/// on any failure it answers false and the final name holds what it held
/// before.
class ReplacementFile : public Output {};

/// The services of the operating system, one instance per platform.
class Env {
 public:
  virtual ~Env() = default;

  /// Opens an existing regular file or block device for reading; nullptr when
  /// it is missing, unreadable, a directory, a pipe or otherwise unseekable.
  virtual std::unique_ptr<File> openForReading(const std::string& name) = 0;

  /// Opens an existing file for reading as `openForReading` does and, where
  /// the system can, keeps other programs from writing it while it is open.
  /// Windows: no write sharing, so the open fails while another program has
  /// the file open for writing, and no program can open it for writing
  /// meanwhile. POSIX: a shared advisory lock, which keeps off the runs
  /// that would write it (see `openForUpdate`) and the programs that take
  /// such locks; the open fails, the file noted as in use, while one of
  /// them holds the file. Where the system has no such hold (or the file
  /// system no locks), it is `openForReading`.
  virtual std::unique_ptr<File> openForSteadyReading(const std::string& name) {
    return openForReading(name);
  }

  /// Opens `name` for writing, created or truncated; nullptr on failure.
  /// POSIX: a symbolic link there is followed only as the kernel's rule for
  /// shared sticky directories allows, and a FIFO, a socket or a device
  /// other than the null device is refused without waiting, the reason
  /// noted as the cause.
  virtual std::unique_ptr<File> openForWriting(const std::string& name) = 0;

  /// Opens an existing regular file or block device for reading and writing,
  /// neither created nor truncated; nullptr on failure (including read-only).
  /// Such a file is meant to be forced to stable storage when written: what
  /// is written to it is handed on to the disk every few MiB (where the
  /// system allows), so that the final `sync` has little left to wait for.
  /// The file is held against other runs for as long as it is open: an
  /// exclusive advisory lock on POSIX (see `openForSteadyReading`), only
  /// read sharing on Windows. The open fails, the file noted as in use,
  /// while another run holds it.
  virtual std::unique_ptr<File> openForUpdate(const std::string& name) = 0;

  /// Makes room for the run to hold `wanted` more files open at once, beside
  /// the few it always needs (its streams, its patch, its spool and
  /// temporary files), and answers how many of them it may hold: at most
  /// `wanted`. POSIX: the soft limit on open files is raised as far as that
  /// takes, never past the hard one. Windows has no such limit. 0 where the
  /// system does not say (a file then is held only while it is used).
  virtual size_t roomForOpenFiles(size_t wanted);

  /// Creates a new, uniquely named file in the temporary directory without a
  /// race, readable and writable by the user alone; nullopt on failure. A
  /// stop request removes it unless `removeFile` did so first.
  virtual std::optional<TempFile> createTempFile() = 0;

  /// A new file in the temporary directory, open for reading and writing,
  /// that has no name another program could open it by (or one that only
  /// the user can open, where the system needs a name) and that disappears
  /// when it is closed or the process ends, however it ends; nullptr on
  /// failure.
  virtual std::unique_ptr<File> createSpoolFile() = 0;

  /// Starts a replacement for the file `name`, in the same directory (that
  /// of the file a symbolic link there leads to, where `openForWriting`
  /// would follow the link). It takes the owner, group
  /// and extended attributes (access list included) of the file it
  /// replaces. nullptr when the output must be written directly instead:
  /// `name` is not a regular file (a device, a pipe, a directory), a link
  /// there leads nowhere or may not be followed, the existing file may not be written (Windows: a
  /// read-only file or a reparse point), no file can be created beside it,
  /// or the new file could not keep what the old one had (POSIX: a second
  /// hard link, an owner or group this user cannot give a file to, an
  /// attribute that cannot be copied). Until it is committed or
  /// destroyed, a stop request removes the temporary file. Its file is
  /// handed on to the disk as it is written, as `openForUpdate` describes.
  virtual std::unique_ptr<ReplacementFile> createReplacement(const std::string& name) = 0;

  /// What identifies the file `name` leads to, links followed; nullopt when
  /// there is no such file.
  virtual std::optional<FileIdentity> identify(const std::string& name) = 0;

  /// What identifies the file that a console stream writes to, when that is
  /// a file, a pipe or a terminal; nullopt for a device that keeps nothing
  /// (the null device), a closed stream, or when the system cannot tell.
  virtual std::optional<FileIdentity> identifyStream(Stream stream) = 0;

  /// The names in the folder `name`, "." and ".." left out, in no given
  /// order; nullopt when `name` is no folder (links followed) or cannot be
  /// read, and where the system lists no folders.
  virtual std::optional<std::vector<FolderEntry>> listFolder(const std::string& name);

  /// Deletes a file by name; failures are ignored.
  virtual void removeFile(const std::string& name) = 0;

  /// The system's temporary directory, ending with a path separator; nullopt
  /// when none can be had (or when it does not fit the system's limits).
  virtual std::optional<std::string> tempDirectory() = 0;

  /// Replaces the file at `path` with `bytes`, holding it exclusively while
  /// writing. True only when all of `bytes` reached the file. Refuses, with
  /// nothing written, when a symbolic link, a second name (hard link) or a
  /// directory stands there, when another process holds the file, when
  /// another user owns it (POSIX), or when it cannot be opened.
  virtual bool writeMessageFile(const std::string& path, std::string_view bytes) = 0;

  /// Starts the desktop's viewer for the file at `path`, without a shell and
  /// without waiting for the viewer. False when no viewer can be started at
  /// all, or when the opener ends at once with a failure.
  virtual bool openInViewer(const std::string& path) = 0;

  /// The full path of the file that holds the running program (never the
  /// name it was started under), or nullopt when the system gives none.
  virtual std::optional<std::string> executablePath() = 0;

  /// Gives `target` the execute permissions that `source` has, less the
  /// umask and only for those whom `target`'s mode lets read it, where the
  /// system has such permissions.
  virtual void copyExecutePermission(const std::string& source, const std::string& target) = 0;

  /// The value of the environment variable `name`; nullopt when it is not
  /// set (or the system has no environment).
  virtual std::optional<std::string> environmentVariable(const std::string& name);

  /// Writes `text` to a console stream; `flush` pushes it out at once.
  /// Standard output may hold text back; a write to the error stream first
  /// pushes out whatever it holds. A failed write is ignored.
  virtual void writeConsole(Stream stream, std::string_view text, bool flush) = 0;

  /// Whether the console stream is an interactive terminal.
  virtual bool isTerminal(Stream stream) = 0;

  /// How the run's console is shared. Systems whose terminals outlive the
  /// programs they run report no console.
  virtual ConsoleSituation consoleSituation();

  /// Waits until Enter is pressed on the console, or its input ends.
  virtual void waitForEnter();

  /// Seconds on a monotonic clock, for progress display.
  virtual double monotonicSeconds() = 0;

  /// A worker with a thread of its own where the system lets one start,
  /// else one that runs each task on the caller's thread.
  virtual std::unique_ptr<Worker> startWorker();

  /// While `hold` is true, a request to stop the run (Ctrl-C, termination,
  /// a closed terminal) is only recorded; outside such a stretch it removes
  /// the run's temporary files and ends the run at once. Releasing the hold
  /// with a stop recorded ends the run for it, as `endForStop` does. While
  /// held, a stop also breaks off a console write that waits for a reader,
  /// whose text is then lost, so that the run can look for the stop.
  virtual void holdStops(bool hold) = 0;

  /// Whether a stop request has been recorded while stops were held.
  virtual bool stopRequested() = 0;

  /// Removes the run's temporary files and ends it the way the recorded stop
  /// request ends a process. Never returns.
  [[noreturn]] virtual void endForStop() = 0;
};

/// Gives each of the three standard streams that the process was started
/// without a harmless stand-in (the null device), so that no file the run
/// opens can take a standard stream's place. Called first, by the entry
/// point, before any file is opened.
void openMissingStandardStreams();

/// The real environment of this operating system.
Env& systemEnv();

}  // namespace varnel::platform
