#include "update/install.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "core/text.h"
#include "platform/platform.h"
#include "proc/proc.h"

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

// The one folder the archive unpacked into.
Result<fs::path> unpacked_tree(const fs::path& into) {
  std::error_code ec;
  std::optional<fs::path> found;
  for (const auto& entry : fs::directory_iterator(into, ec)) {
    if (found || !entry.is_directory(ec) || entry.is_symlink(ec)) return fail("the archive doesn't hold one folder");
    found = entry.path();
  }
  if (ec) return fail(os_error_text(ec));
  if (!found) return fail("the archive is empty");
  return *found;
}

Status unpack(const fs::path& archive, const fs::path& into) {
  SpawnOptions o;
  o.argv = platform::unpack_update_args(archive, into);
  o.in = Stdio::Null;
  auto run = run_and_collect(o);
  if (!run) return run.take_error();
  if (!exited_successfully(run->status)) {
    std::string err(trim_ascii(utf8_lossy(run->err)));
    return fail("the archive couldn't be unpacked" + (err.empty() ? std::string() : ": " + err));
  }
  return {};
}

}  // namespace

std::string version_line(std::string_view version) { return "Kobarin " + std::string(version); }

Status check_executable_version(const fs::path& exe, std::string_view version, int seconds) {
  SpawnOptions o;
  o.argv = {exe.string(), "--version"};
  o.in = Stdio::Null;
  o.err = Stdio::Null;
  auto child = spawn(o);
  if (!child) return fail("the new version doesn't start: " + child.error());
  UniqueFd out = child->take_stdout();
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool timed_out = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{out.get(), POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    char buf[4096];
    ssize_t r = ::read(out.get(), buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    if (text.size() < 65536) text.append(buf, static_cast<size_t>(r));
  }
  if (timed_out) ::kill(child->pid(), SIGKILL);
  auto status = child->wait();
  if (timed_out) return fail("the new version doesn't answer");
  if (!status || !exited_successfully(*status)) return fail("the new version doesn't start");
  std::string_view line = trim_ascii(text);
  if (line != version_line(version))
    return fail("the new version says it is \"" + utf8_lossy(line.substr(0, 200)) + "\", not " + std::string(version));
  return {};
}

Status install_update(const fs::path& archive, const fs::path& tree, std::string_view version) {
  auto staging = make_staging(tree);
  if (!staging) return install_error(staging.error());
  auto lock = lock_staging(*staging);
  auto drop = [&](const std::string& why) -> Status {
    std::error_code ec;
    fs::remove_all(*staging, ec);
    return install_error(why);
  };
  if (!lock) return drop(lock.error());
  fs::path into = *staging / "new";
  if (::mkdir(into.c_str(), 0755) != 0) return drop(os_error_text(errno));
  if (auto s = unpack(archive, into); !s) return drop(s.error());
  auto fresh = unpacked_tree(into);
  if (!fresh) return drop(fresh.error());
  fs::path exe = *fresh / platform::update_tree_executable();
  if (auto shape = platform::update_tree(exe); !shape) return drop("the archive isn't a Kobarin release");
  if (auto s = check_executable_version(exe, version); !s) return drop(s.error());
  // The one step that changes what is installed.
  if (auto s = platform::exchange_paths(*fresh, tree); !s) return drop(s.error());
  // The old tree now sits at *fresh and stays until the new version starts; the lock goes
  // with this process (or its exec), and the new version's clean-up takes it then.
  (void)lock->release();
  return {};
}

void remove_install_leftovers(const fs::path& tree) {
  std::error_code ec;
  fs::path parent = tree.parent_path();
  for (const auto& entry : fs::directory_iterator(parent, ec)) {
    std::string name = entry.path().filename().string();
    if (!starts_with(name, kStagingPrefix) || !entry.is_directory(ec) || entry.is_symlink(ec)) continue;
    UniqueFd fd(::open((entry.path() / kLockName).c_str(), O_RDWR | O_CLOEXEC));
    if (fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // another copy is installing
    std::error_code gone;
    fs::remove_all(entry.path(), gone);
  }
}

}  // namespace kobarin::update
