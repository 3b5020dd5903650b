/*
 * Runs a program without root's power to bypass file permissions. As root, it switches to user and
 * group 65534 through setpriv; otherwise the current user serves and the first two steps have
 * nothing to do. Call handOver after writing the files, since it changes only entries that exist
 * then, and before run.
 */
#include "e2e/unprivileged.h"

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace varnel::e2e {
namespace fs = std::filesystem;

std::string Unprivileged::unavailable(const Sandbox& sandbox) {
  if (geteuid() != 0) return "";
  if (!fs::exists("/usr/bin/setpriv") && !fs::exists("/bin/setpriv")) return "no setpriv";
  // Starts above the sandbox's parent, because handOver itself opens that directory.
  for (const fs::path& start : {binaryPath(), sandbox.dir().parent_path()}) {
    for (fs::path dir = start.parent_path(); !dir.empty(); dir = dir.parent_path()) {
      struct stat info;
      if (stat(dir.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) {
        return dir.string() + " cannot be entered by other users";
      }
      // The root is its own parent, so the empty-path test alone would never end the loop.
      if (dir == dir.root_path()) break;
    }
  }
  struct stat info;
  if (stat(binaryPath().c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0 ||
      (info.st_mode & S_IROTH) == 0) {
    return "the binary cannot be read and run by other users";
  }
  return "";
}

void Unprivileged::handOver(const Sandbox& sandbox) {
  if (geteuid() != 0) return;
  const fs::path root = sandbox.dir().parent_path();
  // Replaces the mode with 0711: others can pass through but not list it.
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  for (const fs::path& top : {sandbox.dir(), sandbox.tempDir()}) {
    // Changes a symbolic link itself, not its target.
    if (lchown(top.c_str(), kNobody, kNobody) != 0) throw std::runtime_error("lchown failed");
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
      if (lchown(entry.path().c_str(), kNobody, kNobody) != 0) {
        throw std::runtime_error("lchown failed");
      }
    }
  }
}

RunResult Unprivileged::run(const Sandbox& sandbox, const fs::path& program,
                            const std::vector<std::string>& arguments,
                            std::map<std::string, std::string> environment) {
  // Keeps a HOME the caller has set.
  environment.emplace("HOME", sandbox.tempDir().string());
  if (geteuid() != 0) return sandbox.runProgram(program, arguments, environment);
  // Root's supplementary groups could still grant access, so they are dropped too.
  std::vector<std::string> wrapped = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                      program.string()};
  wrapped.insert(wrapped.end(), arguments.begin(), arguments.end());
  return sandbox.runProgram("setpriv", wrapped, environment);
}

}  // namespace varnel::e2e
