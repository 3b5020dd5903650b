// The files that creation and packaging write: never one of their inputs,
// and under their name either the earlier file or the whole new one, also
// when a run fails or is stopped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "e2e/create_runs.h"
#include "e2e/failed_creates.h"
#include "e2e/harness.h"
#include "e2e/held_run.h"
#include "e2e/two_block_patch.h"
#include "e2e/unprivileged.h"
#include "support/digest_bytes.h"
#include "support/patch_bytes.h"

namespace varnel::e2e {
namespace {
using varnel::testing::kDigestRecordBytes;
using varnel::testing::patchHeader;
namespace fs = std::filesystem;

const std::string kMessage = "Read me first.\n";

/// The patch that run writes.
const std::string kNewPatch =
    patchHeader("a.bin", 32, kMessage) + testing::digestRecord(kOriginal, kPatched) + kRecords;

class OutputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (underRunner()) GTEST_SKIP() << "POSIX links, devices and signals";
  }

  /// The inputs of `createWithMessageTo`.
  static void writeInputs(const Sandbox& sandbox) {
    sandbox.write("a.bin", kOriginal);
    sandbox.write("b.bin", kPatched);
    sandbox.write("m.txt", kMessage);
  }
};

TEST_F(OutputsTest, AnOutputThatIsAnInputIsRefused) {
  expectOutputsThatAreInputsRefused(kMessage, "tool",
                                    {{"the original", "a.bin", false},
                                     {"the patched file", "b.bin", false},
                                     {"the message", "m.txt", false},
                                     {"a symbolic link to the original", "link", false},
                                     {"a hard link to the patched file", "hard", false},
                                     {"the running executable", "tool", true}});
}

TEST_F(OutputsTest, AFailedRunLeavesAnEarlierOutputAsItWas) {
  expectFailedCreatesLeaveTheEarlierOutput("p.pat", kMessage);
}

TEST_F(OutputsTest, AReplacedFileKeepsItsPermissionsAndItsLinks) {
  Sandbox sandbox;
  writeInputs(sandbox);
  sandbox.write("p.pat", "the earlier file");
  const fs::perms unusual = fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read;
  fs::permissions(sandbox.path("p.pat"), unusual);
  fs::create_directory(sandbox.path("store"));
  sandbox.write("store/real.pat", "the earlier file");
  fs::create_symlink("store/real.pat", sandbox.path("alias"));
  sandbox.write("store/real.exe", "the earlier file");
  fs::create_symlink("store/real.exe", sandbox.path("fix"));

  RunResult result = sandbox.run(createWithMessageTo("p.pat"));
  EXPECT_EQ(result.out, created("p.pat") + "Completed!\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(sandbox.read("p.pat"), kNewPatch);
  EXPECT_EQ(fs::status(sandbox.path("p.pat")).permissions(), unusual);

  result = sandbox.run(createWithMessageTo("alias"));
  EXPECT_EQ(result.out, created("alias") + "Completed!\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(fs::is_symlink(sandbox.path("alias")));
  EXPECT_EQ(fs::read_symlink(sandbox.path("alias")), "store/real.pat");
  EXPECT_EQ(sandbox.read("store/real.pat"), kNewPatch);

  result = sandbox.run(createWithMessageTo("fix", true));
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(fs::is_symlink(sandbox.path("fix")));
  const std::string image = Sandbox::readPath(binaryPath());
  EXPECT_TRUE(sandbox.read("store/real.exe").starts_with(image));
  EXPECT_NE(fs::status(sandbox.path("store/real.exe")).permissions() & fs::perms::owner_exec,
            fs::perms::none);
  EXPECT_EQ(namesIn(sandbox.path("store")), (std::vector<std::string>{"real.exe", "real.pat"}));
}

TEST_F(OutputsTest, AnOutputThatIsTheConsoleIsRefused) {
  // The progress lines would be mixed into the patch or the executable.
  struct Case {
    const char* name;
    std::string output;
    const char* redirections;
    const char* capture;  // the file that standard output or error went to
  };
  const Case cases[] = {
      {"/dev/stdout, redirected to a file", "/dev/stdout", "> so.txt", "so.txt"},
      {"the file standard output is redirected to", "so.txt", "> so.txt", "so.txt"},
      {"the file standard output is appended to", "so.txt", ">> so.txt", "so.txt"},
      {"the file the error stream is redirected to", "e.txt", "2> e.txt", "e.txt"},
      {"/dev/stderr, redirected to a file", "/dev/stderr", "2> e.txt", "e.txt"},
      {"/dev/stdout, a pipe", "/dev/stdout", "| cat", nullptr},
  };
  const std::string tool = binaryPath().string();
  for (bool executable : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (executable ? ", packaged" : ", patch"));
      Sandbox sandbox;
      writeInputs(sandbox);
      std::vector<std::string> arguments = {"-c", std::string("\"$0\" \"$@\" ") + c.redirections,
                                            tool};
      const std::vector<std::string> create = createWithMessageTo(c.output, executable);
      arguments.insert(arguments.end(), create.begin(), create.end());
      RunResult result = sandbox.runProgram("sh", arguments);
      // Packaging refuses before the patch is begun.
      const std::string out = executable ? "" : created(c.output);
      const std::string err = executable ? kCantWriteOutput : kCantWritePatch;
      // The shell gives the pipe's status, that of cat.
      if (std::string(c.redirections) != "| cat") {
        EXPECT_EQ(result.status, 5);
      }
      const bool toErr = std::string(c.redirections).starts_with("2>");
      EXPECT_EQ(masked(toErr || c.capture == nullptr ? result.out : sandbox.read(c.capture),
                       sandbox.tempDir()),
                out);
      EXPECT_EQ(toErr ? sandbox.read(c.capture) : result.err, err);
    }
  }
  {
    SCOPED_TRACE("a target that standard output writes to");
    Sandbox sandbox;
    sandbox.write("a.bin", kOriginal);
    sandbox.write("p.pat", kPatch);
    RunResult result =
        sandbox.runProgram("sh", {"-c", "\"$0\" \"$@\" 1<> a.bin", tool, "--patch", "p.pat"});
    EXPECT_EQ(result.err, kNoTarget);
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(sandbox.read("p.pat"), kPatch);
  }
}

