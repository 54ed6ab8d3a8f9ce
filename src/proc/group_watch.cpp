// The application's side of kobarin-watchdog: one watchdog per process, started with the first
// run that leads a group of its own, told of each such group until its leader is reaped.
// The pipe's write end is close-on-exec and held by nobody else, so its end is the
// application's end.

#include <cerrno>
#include <mutex>
#include <unistd.h>

#include "proc/proc.h"

namespace kobarin {

namespace {

std::mutex g_watch_mutex;
int g_watch_fd = -1;
bool g_watch_tried = false;

// Beside the executable when installed; in a build tree the programs sit one or two folders
// apart (the shell's and the tests' folders below the build folder).
std::optional<fs::path> find_watchdog() {
  auto exe = executable_path();
  if (!exe) return std::nullopt;
  fs::path dir = exe->parent_path();
  for (int up = 0; up < 3 && !dir.empty(); ++up) {
    fs::path candidate = dir / "kobarin-watchdog";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (dir.parent_path() == dir) break;
    dir = dir.parent_path();
  }
  return std::nullopt;
}

void start_watchdog_locked() {
  g_watch_tried = true;
  auto program = find_watchdog();
  if (!program) return;
  SpawnOptions o;
  o.argv = {program->string()};
  o.in = Stdio::Pipe;
  o.out = Stdio::Null;
  o.err = Stdio::Null;
  o.cwd = "/";
  // A group of its own: a terminal's Ctrl-C to the application doesn't reach it.
  o.own_group = true;
  auto child = spawn_unwatched(o);
  if (!child) return;
  g_watch_fd = child->take_stdin().release();
  child->let_run();
}

void send_locked(char op, pid_t group) {
  if (g_watch_fd < 0) return;
  std::string line = op + std::to_string(group) + "\n";
  if (!write_all(g_watch_fd, line)) {
    // The watchdog is gone: nobody reads the pipe any more.
    ::close(g_watch_fd);
    g_watch_fd = -1;
  }
}

}  // namespace

void watch_group(pid_t group) {
  std::lock_guard lock(g_watch_mutex);
  if (!g_watch_tried) start_watchdog_locked();
  send_locked('+', group);
}

void forget_group(pid_t group) {
  std::lock_guard lock(g_watch_mutex);
  send_locked('-', group);
}

}  // namespace kobarin
