// Showing a patch's message to the person applying it.
#pragma once

#include <string>

namespace varnel {

/// Writes `message` to PATCH.TXT in the temporary directory and opens it in
/// the desktop's viewer; prints it on standard output when that fails.
void showMessage(const std::string& message);

}  // namespace varnel
