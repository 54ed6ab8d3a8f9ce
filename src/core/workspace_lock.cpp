#include "core/workspace_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/workspace.h"

namespace kobarin {

namespace {

// The lock file, made when missing. A read-only system folder still lends its existing file;
// without one (no system folder yet, nothing writable there) the workspace folder itself is
// locked, which every copy then finds the same way. No folder is made for the lock.
int open_lock(const fs::path& system, const std::string& workspace) {
  const fs::path file = system / kWorkspaceLockName;
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) fd = ::open(workspace.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

}  // namespace

WorkspaceLock WorkspaceLock::take(const std::string& workspace, Wait wait) {
  WorkspaceLock lock;
  int fd = open_lock(system_dir(workspace), workspace);
  // Without even the workspace folder there are no books to move: the command runs and
  // reports what it finds.
  if (fd < 0) return lock;
  const int how = LOCK_EX | (wait == Wait::Try ? LOCK_NB : 0);
  int r;
  while ((r = ::flock(fd, how)) != 0 && errno == EINTR) {
  }
  if (r != 0) {
    lock.busy_ = errno == EWOULDBLOCK;
    ::close(fd);
    return lock;
  }
  lock.fd_ = fd;
  return lock;
}

WorkspaceLock::WorkspaceLock(WorkspaceLock&& other) noexcept : fd_(other.fd_), busy_(other.busy_) { other.fd_ = -1; }

WorkspaceLock& WorkspaceLock::operator=(WorkspaceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    busy_ = other.busy_;
    other.fd_ = -1;
  }
  return *this;
}

// Closing the file lets the lock go.
WorkspaceLock::~WorkspaceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kobarin
