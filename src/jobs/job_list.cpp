#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

#include "core/text.h"
#include "core/workspace.h"
#include "jobs/jobs.h"

namespace kobarin {

namespace {

// The text this copy of the application last read from or wrote to each workspace's job
// list (none: the file was missing). Another copy on the same workspace keeps a queue of its
// own; a save over a list this copy never saw would throw that queue away.
struct SeenLists {
  std::mutex mutex;
  std::map<std::string, std::optional<std::string>> by_file;
};

SeenLists& seen_lists() {
  static SeenLists seen;
  return seen;
}

std::optional<std::string> read_if_there(const fs::path& file) {
  auto text = read_file(file);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Held while a copy compares the file with what it saw and replaces it, so that two copies'
// saves can't both pass the comparison. The workspace folder itself is locked: the list needs
// no file of its own for it, and the lock is held for one small write at most.
class ListLock {
 public:
  explicit ListLock(const fs::path& workspace) {
    fd_ = ::open(workspace.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~ListLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

std::string load_jobs(const std::string& workspace) {
  const fs::path file = fs::path(expand_home(workspace)) / kJobsFileName;
  std::optional<std::string> text = read_if_there(file);
  {
    SeenLists& seen = seen_lists();
    std::lock_guard guard(seen.mutex);
    seen.by_file[file.lexically_normal().string()] = text;
  }
  if (!text || !is_valid_utf8(*text)) return {};
  return std::move(*text);
}

Status save_jobs(const std::string& workspace, const std::string& data) {
  const fs::path ws = expand_home(workspace);
  const fs::path file = ws / kJobsFileName;
  const std::string key = file.lexically_normal().string();
  ListLock lock(ws);
  SeenLists& seen = seen_lists();
  {
    std::lock_guard guard(seen.mutex);
    auto it = seen.by_file.find(key);
    if (it != seen.by_file.end() && read_if_there(file) != it->second) return fail(kJobsChangedElsewhere);
  }
  Status saved = write_file_atomic(file, data);
  if (!saved) return saved;
  {
    std::lock_guard guard(seen.mutex);
    seen.by_file[key] = data;
  }
  // A save killed between writing its temporary file and renaming it left the file behind
  // under a name no later save reuses.
  remove_stale_temp_files(file);
  return saved;
}

}  // namespace kobarin
