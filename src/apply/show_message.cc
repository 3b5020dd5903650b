#include "apply/show_message.h"

#include <optional>

#include "platform/console.h"
#include "platform/env.h"

namespace varnel {

void showMessage(platform::Env& env, const std::string& message) {
  // The file is written in full first; only then is a viewer asked for. Any
  // step that fails sends the message to the console instead.
  if (std::optional<std::string> directory = env.tempDirectory()) {
    const std::string path = *directory + "PATCH.TXT";
    if (env.writeMessageFile(path, message) && env.openInViewer(path)) return;
  }
  platform::printLine(env, message);
}

}  // namespace varnel
