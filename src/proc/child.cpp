/*
 * Sees to it that started children are reaped, by a caller that waits or by a background task. A
 * Child owns its process id until wait, release or let_run sets it to -1; destruction and move
 * assignment pass an id still held to let_run. When no background task can be started, the id
 * joins a mutex-guarded list that later let_run calls go through.
 */
#include <cerrno>
#include <csignal>
#include <mutex>
#include <sys/wait.h>
#include <vector>

#include "core/executor.h"
#include "proc/proc.h"

namespace kobarin {

namespace {

int wait_blocking(pid_t pid, int& status) {
  for (;;) {
    // A signal may interrupt waitpid before the child ends, so EINTR means asking again.
    if (::waitpid(pid, &status, 0) == pid) return 0;
    if (errno != EINTR) return errno;
  }
}

// Waits for the child to end without reaping it.
void wait_unreaped(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

// Children whose reaper thread couldn't be started; the next spawn reaps those that ended.
std::mutex g_orphans_mutex;
std::vector<pid_t> g_orphans;

void reap_orphans() {
  std::lock_guard lock(g_orphans_mutex);
  std::erase_if(g_orphans, [](pid_t pid) {
    int status;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    // ECHILD means there is nothing left to reap, so that id goes too; children still running stay
    // listed.
    return r == pid || (r < 0 && errno == ECHILD);
  });
}

}  // namespace

int reap_child(pid_t pid, bool own_group, int& status) {
  if (own_group) {
    // An ended but unreaped child keeps its id reserved, so the group is forgotten while the id
    // can't yet belong to another process.
    wait_unreaped(pid);
    forget_group(pid);
  }
  return wait_blocking(pid, status);
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      own_group_(other.own_group_) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The child held until now is let go first, or overwriting pid_ would lose the only record of
    // it.
    if (pid_ > 0) let_run();
    pid_ = std::exchange(other.pid_, -1);
    in_ = std::move(other.in_);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
    own_group_ = other.own_group_;
  }
  return *this;
}

Child::~Child() {
  if (pid_ > 0) let_run();
}

Result<int> Child::wait() {
  // A child that reads its input to the end would never exit while this pipe end stayed open.
  in_.reset();
  // waitpid(-1) would reap some other child.
  if (pid_ <= 0) return fail(os_error_text(ECHILD));
  int status = 0;
  int e = reap_child(pid_, own_group_, status);
  // Cleared on failure too, so the destructor doesn't try to reap the same id again.
  pid_ = -1;
  if (e) return fail(os_error_text(e));
  return status;
}

pid_t Child::release() {
  in_.reset();
  out_.reset();
  err_.reset();
  return std::exchange(pid_, -1);
}

void Child::let_run(std::function<void(bool)> on_end) {
  const bool group = own_group_;
  pid_t pid = release();
  if (pid <= 0) return;
  reap_orphans();
  try {
    shared_executor().spawn_blocking([pid, group, on_end = std::move(on_end)] {
      try {
        int status = 0;
        bool ok = reap_child(pid, group, status) == 0 && exited_successfully(status);
        if (on_end) on_end(ok);
      } catch (...) {
      }
    });
  } catch (...) {
    // Reaped later, at a moment nobody watches for: the watchdog can't keep its id.
    if (group) forget_group(pid);
    std::lock_guard lock(g_orphans_mutex);
    g_orphans.push_back(pid);
  }
}

}  // namespace kobarin
