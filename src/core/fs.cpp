#include "core/fs.h"

#include <cerrno>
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

Result<fs::path> join_checked_relative(const fs::path& dir, std::string_view relative) {
  if (relative.empty()) return fail("The file name is empty.");
  if (relative.front() == '/' || relative.find('\0') != std::string_view::npos)
    return fail("That file name isn't allowed.");
  fs::path out = dir;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    auto part = relative.substr(start, end - start);
    if (auto s = check_file_name(part); !s) return s.take_error();
    out /= fs::path(std::string(part));
    start = end + 1;
  }
  return out;
}

Result<std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return fail(os_error_text(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Status write_file_atomic(const fs::path& path, std::string_view data, mode_t mode) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  fs::path tmp = path;
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rng() % 1000000000);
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
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return abandon(errno);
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
