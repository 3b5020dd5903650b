// The POSIX environment against a real file system and real signals:
// replacement files, file identity, positioned reads and writes, stop
// handling (in death tests, whose child processes may take signals) and the
// order of console lines in a shared stream.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#if defined(__linux__)
#include <sys/mount.h>
#endif
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/env.h"
#include "platform/replacement.h"
#include "platform/stops.h"
#include "platform/system_cause.h"
#include "support/test_env.h"

namespace varnel::platform {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

/// The names in `directory`, hidden ones included.
std::set<std::string> entries(const std::filesystem::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

mode_t modeOf(const std::string& name) {
  struct stat info;
  EXPECT_EQ(stat(name.c_str(), &info), 0) << name;
  return info.st_mode & 07777;
}

/// Sets the umask for the length of a scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(umask(mask)) {}
  ~ScopedUmask() { umask(previous_); }

 private:
  mode_t previous_;
};

/// Writes `contents` through a new replacement for `name` and commits it.
bool replaceWith(const std::string& name, const std::string& contents) {
  std::unique_ptr<ReplacementFile> replacement = systemEnv().createReplacement(name);
  if (!replacement) return false;
  return replacement->file().write(contents.data(), contents.size()) && replacement->commit();
}

TEST(ReplacementFileTest, CommitPutsTheWholeNewFileInPlaceAndLeavesNothingElse) {
  TempDir dir;
  const std::string name = dir.file("out.pat");
  for (bool existed : {true, false}) {
    SCOPED_TRACE(existed ? "replacing a file" : "a new file");
    if (existed) writeFile(name, "an earlier and longer patch");
    ASSERT_TRUE(replaceWith(name, "new"));
    EXPECT_EQ(readFile(name), "new");
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"out.pat"});
    std::filesystem::remove(name);
  }
}

TEST(ReplacementFileTest, UncommittedReplacementLeavesTheNameAsItWasAndNoTemporary) {
  TempDir dir;
  const std::string kept = dir.file("kept.pat");
  const std::string missing = dir.file("missing.pat");
  writeFile(kept, "old content");
  for (const std::string& name : {kept, missing}) {
    SCOPED_TRACE(name);
    std::unique_ptr<ReplacementFile> replacement = systemEnv().createReplacement(name);
    ASSERT_NE(replacement, nullptr);
    ASSERT_TRUE(replacement->file().write("partial", 7));
    EXPECT_EQ(entries(dir.path()).size(), 2u);  // The file kept and the temporary.
    replacement.reset();
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"kept.pat"});
  }
  EXPECT_EQ(readFile(kept), "old content");
}

TEST(ReplacementFileTest, FailedCommitKeepsTheEarlierFile) {
  TempDir dir;
  const std::string name = dir.file("out.pat");
  writeFile(name, "old content");
  std::unique_ptr<ReplacementFile> replacement = systemEnv().createReplacement(name);
  ASSERT_NE(replacement, nullptr);
  ASSERT_TRUE(replacement->file().write("new", 3));
  // The temporary vanishes under the replacement, so the rename must fail.
  for (const std::string& entry : entries(dir.path())) {
    if (entry != "out.pat") std::filesystem::remove(dir.path() / entry);
  }
  EXPECT_FALSE(replacement->commit());
  EXPECT_EQ(readFile(name), "old content");
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"out.pat"});
}

/// The steps of every commit while it lives, recorded in order and then made
/// as the system makes them, unless the flush of the file is to fail.
class RecordedSteps {
 public:
  explicit RecordedSteps(bool syncFails = false) : saved_(replacementSteps()) {
    current = this;
    syncFails_ = syncFails;
    replacementSteps() = {
        [](int fd) {
          struct stat info;
          fstat(fd, &info);
          current->log.push_back(S_ISDIR(info.st_mode) ? "flush directory" : "flush file");
          if (current->syncFails_) {
            errno = EIO;
            return -1;
          }
          return fdatasync(fd);
        },
        [](const char* from, const char* to) {
          current->log.push_back("rename");
          return ::rename(from, to);
        },
        [](int fd) {
          current->log.push_back("flush directory");
          return fsync(fd);
        }};
  }
  ~RecordedSteps() {
    replacementSteps() = saved_;
    current = nullptr;
  }

