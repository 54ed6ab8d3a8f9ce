#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>

#include "core/app.h"
#include "core/executor.h"
#include "core/text.h"
#include "proc/proc.h"

namespace kobarin {

namespace {

std::mutex g_runs_mutex;
std::condition_variable g_runs_done;
int g_active_runs = 0;

void run_ended() {
  std::lock_guard lock(g_runs_mutex);
  --g_active_runs;
  g_runs_done.notify_all();
}

// How long what a group's leader left running gets to end after SIGTERM, and then after
// SIGKILL, before the run ends without it.
constexpr auto kGroupGrace = std::chrono::seconds(3);
constexpr auto kKilledGrace = std::chrono::seconds(2);

struct Run {
  StreamHandlers handlers;
  pid_t pid = -1;
  bool own_group = false;
  // Set by the waiter, under `mutex`, once the leader has ended and before it is reaped:
  // until then `pid` (and its group) are still this run's.
  bool leader_ended = false;
  std::condition_variable ended;
  // Set when the run has ended without waiting for its readers: a process outside the group
  // still holds a pipe, and whatever it prints now is no longer the run's.
  std::atomic<bool> abandoned{false};
  std::mutex mutex;
  std::condition_variable readers_done;
  int readers_left = 0;

  void reader_ended() {
    std::lock_guard lock(mutex);
    --readers_left;
    readers_done.notify_all();
  }
};

void read_stream(const std::shared_ptr<Run>& run, int fd, bool from_stderr) {
  LineSplitter splitter(run->handlers.limits);
  auto deliver = [&](const std::string& line) {
    if (!is_valid_utf8(line) || !run->handlers.on_line || run->abandoned) return;
    try {
      run->handlers.on_line(line, from_stderr);
    } catch (...) {
    }
  };
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A read error other than an interruption ends the stream as its end would.
    if (n <= 0) break;
    splitter.feed(std::string_view(buf, static_cast<std::size_t>(n)), deliver);
  }
  splitter.finish(deliver);
}

// Runs by their leader's id, from the start of the run until its leader is reaped.
std::mutex g_by_pid_mutex;
std::map<pid_t, std::shared_ptr<Run>> g_by_pid;

// Whether anything but the (ended, unreaped) leader still runs in its group: a member that
// holds none of the run's pipes is seen here only.
bool group_has_others(pid_t group) {
  DIR* d = ::opendir("/proc");
  if (!d) return false;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end || pid == group) continue;
    auto stat = read_file("/proc/" + std::string(e->d_name) + "/stat");
    if (!stat) continue;
    // "pid (comm) state ppid pgrp ...": the name may hold anything, so read after its last ')'.
    auto close = stat->rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (std::sscanf(stat->c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == group && state != 'Z' && state != 'X') {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

// The leader has ended and is not yet reaped, so its group id is still ours: what it started
// and left behind goes too, or the run's pipes, and its end, would wait for it. A member that
// ignores SIGTERM gets SIGKILL after the grace, whether or not it holds a pipe.
void end_rest_of_group(const std::shared_ptr<Run>& run) {
  ::kill(-run->pid, SIGTERM);
  std::unique_lock lock(run->mutex);
  const auto grace_end = std::chrono::steady_clock::now() + kGroupGrace;
  auto settled = [&] { return run->readers_left == 0 && !group_has_others(run->pid); };
  while (!settled()) {
    if (std::chrono::steady_clock::now() >= grace_end) break;
    run->readers_done.wait_for(lock, std::chrono::milliseconds(20));
  }
  if (settled()) return;
  ::kill(-run->pid, SIGKILL);
  if (run->readers_done.wait_for(lock, kKilledGrace, [&] { return run->readers_left == 0; })) return;
  // Something that left the group holds a pipe.
  run->abandoned = true;
}

void wait_and_finish(const std::shared_ptr<Run>& run) {
  // Learn that the child has ended without reaping it: until it is reaped its id can't be
  // given to another process, so whatever the exit handler takes out of a record is never
  // a stranger's id, and a signal sent on the strength of the record can't go astray.
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(run->pid), &info, WEXITED | WNOWAIT);
  } while (r != 0 && errno == EINTR);
  {
    std::lock_guard lock(run->mutex);
    run->leader_ended = true;
  }
  run->ended.notify_all();
  {
    std::lock_guard lock(g_by_pid_mutex);
    g_by_pid.erase(run->pid);
  }
  if (run->handlers.on_exited) {
    try {
      run->handlers.on_exited(run->pid);
    } catch (...) {
    }
  }
  if (run->own_group) end_rest_of_group(run);

  bool success = false;
  int status = 0;
  int e = reap_child(run->pid, run->own_group, status);
  if (r == 0 && e == 0) success = exited_successfully(status);

  {
    std::unique_lock lock(run->mutex);
    run->readers_done.wait(lock, [&] { return run->readers_left == 0 || run->abandoned; });
  }
  if (run->handlers.on_done) {
    try {
      run->handlers.on_done(success);
    } catch (...) {
    }
  }
}

}  // namespace

