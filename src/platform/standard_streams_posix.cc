// Standard streams that a run started without. On POSIX systems a new
// descriptor takes the lowest free number, so with standard output closed
// the first file the tool opened would become its standard output, and the
// progress lines would be written into that file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/env.h"

namespace varnel::platform {
namespace {

bool isOpen(int fd) {
  return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

/// Makes the closed descriptor `stream`, the lowest free one, lead nowhere.
void fill(int stream) {
  const int fd = ::open("/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  if (fd >= 0) return;
  // No null device (a bare chroot): one end of a pipe whose other end is
  // closed at once does as well. Reading it meets the end, writing to it
  // fails, and nothing is kept.
  int ends[2];
  if (pipe(ends) != 0) return;
  ::close(ends[0] == stream ? ends[1] : ends[0]);
}

}  // namespace

void openMissingStandardStreams() {
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
    if (!isOpen(stream)) fill(stream);
  }
}

}  // namespace varnel::platform