  std::vector<std::string> log;

 private:
  static inline RecordedSteps* current = nullptr;
  ReplacementSteps saved_;
  bool syncFails_ = false;
};

TEST(ReplacementFileTest, TheNewFileIsFlushedBeforeItTakesTheName) {
  // Renamed before its data is on stable storage, a power cut could leave
  // the name holding a file of the new size with some or none of its bytes.
  TempDir dir;
  const std::string name = dir.file("out.pat");
  writeFile(name, "old content");
  {
    RecordedSteps steps;
    ASSERT_TRUE(replaceWith(name, "new"));
    EXPECT_EQ(steps.log, (std::vector<std::string>{"flush file", "rename", "flush directory"}));
  }
  EXPECT_EQ(readFile(name), "new");
  {
    // A flush that fails takes no name.
    RecordedSteps steps(true);
    EXPECT_FALSE(replaceWith(name, "newer"));
    EXPECT_EQ(steps.log, std::vector<std::string>{"flush file"});
  }
  EXPECT_EQ(readFile(name), "new");
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"out.pat"});
}

TEST(ReplacementFileTest, PermissionsComeFromTheReplacedFileOrTheUmask) {
  struct Case {
    const char* what;
    mode_t mask;
    std::optional<mode_t> old;     // Mode of the file replaced; none: a new file.
    std::optional<mode_t> source;  // Mode of the execute source; none: not asked for.
    mode_t expected;
  };
  const Case cases[] = {
      {"old mode kept", 022, 0640, std::nullopt, 0640},
      {"old mode kept whatever the umask", 077, 0604, std::nullopt, 0604},
      {"new file, umask 022", 022, std::nullopt, std::nullopt, 0644},
      {"new file, umask 077", 077, std::nullopt, std::nullopt, 0600},
      {"execute bits added, umask 022", 022, std::nullopt, 0755, 0755},
      {"execute bits added, umask 077", 077, std::nullopt, 0755, 0700},
      {"execute bits only where the old mode lets read", 022, 0600, 0711, 0700},
      {"execute bits added to the old mode", 022, 0644, 0711, 0755},
      {"execute bits only where the umask lets read", 026, std::nullopt, 0755, 0750},
      {"a source without execute bits adds none", 022, 0640, 0644, 0640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string name = dir.file("out");
    const std::string source = dir.file("source");
    if (c.old) {
      writeFile(name, "old");
      ASSERT_EQ(chmod(name.c_str(), *c.old), 0);
    }
    if (c.source) {
      writeFile(source, "program");
      ASSERT_EQ(chmod(source.c_str(), *c.source), 0);
    }
    ScopedUmask mask(c.mask);
    std::unique_ptr<ReplacementFile> replacement = systemEnv().createReplacement(name);
    ASSERT_NE(replacement, nullptr);
    if (c.source) replacement->addExecutePermissionOf(source);
    ASSERT_TRUE(replacement->file().write("new", 3));
    ASSERT_TRUE(replacement->commit());
    EXPECT_EQ(modeOf(name), c.expected);
  }
}

TEST(ReplacementFileTest, ReplacedFileKeepsItsOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  TempDir dir;
  const std::string name = dir.file("out.pat");
  writeFile(name, "old");
  ASSERT_EQ(chown(name.c_str(), 1234, 4321), 0);
  ASSERT_EQ(chmod(name.c_str(), 02640), 0);
  ASSERT_TRUE(replaceWith(name, "new"));
  struct stat info;
  ASSERT_EQ(stat(name.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 1234u);
  EXPECT_EQ(info.st_gid, 4321u);
  EXPECT_EQ(info.st_mode & 07777, 02640u);
}

#if defined(__linux__)
/// An access list in the kernel's format: `user::rw- user:65534:rw-
/// group::--- mask::rw- other::r--`, whose mask shows as the group bits.
std::string accessList() {
  std::string list("\x02\0\0\0", 4);
  auto entry = [&list](uint16_t tag, uint16_t permissions, uint32_t id) {
    for (int i = 0; i < 2; ++i) list += static_cast<char>(tag >> (8 * i));
    for (int i = 0; i < 2; ++i) list += static_cast<char>(permissions >> (8 * i));
    for (int i = 0; i < 4; ++i) list += static_cast<char>(id >> (8 * i));
  };
  entry(0x01, 6, UINT32_MAX);
  entry(0x02, 6, 65534);
  entry(0x04, 0, UINT32_MAX);
  entry(0x10, 6, UINT32_MAX);
  entry(0x20, 4, UINT32_MAX);
  return list;
}

std::string attribute(const std::string& name, const char* key) {
  char value[256];
  const ssize_t size = getxattr(name.c_str(), key, value, sizeof value);
  return size < 0 ? std::string("(none)") : std::string(value, static_cast<size_t>(size));
}

TEST(ReplacementFileTest, ReplacedFileKeepsItsAttributesAndAccessList) {
  TempDir dir;
  const std::string name = dir.file("out.pat");
  writeFile(name, "old");
  const std::string list = accessList();
  if (setxattr(name.c_str(), "user.origin", "lab", 3, 0) != 0 ||
      setxattr(name.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0) {
    GTEST_SKIP() << "no extended attributes or access lists here";
  }
  ASSERT_EQ(modeOf(name), 0664u);
  // The execute bits of a packaged executable go into the list's entries.
  const std::string source = dir.file("tool");
  writeFile(source, "program");
  ASSERT_EQ(chmod(source.c_str(), 0755), 0);
  ScopedUmask mask(022);
  for (bool executable : {false, true}) {
    SCOPED_TRACE(executable ? "packaged" : "patch");
    std::unique_ptr<ReplacementFile> replacement = systemEnv().createReplacement(name);
    ASSERT_NE(replacement, nullptr);
    if (executable) replacement->addExecutePermissionOf(source);
    ASSERT_TRUE(replacement->file().write("new", 3));
    ASSERT_TRUE(replacement->commit());
    EXPECT_EQ(readFile(name), "new");
    EXPECT_EQ(attribute(name, "user.origin"), "lab");
    if (!executable) {
      EXPECT_EQ(attribute(name, "system.posix_acl_access"), list);
      EXPECT_EQ(modeOf(name), 0664u);
    } else {
      EXPECT_EQ(modeOf(name), 0775u);
    }
  }
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"out.pat", "tool"}));
}
#endif

