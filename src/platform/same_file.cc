#include "platform/same_file.h"

#include <optional>

#include "platform/env.h"

namespace varnel::platform {

bool leadsToAnyOf(const std::string& output, const std::vector<std::string>& inputs) {
  Env& system = env();
  const std::optional<FileIdentity> written = system.identify(output);
  if (!written) return false;
  for (const std::string& input : inputs) {
    if (input.empty()) continue;
    if (system.identify(input) == written) return true;
  }
  return false;
}

bool leadsToConsole(const std::string& output) {
  Env& system = env();
  const std::optional<FileIdentity> written = system.identify(output);
  if (!written) return false;
  for (Stream stream : {Stream::kOut, Stream::kErr}) {
    if (system.identifyStream(stream) == written) return true;
  }
  return false;
}

}  // namespace varnel::platform
