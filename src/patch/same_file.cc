/*
 * Compares the file identities that the environment reports, not the spelling of names, so
 * different names for one file still match.
 */
#include "patch/same_file.h"

#include <optional>

#include "platform/env.h"

namespace varnel {

bool leadsToAnyOf(const std::string& output, const std::vector<std::string>& inputs) {
  platform::Env& env = platform::env();
  const std::optional<platform::FileIdentity> written = env.identify(output);
  // Needed before the comparisons: two empty optionals are equal, so a missing output would
  // otherwise match any missing input.
  if (!written) return false;
  for (const std::string& input : inputs) {
    if (input.empty()) continue;
    if (env.identify(input) == written) return true;
  }
  return false;
}

bool leadsToConsole(const std::string& output) {
  platform::Env& env = platform::env();
  const std::optional<platform::FileIdentity> written = env.identify(output);
  if (!written) return false;
  for (platform::Stream stream : {platform::Stream::kOut, platform::Stream::kErr}) {
    if (env.identifyStream(stream) == written) return true;
  }
  return false;
}

}  // namespace varnel