TEST(ReplacementFileTest, SymbolicLinkGoesOnLeadingToTheNewContent) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "real");
  const std::string target = dir.file("real/out.pat");
  const std::string link = dir.file("link.pat");
  writeFile(target, "old content");
  std::filesystem::create_symlink("real/out.pat", link);

  ASSERT_TRUE(replaceWith(link, "new"));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readFile(target), "new");
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"link.pat", "real"}));
  EXPECT_EQ(entries(dir.path() / "real"), std::set<std::string>{"out.pat"});
}

TEST(ReplacementFileTest, NamesThatMustBeWrittenDirectlyGiveNone) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("nowhere", dir.file("dangling"));
  std::filesystem::create_directory(dir.path() / "directory");
  writeFile(dir.file("linked"), "old");
  std::filesystem::create_hard_link(dir.file("linked"), dir.file("second"));
  struct Case {
    const char* what;
    std::string name;
  };
  const Case cases[] = {
      {"a file with a second name", dir.file("linked")},
      {"a device", "/dev/null"},
      {"a FIFO", fifo},
      {"a directory", dir.file("directory")},
      {"a dangling symbolic link", dir.file("dangling")},
      {"a missing directory", dir.file("missing/out.pat")},
      {"an empty name", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(systemEnv().createReplacement(c.name), nullptr);
  }
  EXPECT_EQ(entries(dir.path()),
            (std::set<std::string>{"dangling", "directory", "fifo", "linked", "second"}));
}

