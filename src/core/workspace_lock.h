#pragma once
// One copy of the application at a time moves a workspace's books: the commands that move or
// write books (and the repairs of what a killed one left) hold an advisory lock on a file in
// the workspace's system folder. The system folder, and not the workspace, because the moves
// also remove the engine's work folders kept there, which workspaces sharing it share too.

#include <string>

namespace kobarin {

class WorkspaceLock {
 public:
  enum class Wait { Block, Try };
  // Takes the lock of an already expanded workspace. With Try, a lock another holder has is
  // not waited for (held() is false then, busy() true).
  static WorkspaceLock take(const std::string& workspace, Wait wait);

  WorkspaceLock() = default;
  WorkspaceLock(WorkspaceLock&& other) noexcept;
  WorkspaceLock& operator=(WorkspaceLock&& other) noexcept;
  WorkspaceLock(const WorkspaceLock&) = delete;
  WorkspaceLock& operator=(const WorkspaceLock&) = delete;
  ~WorkspaceLock();

  bool held() const { return fd_ >= 0; }
  bool busy() const { return busy_; }

 private:
  int fd_ = -1;
  bool busy_ = false;
};

inline constexpr const char* kWorkspaceLockName = "books.lock";

}  // namespace kobarin
