// Making and finding cover thumbnails. The common path is one stat, one hash and one small
// file read; the archive is opened only when the thumbnail is missing.

#include <cerrno>
#include <fcntl.h>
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

}  // namespace

std::optional<fs::path> thumbs_dir_for(std::string_view book) {
  auto workspace = split_path(book).ancestor(2);
  if (!workspace) return std::nullopt;
  return system_dir(utf8_lossy(*workspace)) / "thumbs";
}

std::optional<std::string> cover_thumb(const std::string& book) {
  try {
    if (book.find('\0') != std::string::npos) return std::nullopt;
    struct stat st;
    if (::stat(book.c_str(), &st) != 0) return std::nullopt;
    std::string key = thumb_key(book, static_cast<uint64_t>(st.st_size),
                                FileTime{st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec)});
    auto thumbs = thumbs_dir_for(book);
    if (!thumbs) return std::nullopt;
    fs::path final_path = *thumbs / (key + ".jpg");
    if (auto cached = read_file(final_path)) return std::move(*cached);

    auto archive = zip::Archive::open(book);
    if (!archive) return std::nullopt;
    auto pages = page_entries(*archive);
    if (pages.empty()) return std::nullopt;
    const zip::Entry& page = *pages.front();
    auto data = archive->read(page);
    if (!data) return std::nullopt;

    std::error_code ec;
    fs::create_directories(*thumbs, ec);
    if (ec) return std::nullopt;
    auto stamp = thumb_stamp();
    if (!stamp) return std::nullopt;
    auto dot = page.name.rfind('.');
    std::string ext = dot == std::string::npos ? page.name : page.name.substr(dot + 1);
    // The extension comes from the archive: it goes through the name check like any name.
    auto source = join_checked(*thumbs, *stamp + ".src." + ext);
    if (!source) return std::nullopt;
    fs::path output = *thumbs / (*stamp + ".tmp.jpg");
    if (!write_new_file(*source, *data)) {
      remove_quietly(*source);
      return std::nullopt;
    }
    data->clear();
    data->shrink_to_fit();
    Status made = platform::make_thumbnail(*source, output, kThumbMaxSide, kThumbQuality);
    remove_quietly(*source);
    if (!made) {
      remove_quietly(output);
      return std::nullopt;
    }
    fs::rename(output, final_path, ec);
    if (ec) {
      remove_quietly(output);
      return std::nullopt;
    }
    auto bytes = read_file(final_path);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace kobarin