/// A directory in which no file can be created: a read-only bind mount for
/// root, whom permissions do not stop, a directory without write permission
/// for anyone else. Empty when neither can be had.
class UnwritableDirectory {
 public:
  explicit UnwritableDirectory(const TempDir& dir)
      : source_(dir.path() / "source"), where_(dir.path() / "unwritable") {
    std::filesystem::create_directory(source_);
    writeFile((source_ / "out.pat").string(), "old content");
    if (geteuid() == 0) {
#if defined(__linux__)
      std::filesystem::create_directory(where_);
      if (mount(source_.c_str(), where_.c_str(), nullptr, MS_BIND, nullptr) != 0) return;
      mounted_ = true;
      if (mount(nullptr, where_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        return;
      }
#else
      return;
#endif
    } else {
      where_ = source_;
      chmod(where_.c_str(), 0555);
    }
    usable_ = true;
  }
  ~UnwritableDirectory() {
#if defined(__linux__)
    if (mounted_) umount(where_.c_str());
#endif
    chmod(source_.c_str(), 0755);
  }

  bool usable() const {
    return usable_;
  }
  std::string file(const std::string& name) const {
    return (where_ / name).string();
  }

 private:
  std::filesystem::path source_;
  std::filesystem::path where_;
  bool mounted_ = false;
  bool usable_ = false;
};

TEST(ReplacementFileTest, DirectoryWithoutRoomForATemporaryGivesNone) {
  TempDir dir;
  UnwritableDirectory unwritable(dir);
  if (!unwritable.usable()) GTEST_SKIP() << "no read-only directory can be made here";
  EXPECT_EQ(systemEnv().createReplacement(unwritable.file("out.pat")), nullptr);
  EXPECT_EQ(systemEnv().createReplacement(unwritable.file("new.pat")), nullptr);
  EXPECT_EQ(readFile(unwritable.file("out.pat")), "old content");
}

TEST(FileHoldTest, AFileOpenForUpdateIsHeldAgainstEveryOtherRunAndAReadOnlyOneAgainstWriters) {
  TempDir dir;
  const std::string name = dir.file("t.bin");
  writeFile(name, "target");
  Env& env = systemEnv();
  const char* const inUse = "the file is in use: another run or program holds a lock on it";
  {
    std::unique_ptr<File> writer = env.openForUpdate(name);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(env.openForUpdate(name), nullptr);
    EXPECT_STREQ(lastSystemCause().meaning, inUse);
    EXPECT_EQ(env.openForSteadyReading(name), nullptr);
    EXPECT_STREQ(lastSystemCause().meaning, inUse);
    // A plain read takes no lock and is let through.
    EXPECT_NE(env.openForReading(name), nullptr);
  }
  {
    std::unique_ptr<File> first = env.openForSteadyReading(name);
    std::unique_ptr<File> second = env.openForSteadyReading(name);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(env.openForUpdate(name), nullptr);
    first.reset();
    EXPECT_EQ(env.openForUpdate(name), nullptr);
    second.reset();
    // Closed, the file is free again.
    EXPECT_NE(env.openForUpdate(name), nullptr);
  }
#if defined(F_OFD_SETLK)
  // Another program's record lock keeps the run off too.
  const int other = open(name.c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(other, F_SETLK, &lock), 0);
  // From another process, as another program would meet it.
  const pid_t child = fork();
  if (child == 0) {
    _exit(env.openForUpdate(name) == nullptr && env.openForSteadyReading(name) == nullptr ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(other);
#endif
  EXPECT_EQ(readFile(name), "target");
}

TEST(FileStampTest, AWriteByAnotherProgramMovesTheStamp) {
  TempDir dir;
  const std::string name = dir.file("t.bin");
  writeFile(name, "target");
  std::unique_ptr<File> held = systemEnv().openForUpdate(name);
  ASSERT_NE(held, nullptr);
  // An old modification time, so that the write below moves it whatever
  // the clock's grain.
  const int other = open(name.c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(futimens(other, old), 0);
  const std::optional<FileStamp> before = held->stamp();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->size, 6u);
  char bytes[6];
  EXPECT_EQ(held->readAt(0, bytes, sizeof bytes), 6);
  EXPECT_EQ(held->stamp(), before);  // reading changes nothing
  ASSERT_EQ(pwrite(other, "T", 1, 0), 1);
  EXPECT_NE(held->stamp(), before);
  close(other);
}

/// Whether, under the open-file limits `soft` and `hard`, a room for
/// `wanted` files is `room` and leaves the soft limit at `softAfter`.
bool roomIs(rlim_t soft, rlim_t hard, size_t wanted, size_t room, rlim_t softAfter) {
  struct rlimit limit = {soft, hard};
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  const size_t got = systemEnv().roomForOpenFiles(wanted);
  return got == room && getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur == softAfter &&
         limit.rlim_max == hard;
}

TEST(OpenFileRoomDeathTest, TheSoftLimitIsRaisedAsFarAsNeededAndNeverPastTheHardOne) {
  // In a child of its own: a hard limit once lowered stays lowered.
  EXPECT_EXIT(
      {
        const bool ok = roomIs(200, 400, 10, 10, 200)       // room enough: left alone
                        && roomIs(100, 400, 100, 100, 164)  // raised by what is wanted
                        && roomIs(100, 100, 100, 36, 100)   // as far as the hard limit
                        && roomIs(50, 50, 100, 0, 50);      // nothing past the reserve
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(IdentifyTest, EveryNameOfOneFileGivesOneIdentity) {
  TempDir dir;
  const std::string file = dir.file("a");
  const std::string other = dir.file("b");
  writeFile(file, "same bytes");
  writeFile(other, "same bytes");
  std::filesystem::create_hard_link(file, dir.file("hard"));
  std::filesystem::create_symlink("a", dir.file("soft"));
  std::filesystem::create_symlink("soft", dir.file("chain"));

  std::optional<FileIdentity> identity = systemEnv().identify(file);
  ASSERT_TRUE(identity.has_value());
  for (const char* name : {"hard", "soft", "chain"}) {
    EXPECT_EQ(systemEnv().identify(dir.file(name)), identity) << name;
  }
  EXPECT_NE(systemEnv().identify(other), identity);
  EXPECT_EQ(systemEnv().identify(dir.file("missing")), std::nullopt);
  std::filesystem::create_symlink("missing", dir.file("dangling"));
  EXPECT_EQ(systemEnv().identify(dir.file("dangling")), std::nullopt);
}

TEST(PositionedIoTest, ReadAtAndWriteAtLeaveThePositionAlone) {
  TempDir dir;
  const std::string name = dir.file("data");
  writeFile(name, "0123456789");
  std::unique_ptr<File> file = systemEnv().openForUpdate(name);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->seek(2));

  char buffer[8] = {};
  EXPECT_EQ(file->readAt(6, buffer, 8), 4);  // Short: the end of the file.
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_EQ(file->readAt(10, buffer, 8), 0);
  EXPECT_TRUE(file->writeAt(4, "AB", 2));
  EXPECT_EQ(file->tell(), 2u);

  // Sequential reads and writes go on from where they were.
  EXPECT_EQ(file->read(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "23AB");
  EXPECT_TRUE(file->write("x", 1));
  EXPECT_EQ(file->tell(), 7u);
  ASSERT_TRUE(file->close());
  EXPECT_EQ(readFile(name), "0123ABx789");
}

namespace fs = std::filesystem;

/// `size` bytes that differ from one position to the next.
std::string patterned(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + i / 251);
  return bytes;
}

TEST(CopyFromTest, CopiesBetweenFilesWhereverTheyAreAndNoticesASourceCutShort) {
  // Larger than the pieces of either copy, kernel or buffered, so that a
  // cut or an unwritable destination shows after the first piece too.
  const std::string source = patterned((size_t{9} << 20) + 12345);
  struct Case {
    std::string name;
    uint64_t position, count;
    size_t cutTo;    ///< the source's length once opened
    bool viaBuffer;  ///< the source is no system file
    CopyEnd end;
  };
  const uint64_t whole = source.size();
  for (const Case& c : std::vector<Case>{
           {"all of it", 0, whole, source.size(), false, CopyEnd::kDone},
           {"from the middle", 7, whole - 100, source.size(), false, CopyEnd::kDone},
           {"all of it through a buffer", 0, whole, source.size(), true, CopyEnd::kDone},
           {"cut in the first piece", 0, whole, 1000, false, CopyEnd::kSourceShort},
           {"cut after several pieces", 0, whole, (size_t{6} << 20) + 3, false,
            CopyEnd::kSourceShort},
           {"cut, through a buffer", 0, whole, (size_t{6} << 20) + 3, true, CopyEnd::kSourceShort},
           {"past the end", whole - 10, 11, source.size(), false, CopyEnd::kSourceShort},
       }) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFile(dir.file("source"), source);
    std::string inMemory = source;
    testing::MemoryFile memory(inMemory);
    std::unique_ptr<File> system = systemEnv().openForReading(dir.file("source"));
    ASSERT_NE(system, nullptr);
    fs::resize_file(dir.file("source"), c.cutTo);
    inMemory.resize(c.cutTo);
    File& from = c.viaBuffer ? static_cast<File&>(memory) : *system;
    ASSERT_TRUE(from.seek(3));

    std::unique_ptr<ReplacementFile> out = systemEnv().createReplacement(dir.file("out"));
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(out->file().write("head", 4));
    EXPECT_EQ(out->file().copyFrom(from, c.position, c.count), c.end);
    EXPECT_EQ(from.tell(), 3u) << "the source's position moved";
    if (c.end != CopyEnd::kDone) continue;
    EXPECT_EQ(out->file().tell(), 4 + c.count);
    ASSERT_TRUE(out->file().write("tail", 4));
    ASSERT_TRUE(out->commit());
    EXPECT_EQ(readFile(dir.file("out")), "head" + source.substr(c.position, c.count) + "tail");
  }
}

TEST(CopyFromTest, ADestinationThatCannotBeWrittenIsAWriteFailure) {
  TempDir dir;
  writeFile(dir.file("source"), patterned(size_t{3} << 20));
  writeFile(dir.file("out"), "");
  std::unique_ptr<File> source = systemEnv().openForReading(dir.file("source"));
  std::unique_ptr<File> readOnly = systemEnv().openForReading(dir.file("out"));
  ASSERT_NE(source, nullptr);
  ASSERT_NE(readOnly, nullptr);
  EXPECT_EQ(readOnly->copyFrom(*source, 0, source->size()), CopyEnd::kWriteFailed);
}

TEST(ExecutePermissionTest, CopiesTheExecuteBitsLessTheUmask) {
  struct Case {
    mode_t umask;
    mode_t source;
    mode_t after;  // of a target that was 0600: execute only where it lets read
  };
  for (const Case& c : std::vector<Case>{
           {077, 0755, 0700}, {022, 0755, 0700}, {0, 0744, 0700}, {022, 0644, 0600}}) {
    SCOPED_TRACE(c.umask);
    TempDir dir;
    const std::string source = dir.file("varnel");
    const std::string target = dir.file("fix");
    writeFile(source, "image");
    writeFile(target, "image and patch");
    ASSERT_EQ(chmod(source.c_str(), c.source), 0);
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    ScopedUmask mask(c.umask);
    systemEnv().copyExecutePermission(source, target);
    EXPECT_EQ(modeOf(target), c.after);
  }
}

TEST(MessageFileTest, WritesTheWholeMessageIntoAFileOfItsOwn) {
  TempDir dir;
  const std::string path = dir.file("PATCH.TXT");
  ASSERT_TRUE(systemEnv().writeMessageFile(path, "an older and longer message"));
  EXPECT_EQ(modeOf(path) & 077, 0u);  // A new file is the user's alone.
  EXPECT_TRUE(systemEnv().writeMessageFile(path, std::string("a\0b\r\n", 5)));
  EXPECT_EQ(readFile(path), std::string("a\0b\r\n", 5));
}

/// Whatever may stand at the message file's place that must not be written
/// through or reused: each is refused, with nothing written anywhere.
TEST(MessageFileTest, RefusesWhatStandsInItsPlace) {
  struct Case {
    const char* name;
    bool needsRoot;
    /// Puts the thing at `at`, with `victim` holding "keep"; returns a
    /// descriptor to close once the write was tried, or -1.
    int (*plant)(const std::string& at, const std::string& victim);
  };
  for (const Case& c : std::vector<Case>{
           {"symbolic link", false,
            [](const std::string&at, const std::string&victim) {
              fs::create_symlink(victim, at);
              return -1;
            }},
           {"dangling symbolic link", false,
            [](const std::string&at, const std::string&victim) {
              fs::create_symlink(victim + ".missing", at);
              return -1;
            }},
           {"hard link", false,
            [](const std::string&at, const std::string&victim) {
              fs::create_hard_link(victim, at);
              return -1;
            }},
           {"file locked by another opener", false,
            [](const std::string&at, const std::string&) {
              writeFile(at, "keep");
              int holder = ::open(at.c_str(), O_RDONLY);
              EXPECT_GE(holder, 0);
              EXPECT_EQ(flock(holder, LOCK_EX), 0);
              return holder;
            }},
           {"file of another user", true,
            [](const std::string&at, const std::string&) {
              writeFile(at, "keep");
              EXPECT_EQ(chown(at.c_str(), 65534, 65534), 0);
              return -1;
            }},
           {"directory", false,
            [](const std::string&at, const std::string&) {
              fs::create_directory(at);
              return -1;
            }},
       }) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && geteuid() != 0) continue;  // Only root can give a file away.
    TempDir dir;
    const std::string path = dir.file("PATCH.TXT");
    const std::string victim = dir.file("victim.txt");
    writeFile(victim, "keep");
    const int holder = c.plant(path, victim);
    const fs::file_type before = fs::symlink_status(path).type();
    EXPECT_FALSE(systemEnv().writeMessageFile(path, "hostile"));
    if (holder >= 0) ::close(holder);
    EXPECT_EQ(fs::symlink_status(path).type(), before);
    if (fs::is_regular_file(path)) {
      EXPECT_EQ(readFile(path), "keep");
    }
    EXPECT_EQ(readFile(victim), "keep");
    EXPECT_FALSE(fs::exists(victim + ".missing"));
  }
}

TEST(ExecutablePathTest, TheSystemReportsTheRunningTestBinary) {
  std::optional<std::string> path = systemEnv().executablePath();
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(fs::path(*path).is_absolute());
  EXPECT_EQ(fs::path(*path).filename(), "varnel_unit_tests");
}

// Stop handling, each case in a child process of its own.

/// Ends the child with status 3 when `ok`, 4 otherwise.
[[noreturn]] void exitWith(bool ok) {
  _exit(ok ? 3 : 4);
}

/// Prepares the child as the entry point does, without core dumps for the
/// signals that make one, and with its temporary directory at `dir`.
void prepareChild(const TempDir& dir) {
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  setenv("TMPDIR", dir.path().c_str(), 1);
  prepareProcess();
}

/// Makes one temporary file and one replacement in `dir`, both left open.
void makeTemporaries(const TempDir& dir) {
  static std::optional<TempFile> temp;
  static std::unique_ptr<ReplacementFile> replacement;
  temp = systemEnv().createTempFile();
  replacement = systemEnv().createReplacement(dir.file("out.pat"));
  if (!temp || !replacement) _exit(5);
}

std::string signalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "INT";
    case SIGTERM:
      return "TERM";
    case SIGHUP:
      return "HUP";
    case SIGQUIT:
      return "QUIT";
  }
  return std::to_string(signal);
}

