/*
 * Compares file identities taken from the environment rather than names, fetching the output's
 * once and stopping at the first input or console stream that equals it.
 */
#include "platform/same_file.h"

#include <optional>

#include "platform/env.h"
#include "platform/system_cause.h"

namespace varnel::platform {

bool leadsToAnyOf(Env& env, const std::string& output, const std::vector<std::string>& inputs) {
  const std::optional<FileIdentity> written = env.identify(output);
  // Without this return a missing output would match a missing input, since two empty optionals
  // compare equal.
  if (!written) return false;
  for (const std::string& input : inputs) {
    if (input.empty()) continue;
    if (env.identify(input) == written) {
      noteSameFile(output, input);
      return true;
    }
  }
  return false;
}

bool leadsToConsole(Env& env, const std::string& output) {
  const std::optional<FileIdentity> written = env.identify(output);
  if (!written) return false;
  for (Stream stream : {Stream::kOut, Stream::kErr}) {
    if (env.identifyStream(stream) == written) return true;
  }
  return false;
}

}  // namespace varnel::platform