Status stream_child(Child child, StreamHandlers handlers) {
  auto run = std::make_shared<Run>();
  run->handlers = std::move(handlers);
  UniqueFd streams[2] = {child.take_stdout(), child.take_stderr()};
  run->own_group = child.own_group();
  run->pid = child.release();
  if (run->pid <= 0) return fail(os_error_text(ECHILD));
  run->readers_left = (streams[0].valid() ? 1 : 0) + (streams[1].valid() ? 1 : 0);
  {
    std::lock_guard lock(g_runs_mutex);
    ++g_active_runs;
  }
  {
    std::lock_guard lock(g_by_pid_mutex);
    g_by_pid[run->pid] = run;
  }

  // The waiter first: without it nobody would reap the child, so its failure is the one
  // that ends the run here. A reader that can't be started just closes its pipe.
  try {
    shared_executor().spawn_blocking([run] {
      try {
        wait_and_finish(run);
      } catch (...) {
      }
      run_ended();
    });
  } catch (const std::exception& e) {
    {
      std::lock_guard lock(g_by_pid_mutex);
      g_by_pid.erase(run->pid);
    }
    ::kill(run->pid, SIGKILL);
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(run->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    if (run->handlers.on_exited) {
      try {
        run->handlers.on_exited(run->pid);
      } catch (...) {
      }
    }
    if (run->own_group) ::kill(-run->pid, SIGKILL);
    int status;
    reap_child(run->pid, run->own_group, status);
    run_ended();
    return fail(std::string("Couldn't start a thread: ") + e.what());
  }

  for (int i = 0; i < 2; ++i) {
    if (!streams[i].valid()) continue;
    int fd = streams[i].release();
    bool from_stderr = i == 1;
    try {
      shared_executor().spawn_blocking([run, fd, from_stderr] {
        try {
          read_stream(run, fd, from_stderr);
        } catch (...) {
        }
        ::close(fd);
        run->reader_ended();
      });
    } catch (...) {
      ::close(fd);
      run->reader_ended();
    }
  }
  return {};
}

void kill_run_after(pid_t leader, std::chrono::milliseconds grace) {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(g_by_pid_mutex);
    auto it = g_by_pid.find(leader);
    if (it == g_by_pid.end()) return;
    run = it->second;
  }
  auto deadline = [run, grace] {
    std::unique_lock lock(run->mutex);
    if (run->ended.wait_for(lock, grace, [&] { return run->leader_ended; })) return;
    // Still under the lock: the waiter marks the leader ended before it reaps it, so the id
    // is still this run's.
    if (!run->own_group || ::kill(-run->pid, SIGKILL) != 0) ::kill(run->pid, SIGKILL);
  };
  try {
    shared_executor().spawn_blocking(std::move(deadline));
  } catch (...) {
    // No thread for the deadline: the stop stays a SIGTERM.
  }
}

void stream_process(App& app, Child child, std::string log_event, std::string done_event,
                    std::shared_ptr<ProcessState> state, ExitCallback on_exit) {
  StreamHandlers h;
  h.on_line = [&app, log_event](const std::string& line, bool from_stderr) {
    app.emit(log_event, Json(from_stderr ? "[stderr] " + line : line));
  };
  h.on_exited = [state, on_exit](pid_t pid) {
    std::lock_guard lock(state->mutex);
    if (on_exit) on_exit(*state, pid);
  };
  h.on_done = [&app, done_event](bool success) { app.emit(done_event, Json(success)); };
  if (!stream_child(std::move(child), std::move(h))) {
    try {
      app.emit(done_event, Json(false));
    } catch (...) {
    }
  }
}

void wait_for_streams() {
  std::unique_lock lock(g_runs_mutex);
  g_runs_done.wait(lock, [] { return g_active_runs == 0; });
}

}  // namespace kobarin