using StopDeathTest = ::testing::TestWithParam<int>;

TEST_P(StopDeathTest, UnheldStopRemovesTemporariesAndEndsByItsSignal) {
  const int signal = GetParam();
  TempDir dir;
  writeFile(dir.file("out.pat"), "old content");
  EXPECT_EXIT(
      {
        prepareChild(dir);
        makeTemporaries(dir);
        raise(signal);
        _exit(0);
      },
      ::testing::KilledBySignal(signal), "");
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"out.pat"});
  EXPECT_EQ(readFile(dir.file("out.pat")), "old content");
}

TEST_P(StopDeathTest, HeldStopIsRecordedAndReleasingTheHoldEndsByIt) {
  const int signal = GetParam();
  TempDir dir;
  writeFile(dir.file("out.pat"), "old content");
  EXPECT_EXIT(
      {
        prepareChild(dir);
        makeTemporaries(dir);
        systemEnv().holdStops(true);
        raise(signal);
        if (!systemEnv().stopRequested()) _exit(4);
        systemEnv().holdStops(false);
        _exit(0);
      },
      ::testing::KilledBySignal(signal), "");
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"out.pat"});
}

TEST_P(StopDeathTest, InheritedIgnoreStaysIgnored) {
  const int signal = GetParam();
  TempDir dir;
  EXPECT_EXIT(
      {
        ::signal(signal, SIG_IGN);
        prepareChild(dir);
        raise(signal);
        exitWith(!systemEnv().stopRequested());
      },
      ::testing::ExitedWithCode(3), "");
}

