#include "library/scan.h"

#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>

#include "core/text.h"
#include "core/workspace.h"
#include "library/lang.h"
#include "library/scan_prefetch.h"

namespace kobarin {

namespace {

constexpr uint64_t kProgressEvery = 20;

bool has_metadata(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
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

namespace {

// The record's members are appended in their order. Their names are distinct, so the search
// for an existing member that operator[] makes for each one is left out, and the object is
// sized once: a scan's answer holds thousands of these.
template <class Book>
Json book_info(Book&& book) {
  auto take = [](auto& field) -> decltype(auto) {
    if constexpr (std::is_rvalue_reference_v<Book&&>) return std::move(field);
    else return static_cast<const std::remove_reference_t<decltype(field)>&>(field);
  };
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(14);
  auto put = [&members](const char* key, Json value) { members.emplace_back(key, std::move(value)); };
  put("file", take(book.file));
  put("pages", book.pages);
  put("added", book.added);
  put("size", book.size);
  put("lang", json_or_null(take(book.lang)));
  put("translated", json_or_null(take(book.translated)));
  put("out", book.out);
  put("source", json_or_null(take(book.source)));
  Json tags = Json::array();
  tags.get_ref<Json::array_t&>().reserve(book.tags.size());
  for (uint8_t t : book.tags) tags.push_back(t);
  put("tags", std::move(tags));
  write_book_meta(out, book.meta);
  return out;
}

}  // namespace

Json book_info_json(const BookInfo& book) { return book_info(book); }
Json book_info_json(BookInfo&& book) { return book_info(std::move(book)); }

namespace {

bool texts_are_utf8(const BookInfo& book) {
  auto ok = [](const std::optional<std::string>& s) { return !s || is_valid_utf8(*s); };
  if (!is_valid_utf8(book.file) || !ok(book.lang) || !ok(book.translated) || !ok(book.source) ||
      !is_valid_utf8(book.meta.gallery))
    return false;
  for (const auto* list : {&book.meta.parodies, &book.meta.characters, &book.meta.groups, &book.meta.writers})
    for (const auto& item : *list)
      if (!is_valid_utf8(item)) return false;
  return true;
}

void put_text_or_null(std::string& out, const std::optional<std::string>& s) {
  if (s) append_json_string(out, *s);
  else out += "null";
}

}  // namespace

// A library's answer is its largest: for 10,000 books a tree of 150,000 values built, printed
// and freed, where the text alone is one buffer written in one pass.
std::string library_json(const std::vector<BookInfo>& books) {
  std::string out;
  out.reserve(books.size() * 200 + 2);
  out += '[';
  for (const BookInfo& book : books) {
    if (out.size() > 1) out += ',';
    // Texts from archives are checked already; anything else takes the tree's way, which
    // replaces what isn't UTF-8.
    if (!texts_are_utf8(book)) {
      out += to_compact_json(book_info_json(book));
      continue;
    }
    out += "{\"file\":";
    append_json_string(out, book.file);
    out += ",\"pages\":";
    out += std::to_string(book.pages);
    out += ",\"added\":";
    out += std::to_string(book.added);
    out += ",\"size\":";
    out += std::to_string(book.size);
    out += ",\"lang\":";
    put_text_or_null(out, book.lang);
    out += ",\"translated\":";
    put_text_or_null(out, book.translated);
    out += book.out ? ",\"out\":true" : ",\"out\":false";
    out += ",\"source\":";
    put_text_or_null(out, book.source);
    out += ",\"tags\":[";
    for (std::size_t i = 0; i < book.tags.size(); ++i) {
      if (i) out += ',';
      out += std::to_string(book.tags[i]);
    }
    out += "],";
    append_book_meta(out, book.meta);
    out += '}';
  }
  out += ']';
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
  // Names first; each book's metadata is read with the rest of its reading, ahead of the scan.
  auto library_books = cbz_names(library);
  auto translated_books = cbz_names(translated);
  std::unordered_set<std::string_view> translated_names;
  for (const auto& f : translated_books) translated_names.insert(f.name);
  // A translation exists when the listing has it and it can be described (a link followed).
  auto translation_exists = [&translated_names, &translated](const std::string& name) {
    return translated_names.count(name) > 0 && has_metadata(translated / name);
  };
  const uint64_t total = library_books.size() + translated_books.size();

  std::vector<CbzFile*> all;
  all.reserve(total);
  for (auto& f : library_books) all.push_back(&f);
  for (auto& f : translated_books) all.push_back(&f);
  std::vector<BookInfo> books;
  books.reserve(total);
  BookPrefetch reads(all, library_books.size(), translation_exists, BookPrefetch::threads_for(all.size()));
  uint64_t i = 0;
  for (const auto& file : library_books) {
    if (i % kProgressEvery == 0) report(progress, i, total);
    auto [summary, tags, has_translation] = reads.take(i);
    ++i;
    BookInfo book;
    book.file = file.name;
    book.pages = summary.pages;
    book.added = file.mtime;
    book.size = file.size;
    book.lang = book_language(file.name, summary.iso);
    std::string translation = translated_name(file.name);
    if (has_translation) book.translated = translation;
    source_of.insert_or_assign(std::move(translation), file.name);
    book.tags = std::move(tags);
    book.meta = std::move(summary.meta);
    books.push_back(std::move(book));
  }
  uint64_t j = 0;
  for (const auto& file : translated_books) {
    if (j % kProgressEvery == 0) report(progress, library_books.size() + j, total);
    auto [summary, tags, unused] = reads.take(library_books.size() + j);
    (void)unused;
    ++j;
    BookInfo book;
    book.file = "translated/" + file.name;
    book.pages = summary.pages;
    book.added = file.mtime;
    book.size = file.size;
    book.lang = "EN";
    book.out = true;
    if (auto it = source_of.find(file.name); it != source_of.end()) book.source = it->second;
    book.tags = std::move(tags);
    book.meta = std::move(summary.meta);
    books.push_back(std::move(book));
  }

  // The books just listed exist; only the cache's other paths need asking at the save.
  std::unordered_set<std::string> listed;
  listed.reserve(all.size());
  for (const CbzFile* f : all)
    if (f->plain) listed.insert(f->path.native());
  save_summaries(index_file, [&listed](const std::string& path) { return listed.count(path) > 0; });
  return books;
}

}  // namespace kobarin