/// The owner, group, mode, access list and extended attributes of `name`,
/// as the system's own tools print them; empty when they cannot.
std::string identityOf(const Sandbox& sandbox, const std::string& name) {
  RunResult shown = sandbox.runProgram(
      "sh",
      {"-c", "stat -c '%u %g %a %h' \"$0\" && getfacl -p \"$0\" && getfattr -d \"$0\"", name});
  return shown.status == 0 ? shown.out : std::string();
}

TEST_F(OutputsTest, AReplacedFileKeepsWhatItHadOrIsWrittenInPlace) {
  {
    Sandbox probe;
    if (probe.runProgram("sh", {"-c", "command -v getfacl && command -v getfattr"}).status != 0) {
      GTEST_SKIP() << "no getfacl or getfattr (packages acl and attr)";
    }
  }
  struct Case {
    const char* name;
    const char* prepare;  // shell commands run as root on the earlier file p.pat
    bool unprivileged;    // the tool runs as a user who cannot give files away
    bool inPlace;         // the same file is written, not a new one put in its place
  };
  const Case cases[] = {
      {"an access list", "setfacl -m u:65534:rw-,g::--- p.pat", false, false},
      {"an extended attribute", "setfattr -n user.origin -v lab p.pat", false, false},
      {"a second name", "ln p.pat p.link", false, true},
      {"another owner, run by root", "chown 65534:65534 p.pat && chmod 640 p.pat", false, false},
      {"another owner in a shared directory", "chown 0:0 . p.pat && chmod 777 . && chmod 666 p.pat",
       true, true},
      {"another owner in a sticky directory",
       "chown 0:0 . p.pat && chmod 1777 . && chmod 666 p.pat", true, true},
      // The new file gets the directory's default list when it is made;
      // the file it replaces had none, so neither may the new one.
      {"no access list, in a directory with a default one", "setfacl -d -m u:65534:rwx .", false,
       false},
      {"an access list, in a directory with another default one",
       "setfacl -m u:65534:r-- p.pat && setfacl -d -m u:1:rwx,g:1:rwx .", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    if (c.unprivileged) {
      if (std::string reason = Unprivileged::unavailable(sandbox); !reason.empty()) {
        std::cout << "[ SKIPPED  ] " << c.name << ": " << reason << "\n";
        continue;
      }
      if (geteuid() != 0) {
        std::cout << "[ SKIPPED  ] " << c.name << ": needs root to hand files to another user\n";
        continue;
      }
    }
    writeInputs(sandbox);
    sandbox.write("p.pat", "the earlier file");
    if (c.unprivileged) Unprivileged::handOver(sandbox);
    RunResult prepared = sandbox.runProgram("sh", {"-c", c.prepare});
    if (prepared.status != 0) {
      std::cout << "[ SKIPPED  ] " << c.name << ": " << prepared.err << "\n";
      continue;
    }
    const std::string before = identityOf(sandbox, "p.pat");
    ASSERT_NE(before, "");
    struct stat earlier;
    ASSERT_EQ(stat(sandbox.path("p.pat").c_str(), &earlier), 0);

    RunResult result =
        c.unprivileged ? Unprivileged::run(sandbox, binaryPath(), createWithMessageTo("p.pat"), {})
                       : sandbox.run(createWithMessageTo("p.pat"));
    EXPECT_EQ(result.out, created("p.pat") + "Completed!\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(sandbox.read("p.pat"), kNewPatch);
    EXPECT_EQ(identityOf(sandbox, "p.pat"), before);
    struct stat now;
    ASSERT_EQ(stat(sandbox.path("p.pat").c_str(), &now), 0);
    EXPECT_EQ(now.st_ino == earlier.st_ino, c.inPlace);
    if (sandbox.exists("p.link")) {
      EXPECT_EQ(sandbox.read("p.link"), kNewPatch);
    }
    for (const std::string& name : namesIn(sandbox.dir())) {
      EXPECT_FALSE(name.starts_with(".varnel-")) << name;
    }
  }
}

TEST_F(OutputsTest, OutputsThatAreNoRegularFilesAreRefusedAtOnce) {
  // A FIFO would wait in the open for a reader, for ever without one; a
  // device would take the output and keep nothing of it, or act on it. The
  // null device alone is written, and keeps nothing as asked.
  const std::string tool = binaryPath().string();
  struct Case {
    const char* name;
    std::string output;
    bool reader;        // a reader of the FIFO runs beside the tool
    const char* cause;  // the cause line, without its number
  };
  const Case cases[] = {
      {"a FIFO without a reader", "fifo", false, "open: the output is a FIFO, not a regular file"},
      {"a FIFO with a reader", "fifo", true, "open: the output is a FIFO, not a regular file"},
      {"a socket", "sock", false, "open: the output is a socket, not a regular file"},
      {"/dev/zero", "/dev/zero", false, "open: the output is a device, not a regular file"},
      {"/dev/full", "/dev/full", false, "open: the output is a device, not a regular file"},
      {"the null device", "/dev/null", false, nullptr},
  };
  for (bool executable : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (executable ? ", packaged" : ", patch"));
      Sandbox sandbox;
      writeInputs(sandbox);
      ASSERT_EQ(mkfifo(sandbox.path("fifo").c_str(), 0600), 0);
      const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
      struct sockaddr_un address = {};
      address.sun_family = AF_UNIX;
      const std::string sockPath = sandbox.path("sock").string();
      ASSERT_LT(sockPath.size(), sizeof address.sun_path);
      sockPath.copy(address.sun_path, sockPath.size());
      ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
      close(sock);
      // A reader that never comes must not hold the test up: the tool
      // waiting in the open would be ended after 20 s with status 124.
      const std::string reader = c.reader ? "cat fifo > got & reader=$!; " : "";
      const std::string ended = c.reader ? " kill $reader 2> /dev/null; wait;" : "";
      std::vector<std::string> arguments = {
          "-c", reader + "timeout 20 \"$0\" \"$@\"; status=$?;" + ended + " exit $status", tool};
      const std::vector<std::string> create = createWithMessageTo(c.output, executable);
      arguments.insert(arguments.end(), create.begin(), create.end());
      RunResult result = sandbox.runProgram("sh", arguments, {{"VARNEL_SHOW_CAUSE", "1"}});
      if (c.cause == nullptr) {
        EXPECT_EQ(result.out, created(c.output) + "Completed!\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        continue;
      }
      // A patch is refused where it is written, after the comparison, as
      // every output that cannot be written is; an executable is refused
      // before the comparison, since it is written as the patch is made.
      EXPECT_EQ(result.out, executable ? "" : created(c.output));
      EXPECT_EQ(result.err, (executable ? kCantWriteOutput : kCantWritePatch) +
                                "Cause: " + c.cause + " (errno 22)\n");
      EXPECT_EQ(result.status, 5);
      EXPECT_TRUE(fs::is_fifo(sandbox.path("fifo")));
      EXPECT_TRUE(fs::is_socket(sandbox.path("sock")));
      if (sandbox.exists("got")) {
        EXPECT_EQ(sandbox.read("got"), "");
      }
      EXPECT_TRUE(sandbox.tempFiles().empty());
    }
  }
}

TEST_F(OutputsTest, ALinkIsFollowedOnlyWhereTheKernelsRuleForStickyDirectoriesAllows) {
  // A link in a directory that is sticky and writable by everyone (as /tmp
  // is) is followed only when its owner is the user who runs the tool or
  // the directory's owner, whether or not the system has that rule on:
  // another user could have planted it there to have a file of the user's
  // replaced. Anywhere else a link is followed, and keeps leading to the
  // new file.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links and directories their owners";
  constexpr uid_t kRoot = 0;
  constexpr uid_t kNobody = Unprivileged::kNobody;
  constexpr uid_t kDaemon = 1;  // some other user
  struct Case {
    const char* name;
    bool unprivileged;  // run as nobody rather than as root
    bool sticky;        // the link's directory is mode 1777 rather than 0777, root's both
    uid_t linkOwner;
    bool followed;
    bool toDirectory = false;  // the link stands for the directory of the output
  };
  const Case cases[] = {
      {"root, own link, sticky directory", false, true, kRoot, true},
      {"root, another user's link, sticky directory", false, true, kNobody, false},
      {"root, another user's link, plain directory", false, false, kNobody, true},
      {"nobody, own link, sticky directory", true, true, kNobody, true},
      {"nobody, the directory owner's link, sticky directory", true, true, kRoot, true},
      {"nobody, another user's link, sticky directory", true, true, kDaemon, false},
      {"nobody, another user's link, plain directory", true, false, kDaemon, true},
      {"root, own link to the output's directory, sticky directory", false, true, kRoot, true,
       true},
      {"root, another user's link to the output's directory, sticky directory", false, true,
       kNobody, false, true},
      {"nobody, another user's link to the output's directory, sticky directory", true, true,
       kDaemon, false, true},
  };
  const std::string earlier = "the earlier file";
  const std::string image = Sandbox::readPath(binaryPath());
  for (bool executable : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (executable ? ", packaged" : ", patch"));
      Sandbox sandbox;
      if (c.unprivileged) {
        if (std::string reason = Unprivileged::unavailable(sandbox); !reason.empty()) {
          std::cout << "[ SKIPPED  ] " << c.name << ": " << reason << "\n";
          continue;
        }
      }
      writeInputs(sandbox);
      fs::create_directory(sandbox.path("mine"));
      sandbox.write("mine/out", earlier);
      fs::permissions(sandbox.path("mine/out"), fs::perms::owner_read | fs::perms::owner_write);
      if (c.unprivileged) Unprivileged::handOver(sandbox);
      fs::create_directory(sandbox.path("shared"));
      ASSERT_EQ(chown(sandbox.path("shared").c_str(), 0, 0), 0);
      fs::permissions(sandbox.path("shared"),
                      fs::perms::all | (c.sticky ? fs::perms::sticky_bit : fs::perms::none));
      const std::string link = c.toDirectory ? "shared/dir" : "shared/out";
      const std::string output = c.toDirectory ? "shared/dir/out" : "shared/out";
      fs::create_symlink(sandbox.path(c.toDirectory ? "mine" : "mine/out"), sandbox.path(link));
      ASSERT_EQ(lchown(sandbox.path(link).c_str(), c.linkOwner, c.linkOwner), 0);

      const std::vector<std::string> arguments = createWithMessageTo(output, executable);
      const std::map<std::string, std::string> environment = {{"VARNEL_SHOW_CAUSE", "1"}};
      RunResult result = c.unprivileged
                             ? Unprivileged::run(sandbox, binaryPath(), arguments, environment)
                             : sandbox.run(arguments, environment);
      EXPECT_TRUE(fs::is_symlink(sandbox.path(link)));
      EXPECT_EQ(namesIn(sandbox.path("shared")),
                std::vector<std::string>{c.toDirectory ? "dir" : "out"});
      EXPECT_EQ(namesIn(sandbox.path("mine")), std::vector<std::string>{"out"});
      if (c.followed) {
        EXPECT_EQ(result.out, created(output) + "Completed!\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        const std::string now = sandbox.read("mine/out");
        EXPECT_TRUE(executable ? now.starts_with(image) : now == kNewPatch);
      } else {
        // An executable is refused before the comparison, a patch where it
        // is written.
        EXPECT_EQ(result.out, executable ? "" : created(output));
        EXPECT_EQ(result.err,
                  (executable ? kCantWriteOutput : kCantWritePatch) +
                      "Cause: open: a symbolic link in a shared sticky directory that another "
                      "user owns (errno 13)\n");
        EXPECT_EQ(result.status, 5);
        EXPECT_EQ(sandbox.read("mine/out"), earlier);
        EXPECT_TRUE(sandbox.tempFiles().empty());
      }
    }
  }
}

