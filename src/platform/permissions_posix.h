// The execute permissions that a self-applying executable is given.
#pragma once

#include <sys/stat.h>

namespace varnel::platform {

/// The process's umask, which can only be read by setting it.
inline mode_t currentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

/// The execute bits of `source` less the umask `mask`, kept only for the
/// classes of user (owner, group, others) that `mode` lets read the file:
/// execute permission without read permission gives a program that cannot
/// read itself.
inline mode_t executeBitsFor(mode_t mode, mode_t source, mode_t mask) {
  const mode_t readers = (mode & (S_IRUSR | S_IRGRP | S_IROTH)) >> 2;
  return source & (S_IXUSR | S_IXGRP | S_IXOTH) & ~mask & readers;
}

}  // namespace varnel::platform
