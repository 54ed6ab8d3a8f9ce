#include "organizer/cover_check.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <sys/stat.h>

#include "core/executor.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/workspace.h"
#include "library/book_files.h"
#include "library/cbz.h"
#include "library/page_server.h"
#include "library/scan.h"
#include "library/tags.h"
#include "library/thumbs.h"
#include "organizer/decisions.h"
#include "platform/platform.h"
#include "proc/proc.h"

namespace kobarin::organizer {
namespace {

uint32_t be16(std::string_view b, std::size_t at) { return uint32_t(uint8_t(b[at])) << 8 | uint8_t(b[at + 1]); }

std::optional<std::size_t> page_count(const fs::path& book) {
  auto archive = zip::Archive::open(book);
  if (!archive) return std::nullopt;
  return page_entries(*archive).size();
}

bool is_plain_file(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// The last line of the tool's standard error with anything on it, trimmed.
std::string tool_reason(const std::string& err) {
  std::string_view rest = err;
  std::string last;
  while (!rest.empty()) {
    auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (!trim_ascii(line).empty()) last = std::string(line);
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  std::string text = trim_unicode(utf8_lossy(last));
  return text.empty() ? std::string(kCoverToolFailed) : cut_utf8(text, kMaxLineBytes, kLineCutMark);
}

uint32_t le16(std::string_view b, std::size_t at) { return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8; }
uint32_t be32(std::string_view b, std::size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }

// The size a page's own header gives, for a cover whose thumbnail couldn't be made (a full
// disk, a read-only system folder): the page was read whole already.
std::optional<std::pair<uint32_t, uint32_t>> page_size(std::string_view b) {
  if (auto jpeg = jpeg_size(b)) return jpeg;
  if (b.size() >= 24 && b.substr(0, 8) == "\x89PNG\r\n\x1a\n" && b.substr(12, 4) == "IHDR")
    return std::pair{be32(b, 16), be32(b, 20)};
  if (b.size() >= 10 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return std::pair{le16(b, 6), le16(b, 8)};
  if (b.size() >= 30 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") {
    std::string_view chunk = b.substr(12, 4);
    auto le24 = [&](std::size_t at) { return le16(b, at) | uint32_t(uint8_t(b[at + 2])) << 16; };
    if (chunk == "VP8X") return std::pair{le24(24) + 1, le24(27) + 1};
    if (chunk == "VP8 ") return std::pair{le16(b, 26) & 0x3fff, le16(b, 28) & 0x3fff};
    if (chunk == "VP8L" && uint8_t(b[20]) == 0x2f) {
      uint32_t bits = le16(b, 21) | le16(b, 23) << 16;
      return std::pair{(bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1};
    }
  }
  return std::nullopt;
}

// The cover's size from its thumbnail, or from the page itself when no thumbnail can be made.
// `unreadable` tells a book that couldn't be looked at (an archive that doesn't open, a cover
// page that can't be read) from one that merely has no cover.
std::optional<std::pair<uint32_t, uint32_t>> cover_size(const fs::path& book, bool* unreadable = nullptr) {
  CoverAttempt cover = try_cover_thumb(book.string());
  if (unreadable) *unreadable = cover.unopened || cover.page == CoverAttempt::Page::Damaged;
  if (cover.thumb) return jpeg_size(*cover.thumb);
  if (cover.page == CoverAttempt::Page::Read) return page_size(cover.page_bytes);
  return std::nullopt;
}

bool entry_exists(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

fs::path cut_file_of(const fs::path& library, const std::string& file) { return library / ("." + file + ".cut"); }

// A split cut short leaves its cut file: before the exchange of names it holds the new book,
// after it the old one, of which it is then the only copy. So it is never deleted. Beside its
// book it goes to the Trash as that book, where a finished split sends the old one; without
// its book (the Trash took the old one where names can't be exchanged in one step), a cut
// file that opens as a book takes the name.
Status set_aside_cut(const fs::path& book, const fs::path& cut) {
  if (!entry_exists(book) && page_count(cut).value_or(0) > 0 && platform::rename_no_replace(cut, book)) return {};
  if (!platform::move_to_trash_as(cut, book)) return fail(kTrashFailed);
  return {};
}

std::string four_digits(double cut) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4f", cut);
  return buf;
}

}  // namespace

void recover_cut_files(const std::string& workspace) {
  const fs::path library = fs::path(expand_home(workspace)) / "library";
  std::vector<std::pair<fs::path, fs::path>> found;
  std::error_code ec;
  for (fs::directory_iterator it(library, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= 5 || name[0] != '.' || !name.ends_with(".cut")) continue;
    const std::string file = name.substr(1, name.size() - 5);
    auto book = join_checked(library, file);
    if (!book || !is_plain_file(it->path())) continue;
    found.emplace_back(*book, it->path());
  }
  // A Trash that refuses one now is asked again at the next start.
  for (const auto& [book, cut] : found) (void)set_aside_cut(book, cut);
}

Json to_json(const WideCover& cover) {
  Json j = Json::object();
  j["file"] = cover.file;
  j["width"] = cover.width;
  j["height"] = cover.height;
  return j;
}

std::optional<std::pair<uint32_t, uint32_t>> jpeg_size(std::string_view jpeg) {
  if (jpeg.size() < 12 || uint8_t(jpeg[0]) != 0xFF || uint8_t(jpeg[1]) != 0xD8) return std::nullopt;
  std::size_t at = 2;
  while (at + 9 < jpeg.size()) {
    if (uint8_t(jpeg[at]) != 0xFF) {
      ++at;
      continue;
    }
    const uint8_t marker = uint8_t(jpeg[at + 1]);
    if (marker == 0x01 || marker == 0xFF || (marker >= 0xD0 && marker <= 0xD9)) {
      ++at;
      continue;
    }
    // Start of frame, of any coding process; C4, C8 and CC share the range but aren't frames.
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
      return std::pair{be16(jpeg, at + 7), be16(jpeg, at + 5)};
    at += 2 + be16(jpeg, at + 2);
  }
  return std::nullopt;
}

bool is_wide(uint32_t width, uint32_t height) { return static_cast<double>(height) * 1.15 < static_cast<double>(width); }

std::vector<WideCover> wide_covers(const std::string& workspace, const CoverProgressFn& progress, int threads) {
  const std::set<std::string> kept = saved_list(workspace, kListCoverOk);
  std::vector<CbzFile> books;
  for (auto& f : cbz_files(fs::path(workspace) / "library"))
    if (!kept.count(f.name)) books.push_back(std::move(f));
  const std::size_t total = books.size();
  std::vector<WideCover> found;
  if (total == 0) return found;

  std::mutex lock;
  std::atomic<uint64_t> done{0}, unreadable{0};
  const std::size_t parts = static_cast<std::size_t>(std::max(1, threads));
  const std::size_t run = std::max<std::size_t>(1, (total + parts - 1) / parts);
  auto work = [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      bool unread = false;
      try {
        if (auto size = cover_size(books[k].path, &unread); size && is_wide(size->first, size->second)) {
          std::lock_guard guard(lock);
          found.push_back({books[k].name, size->first, size->second});
        }
      } catch (...) {
        unread = true;
      }
      if (unread) unreadable.fetch_add(1, std::memory_order_relaxed);
      // The count of books done publishes the unreadable ones counted before it, so the last
      // event holds them all.
      uint64_t now = done.fetch_add(1, std::memory_order_acq_rel) + 1;
      if (progress && (now == total || now % 10 == 0)) progress(now, total, unreadable.load(std::memory_order_relaxed));
    }
  };
  shared_executor().parallel((total + run - 1) / run,
                             [&](std::size_t k) { work(k * run, std::min(total, (k + 1) * run)); });
  std::sort(found.begin(), found.end(), [](const WideCover& a, const WideCover& b) { return a.file < b.file; });
  return found;
}

Status split_cover(const App& app, const std::string& workspace, const std::string& file, double cut,
                   const std::string& first, const std::string& other) {
  // The old book is trashed from the hidden name it holds after the exchange, as the book.
  const fs::path book = fs::path(expand_home(workspace)) / "library" / file;
  return split_cover(app, workspace, file, cut, first, other, [book](const fs::path& p) -> Result<std::optional<fs::path>> {
    auto r = platform::move_to_trash_as(p, book);
    if (!r) return fail(kTrashFailed);
    return *r;
  });
}

namespace {

// The old order, where names can't be exchanged in one step: the old book to the Trash, then
// the new one to its name.
Status trash_then_place(const fs::path& book, const fs::path& cut_file, const TrashMover& move) {
  auto trashed = move(book);
  if (!trashed) {
    remove_quietly(cut_file);
    return trashed.take_error();
  }
  if (Status placed = platform::rename_no_replace(cut_file, book); !placed) {
    // Something took the book's name meanwhile: the old book comes back if it can, and the
    // new one goes only when it did, so a copy always stays in the library.
    if (*trashed && platform::rename_no_replace(**trashed, book)) {
      platform::forget_trashed(**trashed);
      remove_quietly(cut_file);
    }
    return fail("Couldn't put the new book in place: " + placed.error());
  }
  return {};
}

std::optional<std::string> tag_attribute(const fs::path& file) {
  auto a = platform::read_tag_attribute(file.string());
  return a ? *a : std::nullopt;
}

void put_tag_attribute(const fs::path& file, const std::optional<std::string>& attr) {
  if (attr) (void)platform::write_tag_attribute(file, *attr);
  else (void)platform::remove_tag_attribute(file);
}

}  // namespace

Status split_cover(const App& app, const std::string& workspace, const std::string& file, double cut,
                   const std::string& first, const std::string& other, const TrashMover& move) {
  const std::string ws = expand_home(workspace);
  const fs::path library = fs::path(ws) / "library";
  auto book = join_checked(library, file);
  if (!book || !preview_path_ok(book->string()) || !path_exists(*book)) return fail(kNotALibraryBook);
  if ((first != "left" && first != "right") || (other != "second" && other != "last") || !(cut >= 0.2 && cut <= 0.8))
    return fail(kBadCut);

  // A book split meanwhile (in another window, or a second click) has a narrow cover now:
  // cutting it again would halve a single page.
  if (auto size = cover_size(*book); size && !is_wide(size->first, size->second)) return fail(kCoverNotWide);

  // The tool writes here. A file an earlier run cut short left may be the only copy of the
  // book as it was: it is set aside as any leftover cut file is, never deleted.
  const fs::path cut_file = cut_file_of(library, file);
  if (entry_exists(cut_file))
    if (Status aside = set_aside_cut(*book, cut_file); !aside) return aside;
  const std::optional<std::size_t> pages = page_count(*book);

  SpawnOptions tool;
  const fs::path python = translator_python(ws);
  tool.argv = {python.string(), engine_file(ws, app, "cover_split.py").string(), book->string(), cut_file.string(),
               four_digits(cut), first, other};
  tool.search_path = !python.has_parent_path();
  tool.in = Stdio::Null;
  // Only the last line of its errors is shown; a tool that prints without end can't fill memory.
  auto ran = run_and_collect(tool, {}, 64u << 10);
  if (!ran) return fail("Couldn't start the cover tool: " + ran.error());
  if (!exited_successfully(ran->status)) {
    remove_quietly(cut_file);
    return fail(tool_reason(ran->err));
  }
  // Exit status 0 is the tool's word; the book is replaced only on the evidence: a plain file
  // that opens as an archive with the one page more that a cut cover makes.
  std::optional<std::size_t> cut_pages = is_plain_file(cut_file) ? page_count(cut_file) : std::nullopt;
  if (!pages || !cut_pages || *cut_pages != *pages + 1) {
    remove_quietly(cut_file);
    return fail(kCutBookBroken);
  }

  // The new book wears the tags before it takes the name, and takes it in one exchange with
  // the old one: at every moment a whole book sits under the name, whenever the run is cut.
  const std::optional<std::string> tags = tag_attribute(*book);
  put_tag_attribute(cut_file, tags);
  if (Status swapped = platform::exchange_paths(cut_file, *book); !swapped) {
    if (Status placed = trash_then_place(*book, cut_file, move); !placed) return placed;
  } else {
    // A tag set on the old book in the moment before the exchange goes over too.
    if (auto late = tag_attribute(cut_file); late != tags) put_tag_attribute(*book, late);
    auto trashed = move(cut_file);
    if (!trashed) {
      // The old book stays the library's, and the new one goes.
      if (platform::exchange_paths(cut_file, *book)) remove_quietly(cut_file);
      return trashed.take_error();
    }
  }
  // The engine's work folder still holds the old pages. A stem of "." or ".." names no folder.
  if (auto work = join_checked(system_dir(ws) / "jobs", fs::path(file).stem().string())) {
    std::error_code ec;
    fs::remove_all(*work, ec);
  }
  return {};
}

}  // namespace kobarin::organizer