TEST_F(OutputsTest, AWritableFileInADirectoryThatIsNotIsWrittenDirectly) {
  Sandbox sandbox;
  if (std::string reason = Unprivileged::unavailable(sandbox); !reason.empty()) {
    GTEST_SKIP() << "cannot run as an unprivileged user: " << reason;
  }
  writeInputs(sandbox);
  fs::create_directory(sandbox.path("locked"));
  sandbox.write("locked/out.pat", "the earlier file");
  Unprivileged::handOver(sandbox);
  fs::permissions(sandbox.path("locked"), fs::perms::owner_read | fs::perms::owner_exec |
                                              fs::perms::group_read | fs::perms::group_exec |
                                              fs::perms::others_read | fs::perms::others_exec);
  RunResult result =
      Unprivileged::run(sandbox, binaryPath(), createWithMessageTo("locked/out.pat"), {});
  EXPECT_EQ(result.out, created("locked/out.pat") + "Completed!\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(sandbox.read("locked/out.pat"), kNewPatch);
  EXPECT_EQ(namesIn(sandbox.path("locked")), std::vector<std::string>{"out.pat"});
}

TEST_F(OutputsTest, AnOutputWrittenInPlaceThatFailsIsLeftEmpty) {
  // A file-size limit fails the writes of the output past its first part.
  // Cut there, a patch would still apply part of the change and an
  // executable would start as the plain tool.
  constexpr size_t kSize = size_t{256} << 10;
  const size_t patchSize = patchHeader("a.bin", 0).size() + kDigestRecordBytes + 8 + 2 * kSize;
  struct Case {
    const char* name;
    bool executable;
    rlim_t limit;  // the temporary patch of packaging must fit, the executable not
    std::string err;
  };
  const Case cases[] = {{"patch", false, patchSize / 2, kCantWritePatch},
                        {"packaged", true, patchSize + 16, kCantWriteOutput}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    sandbox.write("a.bin", std::string(kSize, 'a'));
    sandbox.write("b.bin", std::string(kSize, 'b'));
    sandbox.write("out", "the earlier file");
    // With a second name the output is written in place.
    fs::create_hard_link(sandbox.path("out"), sandbox.path("out.link"));
    std::vector<std::string> arguments = {"--original", "a.bin",   "--patched",
                                          "b.bin",      "--patch", "out"};
    if (c.executable) arguments.push_back("--executable");
    HeldRun run(sandbox, arguments, c.limit);
    const int status = run.finish();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 5);
    EXPECT_EQ(run.err(), c.err);
    EXPECT_EQ(sandbox.read("out"), "");
    EXPECT_TRUE(fs::equivalent(sandbox.path("out"), sandbox.path("out.link")));
  }
}

