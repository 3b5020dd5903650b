#include "apply/apply_patch.h"

#include "patch/failure.h"

namespace varnel {

void applyPatch(const std::string&, bool) {
  failWith(4, "Patch application is not available yet");
}

}  // namespace varnel
