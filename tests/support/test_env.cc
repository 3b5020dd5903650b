/*
 * Creates a fresh, uniquely named directory or throws.
 */
#include "support/test_env.h"

#include <stdlib.h>

#include <stdexcept>

namespace varnel::testing {

std::filesystem::path TempDir::mkdtempOrThrow(std::string pattern) {
  // mkdtemp overwrites the trailing Xs in place, so `pattern` becomes the directory's name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace varnel::testing
