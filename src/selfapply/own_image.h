// Finding the running program's own executable file.
#pragma once

#include <cstdint>
#include <string>

namespace varnel {

/// The capacity, in characters, with which the path lookup starts.
inline constexpr uint32_t INITIAL_PATH_CAPACITY = 260;

/// The full path of the running executable file, or empty when the system
/// gives none. The command line plays no part in it.
std::string ownImagePath();

}  // namespace varnel
