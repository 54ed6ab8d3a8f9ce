#include <algorithm>
#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "platform/macos/xattr.h"
#include "platform/platform.h"

namespace kobarin::platform {

namespace {

// Linux keeps unprivileged attributes in the "user." namespace; the bytes are Finder's own,
// so a file copied to or from a Mac keeps its tags.
const std::string& attribute_name() {
  static const std::string name = std::string("user.") + macos::kTagAttributeName;
  return name;
}

bool holds_nul(std::string_view p) { return p.find('\0') != std::string_view::npos; }

// No attribute, or a file system without user attributes: both mean "no tags".
bool means_absent(int err) { return err == ENODATA || err == ENOTSUP; }

// The attributes are the book file's own, never those of what a symbolic link in the library
// points to (a file anywhere else): the l- calls don't follow links, and Linux keeps no user
// attributes on a link, so a linked book reads as untagged and can't be tagged.
std::string write_error_text(const fs::path& file, int err) {
  struct stat st;
  if (err == EPERM && ::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return "it's a link to a file elsewhere, and a link can't carry tags";
  return os_error_text(err);
}

}  // namespace

Result<std::optional<std::string>> read_tag_attribute(const std::string& file) {
  if (holds_nul(file)) return std::optional<std::string>{};
  // A tag list is a few hundred bytes: one call reads it, or finds there is none, which is the
  // answer for most books of a library scan. A larger one is measured first.
  char small[4096];
  ssize_t first = ::lgetxattr(file.c_str(), attribute_name().c_str(), small, sizeof small);
  if (first >= 0) return std::optional<std::string>{std::string(small, static_cast<std::size_t>(first))};
  if (means_absent(errno)) return std::optional<std::string>{};
  if (errno != ERANGE) return fail(os_error_text(errno));
  // The attribute can grow between the size query and the read; ask again then.
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t size = ::lgetxattr(file.c_str(), attribute_name().c_str(), nullptr, 0);
    if (size < 0) {
      if (means_absent(errno)) return std::optional<std::string>{};
      return fail(os_error_text(errno));
    }
    if (size == 0) return std::optional<std::string>{std::string{}};
    std::string buf(static_cast<std::size_t>(size), '\0');
    ssize_t got = ::lgetxattr(file.c_str(), attribute_name().c_str(), buf.data(), buf.size());
    if (got < 0) {
      if (errno == ERANGE) continue;
      if (means_absent(errno)) return std::optional<std::string>{};
      return fail(os_error_text(errno));
    }
    buf.resize(std::min(buf.size(), static_cast<std::size_t>(got)));
    return std::optional<std::string>{std::move(buf)};
  }
  return fail(os_error_text(ERANGE));
}

Status write_tag_attribute(const fs::path& file, const std::string& bytes) {
  if (holds_nul(file.native())) return fail(os_error_text(EINVAL));
  if (::lsetxattr(file.c_str(), attribute_name().c_str(), bytes.data(), bytes.size(), 0) != 0)
    return fail(write_error_text(file, errno));
  return {};
}

Status remove_tag_attribute(const fs::path& file) {
  if (holds_nul(file.native())) return fail(os_error_text(EINVAL));
  if (::lremovexattr(file.c_str(), attribute_name().c_str()) != 0 && !means_absent(errno) && errno != EPERM)
    return fail(os_error_text(errno));
  return {};
}

}  // namespace kobarin::platform