INSTANTIATE_TEST_SUITE_P(StopSignals, StopDeathTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return signalName(info.param);
                         });

TEST(StopHandlingDeathTest, HeldStopRecordedOnlyUntilEndForStop) {
  TempDir dir;
  EXPECT_EXIT(
      {
        prepareChild(dir);
        makeTemporaries(dir);
        systemEnv().holdStops(true);
        raise(SIGTERM);
        // A held stop lets the run go on: the temporaries are still there.
        if (entries(dir.path()).size() != 2) _exit(4);
        systemEnv().endForStop();
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(StopHandlingDeathTest, ARemovedTemporaryIsForgotten) {
  TempDir dir;
  const std::string planted = dir.file("planted");
  EXPECT_EXIT(
      {
        prepareChild(dir);
        std::optional<TempFile> temp = systemEnv().createTempFile();
        if (!temp) _exit(5);
        temp->file->close();
        systemEnv().removeFile(temp->name);
        // Another file takes the name: a stop must not remove it.
        writeFile(temp->name, "someone else's");
        if (symlink(temp->name.c_str(), planted.c_str()) != 0) _exit(5);
        raise(SIGINT);
        _exit(0);
      },
      ::testing::KilledBySignal(SIGINT), "");
  EXPECT_EQ(readFile(planted), "someone else's");
}

TEST(StopHandlingDeathTest, HeldStopEndsAWriteBlockedOnAFullPipe) {
  TempDir dir;
  EXPECT_EXIT(
      {
        // Standard output becomes a pipe that is never read.
        int ends[2];
        if (pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) < 0) _exit(5);
        prepareChild(dir);
        // A run that never sees the stop ends by SIGALRM instead of hanging.
        alarm(60);
        systemEnv().holdStops(true);
        const pthread_t main = pthread_self();
        std::thread stopper([main] {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          pthread_kill(main, SIGTERM);
        });
        stopper.detach();
        for (long line = 0; line < 100'000'000 && !systemEnv().stopRequested(); ++line) {
          printLine(systemEnv(), "Block at offset 00000000, length 00000001");
        }
        systemEnv().holdStops(false);
        _exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

/// Whether a write to a pipe without a reader and a write over the file-size
/// limit both fail, leaving the process alive.
bool closedPipeAndSizeLimitFailWrites(const TempDir& dir) {
  int ends[2];
  if (pipe(ends) != 0) return false;
  close(ends[0]);
  const bool pipeRefused = write(ends[1], "x", 1) < 0 && errno == EPIPE;

  struct rlimit limit = {16, 16};
  setrlimit(RLIMIT_FSIZE, &limit);
  std::unique_ptr<File> file = systemEnv().openForWriting(dir.file("big"));
  if (!file) return false;
  const std::string bytes(64, 'x');
  return pipeRefused && !file->write(bytes.data(), bytes.size());
}

TEST(ProcessDeathTest, ClosedPipeAndFileSizeLimitAreFailedWrites) {
  TempDir dir;
  EXPECT_EXIT(
      {
        prepareChild(dir);
        exitWith(closedPipeAndSizeLimitFailWrites(dir));
      },
      ::testing::ExitedWithCode(3), "");
}

TEST(ConsoleDeathTest, LinesKeepTheirOrderInASharedStream) {
  TempDir dir;
  const std::string shared = dir.file("shared");
  EXPECT_EXIT(
      {
        int fd = open(shared.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(5);
        prepareChild(dir);
        Env& system = systemEnv();
        printOut(system, "Comparing files...");
        printLine(system, " DONE");
        printErrorLine(system, "Error: first");
        printLine(system, "after");
        system.writeConsole(Stream::kErr, "progress", true);
        printLine(system, "last");
        flushOut(system);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(readFile(shared), "Comparing files... DONE\nError: first\nafter\nprogresslast\n");
}

}  // namespace
}  // namespace varnel::platform
