// Answering `cbz` requests straight from the archive: one directory read and one entry read
// per page; nothing is extracted to disk or kept between requests.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <libdeflate.h>

#include "library/cbz.h"
#include "library/page_server.h"
#include "library/thumbs.h"
#include "platform/platform.h"
#include "zip/zip.h"

namespace kobarin {
namespace {

HttpResponse status_only(int status) { return HttpResponse{status, {}, {}}; }

HttpResponse image_response(std::string_view content_type, std::string_view cache_control, std::string body) {
  HttpResponse r;
  r.status = 200;
  r.headers = {
      {"Content-Type", std::string(content_type)},
      {"Cache-Control", std::string(cache_control)},
      {"Access-Control-Allow-Origin", "*"},
      // The page's fetch() sees only the headers listed here besides the safelisted ones.
      {"Access-Control-Expose-Headers", "Content-Type, Cache-Control"},
  };
  r.body = std::move(body);
  return r;
}

std::string size_text(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

// A page for a column `width` pixels wide: made smaller when it is wider, else as it is.
HttpResponse sized_page(const zip::Entry& entry, std::string page, int width) {
  auto shrunk = platform::shrink_page(page, width);
  if (!shrunk) return status_only(shrunk.error() == platform::kPictureTooLarge ? 413 : 422);
  HttpResponse r = shrunk->bytes.empty()
                       ? image_response(page_content_type(entry.name), "max-age=300", std::move(page))
                       : image_response(shrunk->jpeg ? "image/jpeg" : "image/png", "max-age=300", std::move(shrunk->bytes));
  for (auto& [name, value] : r.headers)
    if (name == "Access-Control-Expose-Headers") value += ", X-Picture-Size, X-Page-Size";
  r.headers.emplace_back("X-Picture-Size", size_text(shrunk->width, shrunk->height));
  r.headers.emplace_back("X-Page-Size", size_text(shrunk->page_width, shrunk->page_height));
  return r;
}

// Can the file be opened for reading at all? Tells "no such book" (404) from "not an
// archive" (415), which the archive reader reports alike.
int open_error(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

// Fresh memory costs a page fault per 4 KiB when first touched, which for a large page costs
// more than reading it; large answers ask for huge pages where the system allows them.
void advise_huge_pages(char* data, std::size_t size) {
  constexpr uintptr_t kHuge = 2u << 20;
  if (size < 2 * kHuge) return;
  auto begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// A stored page goes from the file into the answer in one pass, its checksum taken on the
// way while each piece is still in the cache.
Result<std::string> read_stored(const zip::Archive& archive, const zip::Entry& entry) {
  auto span = archive.stored_span(entry);
  if (!span) return span.take_error();
  if (span->length > kMaxPageSize) return fail("The page is too large.");
  auto size = static_cast<std::size_t>(span->length);
  std::string body;
  body.reserve(size);
  advise_huge_pages(body.data(), size);
  body.resize(size);
  constexpr std::size_t kPiece = 1u << 20;
  uint32_t crc = 0;
  for (std::size_t done = 0; done < size;) {
    std::size_t want = std::min(kPiece, size - done);
    ssize_t n = ::pread(archive.fd(), body.data() + done, want, static_cast<off_t>(span->offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("The page can't be read.");
    crc = libdeflate_crc32(crc, body.data() + done, static_cast<std::size_t>(n));
    done += static_cast<std::size_t>(n);
  }
  if (crc != entry.crc32) return fail("The page is damaged.");
  return body;
}

HttpResponse serve_page(const std::string& book, uint64_t index, int width) {
  if (open_error(book) != 0) return status_only(404);
  auto archive = zip::Archive::open(book);
  if (!archive) return status_only(415);
  auto pages = page_entries(*archive);
  if (index >= pages.size()) return status_only(404);
  // The entry itself, not the first of its name: an archive may hold one name twice.
  const zip::Entry* entry = pages[index];
  auto data = entry->method == 0 && !entry->encrypted() ? read_stored(*archive, *entry) : archive->read(*entry, kMaxPageSize);
  if (!data) return status_only(500);
  if (width > 0) return sized_page(*entry, std::move(*data), width);
  return image_response(page_content_type(entry->name), "max-age=300", std::move(*data));
}

}  // namespace

HttpResponse serve_cbz_url(std::string_view url) {
  try {
    CbzRequest request = parse_cbz_url(url);
    if (request.width < 0) return status_only(400);
    if (request.prepare) return status_only(platform::prepare_page_shrinking() ? 204 : 503);
    if (!preview_path_ok(request.book)) return status_only(403);
    if (request.thumb) {
      // The first page stands in for a missing thumbnail; when the attempt already read it
      // (or found it damaged) it is not decoded a second time.
      auto cover = try_cover_thumb(request.book);
      if (cover.thumb) return image_response("image/jpeg", "max-age=86400", std::move(*cover.thumb));
      if (cover.page == CoverAttempt::Page::Damaged) return status_only(500);
      if (cover.page == CoverAttempt::Page::Read)
        return image_response(page_content_type(cover.page_name), "max-age=300", std::move(cover.page_bytes));
    }
    return serve_page(request.book, request.page, request.width);
  } catch (...) {
    return status_only(500);
  }
}

Result<std::vector<std::string>> cbz_pages(const std::string& path) {
  try {
    if (!preview_path_ok(path)) return fail(std::string(kNotAWorkspaceBook));
    if (int err = open_error(path)) return fail(os_error_text(err));
    auto archive = zip::Archive::open(path);
    if (!archive) return archive.take_error();
    std::vector<std::string> names;
    for (const zip::Entry* e : page_entries(*archive)) names.push_back(e->name);
    return names;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace kobarin
