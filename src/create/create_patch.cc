#include "create/create_patch.h"

#include "patch/failure.h"

namespace varnel {

void createPatch(const std::string&, const std::string&, const std::string&, const std::string&) {
  failWith(5, "Patch creation is not available yet");
}

}  // namespace varnel
