// The checks an output name passes on POSIX before anything is written
// under it: a symbolic link there is followed only where the kernel's rule
// for shared sticky directories lets it be, and the name must not lead to
// a FIFO, a socket or a device (other than the null device).
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

namespace varnel::platform {

/// The name that writing to `name` reaches: `name` itself, or the name that
/// its chain of symbolic links ends at (which need not exist). A link is
/// only followed where the kernel's rule against links planted in shared
/// directories (fs.protected_symlinks) would follow it, whether the system
/// has that rule switched on or not: in a directory that is sticky and
/// writable by everyone, a link owned by this user or by the directory's
/// owner. The rule holds for every link on the way, the directories of
/// the name included. nullopt, with the cause noted, for a link that is
/// not followed or a chain too long to follow.
std::optional<std::string> followOutputLinks(const std::string& name);

/// Whether an output may be written to a file of the kind `info` describes:
/// not a FIFO, a socket or a device other than the null device. A refused
/// kind is noted as the cause of the failed `call`; a FIFO is never
/// opened, since an open for writing waits for a reader.
bool isWritableOutputKind(const struct stat& info, const char* call);

}  // namespace varnel::platform
