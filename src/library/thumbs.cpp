// Making and finding cover thumbnails. The common path is one stat, one hash and one small
// file read; the archive is opened only when the thumbnail is missing.

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/text.h"
#include "core/workspace.h"
#include "library/cbz.h"
#include "library/comicinfo.h"
#include "library/page_server.h"
#include "library/thumbs.h"
#include "zip/zip.h"
#include "platform/platform.h"

namespace kobarin {
namespace {

// Writes a new file that must not exist yet (another maker never shares our name).
bool write_new_file(const fs::path& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) ok = false;
  return ok;
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// The transient files of a maker name its process: "<pid>-<stamp>.src.<ext>" (the page) and
// "<pid>-<stamp>.tmp.jpg" (the thumbnail being written).
std::string transient_stem(const std::string& stamp) { return std::to_string(::getpid()) + "-" + stamp; }

bool all_digits(std::string_view t) {
  return !t.empty() && t.size() <= 20 && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The maker's process id of a transient file's name; 0 for a name without one (earlier
// versions wrote none); none for a name that isn't a transient file's.
std::optional<pid_t> transient_writer(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view head = name.substr(0, dot), tail = name.substr(dot);
  if (!tail.starts_with(".src.") && tail != ".tmp.jpg") return std::nullopt;
  const std::size_t dash = head.find('-');
  if (dash == std::string_view::npos) return all_digits(head) ? std::optional<pid_t>(0) : std::nullopt;
  const std::string_view pid = head.substr(0, dash);
  if (!all_digits(pid) || pid.size() > 9 || !all_digits(head.substr(dash + 1))) return std::nullopt;
  return static_cast<pid_t>(std::stol(std::string(pid)));
}

// What makers killed half-way left: the page they copied out and the thumbnail they were
// writing. A file of an ended process goes at once; any goes once it is an hour old (the
// process id may belong to another program by then). Once per folder and process, before
// the first thumbnail is written there.
void clear_dead_transients(const fs::path& thumbs) {
  static std::mutex lock;
  static std::set<std::string> cleared;
  {
    std::lock_guard guard(lock);
    if (!cleared.insert(thumbs.string()).second) return;
  }
  DIR* d = ::opendir(thumbs.c_str());
  if (!d) return;
  const time_t now = ::time(nullptr);
  while (dirent* e = ::readdir(d)) {
    auto writer = transient_writer(e->d_name);
    if (!writer || *writer == ::getpid()) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const bool gone = *writer > 0 && ::kill(*writer, 0) != 0 && errno == ESRCH;
    if (gone || now - st.st_mtime > 3600) ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace

std::optional<fs::path> thumbs_dir_for(std::string_view book) {
  auto workspace = split_path(book).ancestor(2);
  if (!workspace) return std::nullopt;
  return system_dir(utf8_lossy(*workspace)) / "thumbs";
}

std::optional<std::string> cover_thumb(const std::string& book) { return try_cover_thumb(book).thumb; }

CoverAttempt try_cover_thumb(const std::string& book) {
  CoverAttempt attempt;
  try {
    if (book.find('\0') != std::string::npos) return attempt;
    struct stat st;
    if (::stat(book.c_str(), &st) != 0) return attempt;
    std::string key = thumb_key(book, static_cast<uint64_t>(st.st_size),
                                FileTime{st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec)});
    auto thumbs = thumbs_dir_for(book);
    if (!thumbs) return attempt;
    fs::path final_path = *thumbs / (key + ".jpg");
    if (auto cached = read_file(final_path)) {
      attempt.thumb = std::move(*cached);
      return attempt;
    }

    auto archive = zip::Archive::open(book);
    if (!archive) {
      attempt.unopened = true;
      return attempt;
    }
    auto pages = page_entries(*archive);
    if (pages.empty()) return attempt;
    const zip::Entry& page = *pages.front();
    auto data = archive->read(page, kMaxPageSize);
    if (!data) {
      attempt.page = CoverAttempt::Page::Damaged;
      return attempt;
    }
    attempt.page_name = page.name;
    // Every way out from here without a thumbnail hands the page back.
    auto keep_page = [&](std::string bytes) {
      attempt.page = CoverAttempt::Page::Read;
      attempt.page_bytes = std::move(bytes);
      return std::move(attempt);
    };

    std::error_code ec;
    fs::create_directories(*thumbs, ec);
    if (ec) return keep_page(std::move(*data));
    clear_dead_transients(*thumbs);
    auto stamp = thumb_stamp();
    if (!stamp) return keep_page(std::move(*data));
    const std::string transient = transient_stem(*stamp);
    auto dot = page.name.rfind('.');
    std::string ext = dot == std::string::npos ? page.name : page.name.substr(dot + 1);
    // The extension comes from the archive: it goes through the name check like any name.
    auto source = join_checked(*thumbs, transient + ".src." + ext);
    if (!source) return keep_page(std::move(*data));
    fs::path output = *thumbs / (transient + ".tmp.jpg");
    if (!write_new_file(*source, *data)) {
      remove_quietly(*source);
      return keep_page(std::move(*data));
    }
    // The page lives on in the source file while the image library holds its pixels.
    data->clear();
    data->shrink_to_fit();
    Status made = platform::make_thumbnail(*source, output, kThumbMaxSide, kThumbQuality);
    if (!made) {
      // A picture too large to decode is no page to hand the web view in its place either.
      if (made.error() == platform::kPictureTooLarge) {
        remove_quietly(*source);
        remove_quietly(output);
        attempt.page = CoverAttempt::Page::Damaged;
        return attempt;
      }
      auto again = read_file(*source);
      remove_quietly(*source);
      remove_quietly(output);
      if (again) return keep_page(std::move(*again));
      return attempt;
    }
    remove_quietly(*source);
    fs::rename(output, final_path, ec);
    if (ec) {
      remove_quietly(output);
      return attempt;
    }
    if (auto bytes = read_file(final_path)) attempt.thumb = std::move(*bytes);
    return attempt;
  } catch (...) {
    return CoverAttempt{};
  }
}

}  // namespace kobarin
