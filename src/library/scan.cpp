#include "library/scan.h"

#include <sys/stat.h>
#include <unordered_map>

#include "core/workspace.h"
#include "library/lang.h"
#include "library/tags.h"

namespace kobarin {

namespace {

constexpr uint64_t kProgressEvery = 20;

bool has_metadata(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// One book's summary; nothing a single archive does can end the scan.
Summary summary_of(const CbzFile& file) {
  try {
    return cbz_summary_cached(file.path, file.size, file.mtime);
  } catch (...) {
    return Summary{};
  }
}

std::vector<uint8_t> tags_of(const CbzFile& file) {
  try {
    return tag_colors(file.path);
  } catch (...) {
    return {};
  }
}

void report(const LibraryProgressFn& progress, uint64_t done, uint64_t total) {
  if (!progress) return;
  try {
    progress(done, total);
  } catch (...) {
    // A progress report that can't be delivered never stops the scan.
  }
}

}  // namespace

Json book_info_json(const BookInfo& book) {
  Json out = Json::object();
  out["file"] = book.file;
  out["pages"] = book.pages;
  out["added"] = book.added;
  out["size"] = book.size;
  out["lang"] = book.lang ? Json(*book.lang) : Json(nullptr);
  out["translated"] = book.translated ? Json(*book.translated) : Json(nullptr);
  out["out"] = book.out;
  out["source"] = book.source ? Json(*book.source) : Json(nullptr);
  Json tags = Json::array();
  for (uint8_t t : book.tags) tags.push_back(t);
  out["tags"] = std::move(tags);
  write_book_meta(out, book.meta);
  return out;
}

std::vector<BookInfo> read_library(const std::string& workspace, const LibraryProgressFn& progress) {
  std::string ws = expand_home(workspace);
  fs::path library = fs::path(ws) / "library";
  fs::path translated = fs::path(ws) / "translated";
  if (!has_metadata(library)) return {};

  fs::path index_file = system_dir(ws) / kSummaryIndexName;
  load_summaries(index_file);

  // translation file name -> the library book it was made from
  std::unordered_map<std::string, std::string> source_of;
  auto library_books = cbz_files(library);
  auto translated_books = cbz_files(translated);
  const uint64_t total = library_books.size() + translated_books.size();

  std::vector<BookInfo> books;
  books.reserve(total);
  uint64_t i = 0;
  for (const auto& file : library_books) {
    if (i % kProgressEvery == 0) report(progress, i, total);
    ++i;
    Summary summary = summary_of(file);
    BookInfo book;
    book.file = file.name;
    book.pages = summary.pages;
    book.added = file.mtime;
    book.size = file.size;
    book.lang = book_language(file.name, summary.iso);
    std::string translation = translated_name(file.name);
    if (auto path = join_checked(translated, translation); path && has_metadata(*path)) book.translated = translation;
    source_of.insert_or_assign(std::move(translation), file.name);
    book.tags = tags_of(file);
    book.meta = std::move(summary.meta);
    books.push_back(std::move(book));
  }
  uint64_t j = 0;
  for (const auto& file : translated_books) {
    if (j % kProgressEvery == 0) report(progress, library_books.size() + j, total);
    ++j;
    Summary summary = summary_of(file);
    BookInfo book;
    book.file = "translated/" + file.name;
    book.pages = summary.pages;
    book.added = file.mtime;
    book.size = file.size;
    book.lang = "EN";
    book.out = true;
    if (auto it = source_of.find(file.name); it != source_of.end()) book.source = it->second;
    book.tags = tags_of(file);
    book.meta = std::move(summary.meta);
    books.push_back(std::move(book));
  }

  save_summaries(index_file);
  return books;
}

}  // namespace kobarin
