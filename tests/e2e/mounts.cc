/*
 * Mounts a tmpfs or a read-only bind in a constructor and detaches it in the destructor, with a
 * refused mount kept as a flag that decides whether there is anything to undo.
 */
#include "e2e/mounts.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

namespace varnel::e2e {
namespace fs = std::filesystem;

TmpfsMount::TmpfsMount(const fs::path& where, const char* options) : where_(where) {
  fs::create_directories(where_);
  mounted_ = mount("tmpfs", where_.c_str(), "tmpfs", 0, options) == 0;
}

TmpfsMount::~TmpfsMount() {
  // A lazy detach succeeds even while files on the mount are still open.
  if (mounted_) umount2(where_.c_str(), MNT_DETACH);
}

bool TmpfsMount::makeReadOnly() {
  return mount(nullptr, where_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

bool TmpfsMount::fillLeaving(size_t freePages) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const std::string chunk(page, 'f');
  // Pages set aside first, so that exactly they are free once given back.
  const fs::path spare = where_ / "spare";
  int fd = ::open(spare.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  for (size_t i = 0; i < freePages; ++i) {
    if (::write(fd, chunk.data(), page) != static_cast<ssize_t>(page)) {
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  fd = ::open((where_ / "fill").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  // A short or failed write ends the loop, normally because the tmpfs is full; "fill" stays and
  // keeps the space taken.
  while (::write(fd, chunk.data(), page) == static_cast<ssize_t>(page)) {
  }
  ::close(fd);
  fs::remove(spare);
  struct statvfs space;
  // With 4096-byte pages and freePages 2, exactly 8192 bytes must be available.
  return statvfs(where_.c_str(), &space) == 0 &&
         static_cast<uint64_t>(space.f_bavail) * space.f_frsize == uint64_t{freePages} * page;
}

ReadOnlyBind::ReadOnlyBind(const fs::path& source, const fs::path& where) : where_(where) {
  fs::create_directories(where_);
  bound_ = mount(source.c_str(), where_.c_str(), nullptr, MS_BIND, nullptr) == 0;
  // Linux ignores MS_RDONLY on the first bind call, so a second one sets it.
  readOnly_ = bound_ && mount(nullptr, where_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                              nullptr) == 0;
}

ReadOnlyBind::~ReadOnlyBind() {
  // Tests bound_, not readOnly_, so a bind whose remount failed is undone too.
  if (bound_) umount2(where_.c_str(), MNT_DETACH);
}

}  // namespace varnel::e2e
