#include "apply/show_message.h"

#include <optional>

#include "platform/console.h"
#include "platform/env.h"

namespace varnel {

void showMessage(const std::string& message) {
  platform::Env& env = platform::env();
  // The file is written in full first; only then is a viewer asked for. Any
  // step that fails sends the message to the console instead.
  if (std::optional<std::string> directory = env.tempDirectory()) {
    const std::string path = *directory + "PATCH.TXT";
    if (env.writeMessageFile(path, message) && env.openInViewer(path)) return;
  }
  platform::printLine(platform::env(), message);
}

}  // namespace varnel
