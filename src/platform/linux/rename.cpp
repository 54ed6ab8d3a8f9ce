#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "platform/platform.h"

namespace kobarin::platform {

Status rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return fail(os_error_text(err));
  // File systems without the flag: a hard link can't replace anything either. (Folders can't be
  // linked; those are refused rather than risk an overwrite.)
  if (::link(from.c_str(), to.c_str()) != 0) return fail(os_error_text(errno));
  if (::unlink(from.c_str()) != 0) {
    err = errno;
    ::unlink(to.c_str());
    return fail(os_error_text(err));
  }
  return {};
}

}  // namespace kobarin::platform
