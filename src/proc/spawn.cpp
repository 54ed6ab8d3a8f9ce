/*
 * Starts child processes with posix_spawn and returns a Child that holds the pid and the parent's
 * pipe ends. spawn_unwatched prepares descriptor actions, signal and group attributes, arguments
 * and environment, then makes the call; spawn adds group watching on top. Variables recorded
 * through keep_for_children sit in one list guarded by kept_mutex and shape the environment of
 * children started afterwards.
 */
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "proc/proc.h"

extern char** environ;

namespace kobarin {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without the self-check, reset() would close the very descriptor that is to be kept.
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// With the signal ignored, writing to a pipe whose reader has gone fails with EPIPE instead of
// ending the process.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
  });
}

// A child killed by a signal has no exit code, so WIFEXITED must hold before the code is read.
bool exited_successfully(int wait_status) { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

namespace {

struct FileActions {
  posix_spawn_file_actions_t a;
  FileActions() { posix_spawn_file_actions_init(&a); }
  ~FileActions() { posix_spawn_file_actions_destroy(&a); }
};

struct Attr {
  posix_spawnattr_t a;
  Attr() { posix_spawnattr_init(&a); }
  ~Attr() { posix_spawnattr_destroy(&a); }
};

// Both ends close-on-exec from the start: a child started by another thread at the same
// moment never inherits them.
int make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
#if defined(__APPLE__)
  if (::pipe(fds) != 0) return errno;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#else
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
#endif
  read_end = UniqueFd(fds[0]);
  write_end = UniqueFd(fds[1]);
  return 0;
}

using EnvEntries = std::vector<std::pair<std::string, std::optional<std::string>>>;

std::mutex kept_mutex;
// Callers hold kept_mutex for as long as they use the returned reference.
EnvEntries& kept_for_children() {
  static EnvEntries kept;
  return kept;
}

std::vector<std::string> child_environment(const SpawnOptions& o) {
  // The variables kept as they were, then the child's own, which win over them.
  EnvEntries env;
  {
    std::lock_guard lock(kept_mutex);
    env = kept_for_children();
  }
  env.insert(env.end(), o.env.begin(), o.env.end());
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    // A key without a value also marks the inherited entry as replaced, which is how a variable is
    // removed.
    for (const auto& [key, value] : env) {
      if (key == name) replaced = true;
    }
    if (!replaced) out.emplace_back(entry);
  }
  // The last entry for a name wins: a kept LANG=C followed by the child's LANG=de gives one
  // LANG=de, and a last entry without a value leaves LANG out.
  for (size_t i = 0; i < env.size(); ++i) {
    const auto& [key, value] = env[i];
    bool later = false;
    for (size_t j = i + 1; j < env.size(); ++j) later = later || env[j].first == key;
    if (value && !later) out.push_back(key + "=" + *value);
  }
  return out;
}

// The pointers lead into the strings of `v`, so `v` must outlive the result and stay unchanged.
// The closing null tells posix_spawn where the list stops.
std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

void keep_for_children(const std::string& name, std::optional<std::string> value) {
  std::lock_guard lock(kept_mutex);
  auto& kept = kept_for_children();
  std::erase_if(kept, [&](const auto& e) { return e.first == name; });
  kept.emplace_back(name, std::move(value));
}

Result<Child> spawn_unwatched(const SpawnOptions& o) {
  ignore_sigpipe();
  if (o.argv.empty()) return fail(os_error_text(EINVAL));

  FileActions actions;
  // The child's ends close here when the function returns; a write end left open in the parent
  // would keep it from seeing end of file on the child's output.
  UniqueFd parent_end[3], child_end[3];
  const Stdio modes[3] = {o.in, o.out, o.err};
  for (int fd = 0; fd < 3; ++fd) {
    if (modes[fd] == Stdio::Pipe) {
      // Standard input runs the other way: the child reads and the parent writes.
      int e = fd == 0 ? make_pipe(child_end[0], parent_end[0]) : make_pipe(parent_end[fd], child_end[fd]);
      if (e) return fail(os_error_text(e));
      posix_spawn_file_actions_adddup2(&actions.a, child_end[fd].get(), fd);
    } else if (modes[fd] == Stdio::Null) {
      posix_spawn_file_actions_addopen(&actions.a, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    } else {
#if defined(__APPLE__)
      // With POSIX_SPAWN_CLOEXEC_DEFAULT only the descriptors named here stay open.
      posix_spawn_file_actions_addinherit_np(&actions.a, fd);
#endif
    }
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors that some library opened without close-on-exec stay out of the child too.
  posix_spawn_file_actions_addclosefrom_np(&actions.a, 3);
#endif
  if (o.cwd) posix_spawn_file_actions_addchdir_np(&actions.a, o.cwd->c_str());

  Attr attr;
  sigset_t none, pipe_only;
  sigemptyset(&none);
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  // The application ignores SIGPIPE and its threads may block signals; the child gets
  // neither, so a pipeline in it behaves as it would from a terminal.
  posix_spawnattr_setsigmask(&attr.a, &none);
  posix_spawnattr_setsigdefault(&attr.a, &pipe_only);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (o.own_group) {
    // Group 0 makes the child the leader of a new group numbered like its pid, so a signal to -pid
    // reaches the group.
    posix_spawnattr_setpgroup(&attr.a, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
#if defined(__APPLE__)
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  posix_spawnattr_setflags(&attr.a, flags);

  std::vector<std::string> args = o.argv;
  std::vector<std::string> env = child_environment(o);
  auto argv = c_strings(args);
  auto envp = c_strings(env);

  pid_t pid = -1;
  // Both calls return the error number itself, so errno isn't consulted.
  int e = o.search_path ? posix_spawnp(&pid, argv[0], &actions.a, &attr.a, argv.data(), envp.data())
                        : posix_spawn(&pid, argv[0], &actions.a, &attr.a, argv.data(), envp.data());
  if (e != 0) return fail(os_error_text(e));
  return Child(pid, std::move(parent_end[0]), std::move(parent_end[1]), std::move(parent_end[2]), o.own_group);
}

Result<Child> spawn(const SpawnOptions& o) {
  auto child = spawn_unwatched(o);
  if (child && o.own_group) watch_group(child->pid());
  return child;
}

}  // namespace kobarin
