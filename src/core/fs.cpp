#include "core/fs.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace kobarin {

Status check_file_name(std::string_view name) {
  if (name.empty()) return fail("The file name is empty.");
  if (name == "." || name == "..") return fail("That file name isn't allowed.");
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return fail("That file name isn't allowed.");
  return {};
}

Result<fs::path> join_checked(const fs::path& dir, std::string_view name) {
  if (auto s = check_file_name(name); !s) return s.take_error();
  return dir / fs::path(std::string(name));
}

Result<std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  // Read in place into a buffer of the file's size (one byte more, to see the end in the same
  // call), so that a large file is neither copied nor regrown on the way. A file whose size
  // isn't known (those of /proc) or that grows is read on in steps.
  std::string out;
  struct stat st;
  std::size_t want = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0
                         ? static_cast<std::size_t>(st.st_size) + 1
                         : 65536;
  std::size_t have = 0;
  for (;;) {
    if (out.size() - have < 1) out.resize(std::max(want, out.size() * 2));
    ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return fail(os_error_text(e));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(have);
  return out;
}

namespace {
constexpr std::string_view kTempInfix = ".tmp-";

// The writer's process id of a name `<file>.tmp-<pid>-<digits>`, or 0 when it isn't one.
pid_t temp_file_writer(std::string_view name, std::string_view file) {
  if (!name.starts_with(file) || name.substr(file.size()).substr(0, kTempInfix.size()) != kTempInfix) return 0;
  std::string_view rest = name.substr(file.size() + kTempInfix.size());
  std::size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size() || dash > 9) return 0;
  auto digits = [](std::string_view t) {
    return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1))) return 0;
  return static_cast<pid_t>(std::stol(std::string(rest.substr(0, dash))));
}
}  // namespace

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status write_file_atomic(const fs::path& path, std::string_view data, mode_t mode, Flush flush) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  fs::path tmp = path;
  tmp += std::string(kTempInfix) + std::to_string(::getpid()) + "-" + std::to_string(rng() % 1000000000);
  // O_EXCL with the final mode: the bytes are never readable by anyone the mode excludes.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail(os_error_text(errno));
  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(os_error_text(err));
  };
  // The umask may have narrowed the mode; the caller's mode is what the file must have.
  if (::fchmod(fd, mode) != 0) return abandon(errno);
  if (Status wrote = write_all(fd, data); !wrote) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return wrote;
  }
  if (flush == Flush::ToDisk && ::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return fail(os_error_text(e));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return fail(os_error_text(e));
  }
  return {};
}

void remove_stale_temp_files(const fs::path& path) {
  const std::string file = path.filename().string();
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const time_t now = ::time(nullptr);
  while (dirent* e = ::readdir(d)) {
    pid_t writer = temp_file_writer(e->d_name, file);
    if (writer <= 0) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // A process id may have been given to another program since; the age catches that case.
    bool writer_gone = ::kill(writer, 0) != 0 && errno == ESRCH;
    bool old = now - st.st_mtime > 3600;
    if (writer_gone || old) ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

namespace {
// Renames `from` to `to` unless `to` exists; false with errno set otherwise.
bool rename_if_free(const fs::path& from, const fs::path& to) {
#ifdef __linux__
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
#endif
  // A file system without the flag: a second name that can't replace, then the first goes.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  if (::unlink(from.c_str()) != 0) {
    int err = errno;
    ::unlink(to.c_str());
    errno = err;
    return false;
  }
  return true;
}
}  // namespace

Status rename_no_replace(const fs::path& from, const fs::path& to) {
  if (!rename_if_free(from, to)) return fail(os_error_text(errno));
  return {};
}

Status exchange_paths(const fs::path& a, const fs::path& b) {
#ifdef __linux__
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) return fail(os_error_text(errno));
  return {};
#else
  return fail(os_error_text(ENOTSUP));
#endif
}

Result<fs::path> set_aside(const fs::path& file, std::string_view why) {
  const std::string base = file.filename().string() + "." + std::string(why) + "-" + std::to_string(::time(nullptr));
  for (int n = 1; n <= 1000; ++n) {
    fs::path aside = file.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
    if (rename_if_free(file, aside)) return aside;
    if (errno != EEXIST) return fail(os_error_text(errno));
  }
  return fail(os_error_text(EEXIST));
}

bool path_exists(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

Result<fs::path> executable_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(os_error_text(ec));
  return p;
}

}  // namespace kobarin
