#include "update/install.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "core/text.h"
#include "platform/platform.h"
#include "update/manifest.h"

extern char** environ;

namespace kobarin::update {
namespace {

constexpr const char* kLockName = ".lock";

Error install_error(const std::string& why) { return fail("The update couldn't be installed: " + why); }

// Held from the staging folder's creation until the process ends or execs (close-on-exec),
// so a copy starting meanwhile leaves the folder alone.
Result<UniqueFd> lock_staging(const fs::path& staging) {
  UniqueFd fd(::open((staging / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return fail(os_error_text(errno));
  return fd;
}

Result<fs::path> make_staging(const fs::path& tree) {
  std::string pattern = (tree.parent_path() / (std::string(kStagingPrefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return fail(os_error_text(errno));
  return fs::path(pattern);
}

// The folder the trees sit in, locked while one copy looks at the installed tree and swaps:
// two copies installing at once can't both pass the version check.
Result<UniqueFd> lock_parent(const fs::path& tree) {
  UniqueFd fd(::open(tree.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return fail(os_error_text(errno));
  while (::flock(fd.get(), LOCK_EX) != 0)
    if (errno != EINTR) return fail(os_error_text(errno));
  return fd;
}

Status check_release_shape(const fs::path& fresh) {
  struct stat st{};
  fs::path exe = fresh / platform::update_tree_executable();
  if (::lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
    return fail("its " + platform::update_tree_executable().string() + " isn't a program");
  fs::path marker = fresh / std::string(kReleaseMarker);
  if (::lstat(marker.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("the archive isn't a Kobarin release");
  auto text = read_file(marker);
  if (!text || trim_ascii(text->substr(0, text->find('\n'))) != kReleaseMarkerText)
    return fail("the archive isn't a Kobarin release");
  return {};
}

// The launcher entry names the installed folder, so no archive holds it; it and the icons
// an install added are carried over to the new tree when the release doesn't bring them.
void keep_installed_extras(const fs::path& tree, const fs::path& fresh) {
  for (const auto& rel : platform::update_tree_extras(tree)) {
    std::error_code ec;
    if (fs::exists(fresh / rel, ec) || fs::is_symlink(fresh / rel, ec)) continue;
    fs::create_directories((fresh / rel).parent_path(), ec);
    fs::copy_file(tree / rel, fresh / rel, ec);
  }
}

// The version now installed must be below the one coming in: another copy may have installed
// a newer release while this one waited with an older download.
Status check_not_a_downgrade(const fs::path& tree, std::string_view version) {
  auto installed = executable_version(tree / platform::update_tree_executable());
  if (!installed) return fail("The update couldn't be installed: the installed version " + installed.error() + ".");
  auto have = parse_version(*installed);
  auto coming = parse_version(version);
  if (!have || !coming) return fail("the installed version is \"" + utf8_lossy(installed->substr(0, 100)) + "\"");
  if (*have > *coming) return fail("A newer version is already installed (" + *installed + ").");
  if (*have == *coming) return fail("Version " + *installed + " is already installed.");
  return {};
}

}  // namespace

std::string version_line(std::string_view version) { return "Kobarin " + std::string(version); }

Result<std::string> executable_version(const fs::path& exe, int seconds) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Its own process group: whatever it starts is ended with it.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string path = exe.string();
  std::string arg = "--version";
  char* argv[] = {path.data(), arg.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail("doesn't start: " + os_error_text(rc));
  write_end.reset();

  std::string text;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool timed_out = false, exited = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    // A child of the program may hold the pipe open after the program itself has ended:
    // once it has, what it wrote is all there is to read.
    siginfo_t info{};
    if (!exited && ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
      exited = true;
    pollfd p{read_end.get(), POLLIN, 0};
    int n = ::poll(&p, 1, exited ? 0 : static_cast<int>(std::min<long>(left.count(), 50)));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      if (exited) break;
      continue;
    }
    if (n < 0) break;
    char buf[4096];
    ssize_t r = ::read(read_end.get(), buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    if (text.size() < 65536) text.append(buf, static_cast<size_t>(r));
  }
  // The group is ended before the program is reaped, so its id can't belong to anyone else yet.
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) return fail("doesn't answer");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail("doesn't start");
  std::string_view line = trim_ascii(text);
  std::string_view prefix = "Kobarin ";
  if (!starts_with(line, prefix) || line.find('\n') != std::string_view::npos)
    return fail("says it is \"" + utf8_lossy(line.substr(0, 200)) + "\"");
  return std::string(line.substr(prefix.size()));
}

Status check_executable_version(const fs::path& exe, std::string_view version, int seconds) {
  auto said = executable_version(exe, seconds);
  if (!said) return fail("the new version " + said.error());
  if (*said != version)
    return fail("the new version says it is \"" + version_line(*said) + "\", not " + std::string(version));
  return {};
}

Status install_update(const fs::path& archive, const fs::path& tree, std::string_view version) {
  auto staging = make_staging(tree);
  if (!staging) return install_error(staging.error());
  auto lock = lock_staging(*staging);
  auto drop = [&](const std::string& why) -> Status {
    remove_tree(*staging);
    return install_error(why);
  };
  if (!lock) return drop(lock.error());
  fs::path into = *staging / "new";
  if (::mkdir(into.c_str(), 0755) != 0) return drop(os_error_text(errno));
  auto fresh = unpack_release(archive, into);
  if (!fresh) return drop(fresh.error());
  if (auto s = check_release_shape(*fresh); !s) return drop(s.error());
  if (auto s = check_executable_version(*fresh / platform::update_tree_executable(), version); !s)
    return drop(s.error());
  keep_installed_extras(tree, *fresh);

  auto parent = lock_parent(tree);
  if (!parent) return drop(parent.error());
  // Looked at again right before the swap: what was put into the tree while the release
  // unpacked would go away with the old tree.
  if (auto again = platform::update_tree(tree / platform::update_tree_executable()); !again) {
    remove_tree(*staging);
    return fail(again.error());
  }
  if (auto s = check_not_a_downgrade(tree, version); !s) {
    remove_tree(*staging);
    return fail(s.error());
  }
  // The one step that changes what is installed.
  if (auto s = platform::exchange_paths(*fresh, tree); !s) return drop(s.error());
  // The old tree now sits at *fresh and stays until the new version starts; the lock goes
  // with this process (or its exec), and the new version's clean-up takes it then.
  (void)lock->release();
  return {};
}

Result<UniqueFd> hold_running_tree(const fs::path& executable) {
  UniqueFd fd(::open(executable.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(os_error_text(errno));
  if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) return fail(os_error_text(errno));
  return fd;
}

namespace {

// Whether a running copy started from a tree inside this staging folder.
bool tree_in_use(const fs::path& staging) {
  std::error_code ec;
  for (const auto& old : fs::directory_iterator(staging / "new", ec)) {
    UniqueFd fd(::open((old.path() / platform::update_tree_executable()).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return true;
  }
  return false;
}

}  // namespace

void remove_install_leftovers(const fs::path& tree) {
  std::error_code ec;
  fs::path parent = tree.parent_path();
  for (const auto& entry : fs::directory_iterator(parent, ec)) {
    std::string name = entry.path().filename().string();
    if (!starts_with(name, kStagingPrefix) || !entry.is_directory(ec) || entry.is_symlink(ec)) continue;
    UniqueFd fd(::open((entry.path() / kLockName).c_str(), O_RDWR | O_CLOEXEC));
    if (fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // another copy is installing
    if (tree_in_use(entry.path())) continue;
    remove_tree(entry.path());
  }
}

void remove_tree(const fs::path& folder) {
  std::error_code ec;
  if (fs::remove_all(folder, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
  // A folder without its owner's write or search permission keeps its files: open them all up.
  ::chmod(folder.c_str(), 0700);
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code e;
    if (it->is_directory(e) && !it->is_symlink(e)) ::chmod(it->path().c_str(), 0700);
  }
  fs::remove_all(folder, ec);
}

}  // namespace kobarin::update
