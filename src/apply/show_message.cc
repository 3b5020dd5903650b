#include "apply/show_message.h"

#include "platform/console.h"

namespace varnel {

void showMessage(const std::string& message) {
  platform::printLine(message);
}

}  // namespace varnel
