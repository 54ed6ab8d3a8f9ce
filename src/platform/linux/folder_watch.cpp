#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace kobarin::platform {

namespace {

// Every event that says an entry or a folder is not as it was; reads (access, open, close
// after reading) are left out, so that reading the books is no change.
constexpr uint32_t kEntryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
                                  IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// In the parent only the watched folders' own names count: the parent holds other things
// that are written (the system folder, settings).
constexpr uint32_t kParentEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                   IN_MOVE_SELF;

class InotifyWatch final : public FolderWatch {
 public:
  InotifyWatch(int fd, int parent_wd, std::vector<std::string> names)
      : fd_(fd), parent_wd_(parent_wd), names_(std::move(names)) {}
  ~InotifyWatch() override { ::close(fd_); }

  bool changed() override {
    if (changed_) return true;
    alignas(inotify_event) char buf[16384];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return false;
      // A failed read, or one that returned nothing, leaves events unknown.
      if (n <= 0) return changed_ = true;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (counts(*e)) return changed_ = true;
      }
    }
  }

 private:
  bool counts(const inotify_event& e) const {
    // A lost event (the queue ran over) may have been anything.
    if (e.mask & IN_Q_OVERFLOW) return true;
    if (e.wd != parent_wd_) return true;
    if (e.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) return true;
    if (e.len == 0) return false;
    std::string_view name(e.name, ::strnlen(e.name, e.len));
    for (const auto& n : names_)
      if (name == n) return true;
    return false;
  }

  int fd_;
  int parent_wd_;
  std::vector<std::string> names_;
  bool changed_ = false;
};

}  // namespace

std::unique_ptr<FolderWatch> watch_folders(const fs::path& parent, const std::vector<std::string>& folders) {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return nullptr;
  int parent_wd = ::inotify_add_watch(fd, parent.c_str(), kParentEvents | IN_ONLYDIR);
  if (parent_wd < 0) {
    ::close(fd);
    return nullptr;
  }
  for (const auto& name : folders) {
    // A folder that is a link has its target watched, whose entries are the ones listed; the
    // link itself changing is seen in the parent. A folder that isn't there (or isn't a folder)
    // is seen coming there.
    fs::path folder = parent / name;
    if (::inotify_add_watch(fd, folder.c_str(), kEntryEvents | IN_ONLYDIR) < 0 && errno != ENOENT && errno != ENOTDIR) {
      ::close(fd);
      return nullptr;
    }
  }
  return std::make_unique<InotifyWatch>(fd, parent_wd, folders);
}

}  // namespace kobarin::platform
