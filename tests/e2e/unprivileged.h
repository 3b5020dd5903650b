// Runs of the tool as a user without privileges, for rows about files the
// user may not read or write: through setpriv as user and group 65534 when
// the tests run as root, directly otherwise.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace varnel::e2e {

class Unprivileged {
 public:
  static constexpr uid_t kNobody = 65534;

  /// Why no such run can be made here, or an empty text.
  static std::string unavailable(const Sandbox& sandbox);

  /// Hands the sandbox's directories and files to the user.
  static void handOver(const Sandbox& sandbox);

  /// Runs `program` with `arguments` as the user.
  static RunResult run(const Sandbox& sandbox, const std::filesystem::path& program,
                       const std::vector<std::string>& arguments,
                       std::map<std::string, std::string> environment);
};

}  // namespace varnel::e2e