// Runs stopped at random moments.

/// A run of the binary under test that goes on while the test waits.
class StartedRun {
 public:
  StartedRun(const Sandbox& sandbox, const std::vector<std::string>& arguments)
      : pid_(sandbox.start(arguments)) {}

  /// Sends `signal` (the run may have ended already) and waits for the end.
  /// Returns the wait status.
  int stop(int signal) {
    kill(pid_, signal);
    return wait();
  }

  int wait() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
    }
    return status;
  }

 private:
  pid_t pid_;
};

void pause(std::chrono::microseconds length) {
  struct timespec wait = {static_cast<time_t>(length.count() / 1000000),
                          static_cast<long>(length.count() % 1000000 * 1000)};
  while (nanosleep(&wait, &wait) != 0) {
  }
}

TEST_F(OutputsTest, AStoppedRunLeavesTheEarlierOutputOrTheWholeNewOne) {
  Sandbox sandbox;
  // 32 MiB that differ throughout: one long block, some tens of
  // milliseconds of writing.
  constexpr uintmax_t kSize = uintmax_t{32} << 20;
  { std::ofstream create(sandbox.path("a.bin"), std::ios::binary); }
  fs::resize_file(sandbox.path("a.bin"), kSize);
  sandbox.write("b.bin", std::string(kSize, '\x5A'));
  const std::vector<std::string> patchRun = {"--original", "a.bin",   "--patched",
                                             "b.bin",      "--patch", "out"};
  std::vector<std::string> packageRun = patchRun;
  packageRun.push_back("--executable");
  const std::string earlier = "the earlier file";

  // The whole outputs, from runs that were not stopped, and how long each
  // took. An output with a second name, "out.link", is written in place
  // rather than replaced.
  struct Kind {
    const char* name;
    std::vector<std::string> arguments;
    bool inPlace;
    std::string whole;
    std::chrono::microseconds took;
  };
  std::vector<Kind> kinds = {{"patch", patchRun, false, {}, {}},
                             {"packaged", packageRun, false, {}, {}},
                             {"patch written in place", patchRun, true, {}, {}},
                             {"packaged, written in place", packageRun, true, {}, {}}};
  for (Kind& kind : kinds) {
    if (kind.inPlace) {
      sandbox.write("out", earlier);
      fs::create_hard_link(sandbox.path("out"), sandbox.path("out.link"));
    }
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(sandbox.run(kind.arguments).status, 0) << kind.name;
    kind.took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    kind.whole = sandbox.read("out");
    if (kind.inPlace) {
      EXPECT_TRUE(fs::equivalent(sandbox.path("out"), sandbox.path("out.link"))) << kind.name;
      fs::remove(sandbox.path("out.link"));
    }
    fs::remove(sandbox.path("out"));
  }
  ASSERT_EQ(kinds[0].whole.size(),
            patchHeader("a.bin", 0).size() + kDigestRecordBytes + 8 + 2 * kSize);
  ASSERT_TRUE(kinds[2].whole == kinds[0].whole);

  const int signals[] = {SIGINT, SIGTERM, SIGKILL};
  std::mt19937 random(20261222);
  for (int round = 0; round < 40; ++round) {
    // A kill cannot be held: written in place, it may cut the file.
    const bool inPlace = round >= 24;
    const Kind& kind = kinds[round % 2 + (inPlace ? 2 : 0)];
    const int signal = inPlace ? signals[round % 4 / 2] : signals[round / 2 % 3];
    const bool hadEarlier = inPlace || round % 4 < 2;
    SCOPED_TRACE(std::string(kind.name) + ", signal " + std::to_string(signal) + ", round " +
                 std::to_string(round));
    if (hadEarlier) sandbox.write("out", earlier);
    if (inPlace) fs::create_hard_link(sandbox.path("out"), sandbox.path("out.link"));
    // Anywhere from the start to a little past the usual end of the run.
    const auto delay = std::chrono::microseconds(
        std::uniform_int_distribution<int64_t>(0, kind.took.count() * 5 / 4)(random));
    StartedRun run(sandbox, kind.arguments);
    pause(delay);
    const int status = run.stop(signal);
    const bool stopped = WIFSIGNALED(status);
    EXPECT_TRUE(stopped || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
    if (stopped) {
      EXPECT_EQ(WTERMSIG(status), signal);
    }

    if (!sandbox.exists("out")) {
      EXPECT_FALSE(hadEarlier) << "the earlier file is gone";
      EXPECT_TRUE(stopped);
    } else {
      const std::string now = sandbox.read("out");
      const bool asBefore = hadEarlier && now == earlier;
      // Written in place, the earlier file is gone from the first write on;
      // a stop then leaves it empty, never cut short.
      const bool emptied = inPlace && stopped && now.empty();
      EXPECT_TRUE(asBefore || emptied || now == kind.whole)
          << "neither the earlier file nor the whole new one: " << now.size() << " bytes";
      if (!stopped) {
        EXPECT_TRUE(now == kind.whole);
      }
    }
    if (inPlace) {
      EXPECT_TRUE(fs::equivalent(sandbox.path("out"), sandbox.path("out.link")));
    }
    const std::vector<std::string> left = namesIn(sandbox.dir());
    const std::vector<std::string> temporary = sandbox.tempFiles();
    if (signal != SIGKILL) {
      std::vector<std::string> expected = {"a.bin", "b.bin"};
      if (sandbox.exists("out")) expected.push_back("out");
      if (inPlace) expected.push_back("out.link");
      EXPECT_EQ(left, expected);
      EXPECT_TRUE(temporary.empty());
    }
    // A killed run cannot clean up; its leftovers go before the next round.
    for (const std::string& name : left) {
      if (name.starts_with(".varnel-")) fs::remove(sandbox.path(name));
    }
    for (const std::string& name : temporary) fs::remove(sandbox.tempDir() / name);
    fs::remove(sandbox.path("out"));
    fs::remove(sandbox.path("out.link"));
  }
}

}  // namespace
}  // namespace varnel::e2e
