#include "library/scan.h"

#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "core/executor.h"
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

// A folder held open for reading its entries' metadata by name; -1 when it can't be opened.
class FolderFd {
 public:
  explicit FolderFd(const fs::path& folder) : fd_(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
  ~FolderFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderFd(const FolderFd&) = delete;
  FolderFd& operator=(const FolderFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Before the folders are listed: the cache, or the index file it is about to be loaded from,
// knows of many books.
bool expect_many_books(const fs::path& index_file) {
  if (SummaryCache* cache = SUMMARIES.get()) {
    std::shared_lock lock(cache->mutex);
    return cache->map.size() >= BookPrefetch::kManyBooks;
  }
  // A row of the file takes some 200 bytes.
  struct stat st;
  return ::stat(index_file.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) >= BookPrefetch::kManyBooks * 100;
}

// The summary index read on the shared executor while the scan lists its folders. Whoever
// comes first reads it: when the executor has not started the read by the time the scan needs
// the summaries, the scan reads the index itself and the late job does nothing.
class IndexLoad {
 public:
  void start(const fs::path& index_file) {
    try {
      shared_executor().spawn_blocking([state = state_, index_file] {
        if (state->claim()) state->load(index_file);
      });
    } catch (...) {
      // No thread to spare: finish() reads it.
    }
  }
  void finish(const fs::path& index_file) {
    if (state_->claim()) state_->load(index_file);
    else state_->wait();
  }

 private:
  struct State {
    std::atomic<bool> claimed{false};
    std::mutex mutex;
    std::condition_variable done_wake;
    bool done = false;
    bool claim() { return !claimed.exchange(true); }
    void load(const fs::path& index_file) {
      try {
        load_summaries(index_file);
      } catch (...) {
        // No index: the books are read from their archives.
      }
      std::lock_guard lock(mutex);
      done = true;
      done_wake.notify_all();
    }
    void wait() {
      std::unique_lock lock(mutex);
      done_wake.wait(lock, [this] { return done; });
    }
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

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

// One record as the scan has it in hand: the texts are borrowed from the listing and the
// cache, so that a warm scan writes its answer without copying a book's texts first.
struct RecordRef {
  std::string_view file;
  uint64_t pages = 0;
  uint64_t added = 0;
  uint64_t size = 0;
  const std::optional<std::string>* lang = nullptr;
  std::optional<std::string_view> translated;
  bool out = false;
  std::optional<std::string_view> source;
  const std::vector<uint8_t>* tags = nullptr;
  std::string_view meta;  // the members append_book_meta writes
};

// `members` holds the record's metadata text while the record is in use.
RecordRef record_of(const BookInfo& book, std::string& members) {
  RecordRef r;
  r.file = book.file;
  r.pages = book.pages;
  r.added = book.added;
  r.size = book.size;
  r.lang = &book.lang;
  if (book.translated) r.translated = *book.translated;
  r.out = book.out;
  if (book.source) r.source = *book.source;
  r.tags = &book.tags;
  members.clear();
  append_book_meta(members, book.meta);
  r.meta = members;
  return r;
}

BookInfo book_of(const RecordRef& r) {
  BookInfo book;
  book.file = std::string(r.file);
  book.pages = r.pages;
  book.added = r.added;
  book.size = r.size;
  book.lang = *r.lang;
  if (r.translated) book.translated = std::string(*r.translated);
  book.out = r.out;
  if (r.source) book.source = std::string(*r.source);
  book.tags = *r.tags;
  book.meta = book_meta_from_members(r.meta).value_or(BookMeta{});
  return book;
}

bool texts_are_utf8(const BookInfo& book) {
  auto ok = [](const auto& s) { return !s || is_valid_utf8(*s); };
  if (!is_valid_utf8(book.file) || !ok(book.lang) || !ok(book.translated) || !ok(book.source) ||
      !is_valid_utf8(book.meta.gallery))
    return false;
  for (const auto* list : {&book.meta.parodies, &book.meta.characters, &book.meta.groups, &book.meta.writers})
    for (const auto& item : *list)
      if (!is_valid_utf8(item)) return false;
  return true;
}

template <class Text>
void put_text_or_null(std::string& out, const std::optional<Text>& s) {
  if (s) append_json_string(out, *s);
  else out += "null";
}

void append_number(std::string& out, uint64_t n) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  (void)ec;
  out.append(digits, end);
}

// The record's compact JSON, the bytes to_compact_json gives for its book_info_json. Its
// texts must be UTF-8: the scan's are (names are listed only when they are, and cached
// metadata is held as JSON already).
void append_record(std::string& out, const RecordRef& book) {
  out += "{\"file\":";
  append_json_string(out, book.file);
  out += ",\"pages\":";
  append_number(out, book.pages);
  out += ",\"added\":";
  append_number(out, book.added);
  out += ",\"size\":";
  append_number(out, book.size);
  out += ",\"lang\":";
  put_text_or_null(out, *book.lang);
  out += ",\"translated\":";
  put_text_or_null(out, book.translated);
  out += book.out ? ",\"out\":true" : ",\"out\":false";
  out += ",\"source\":";
  put_text_or_null(out, book.source);
  out += ",\"tags\":[";
  for (std::size_t i = 0; i < book.tags->size(); ++i) {
    if (i) out += ',';
    append_number(out, (*book.tags)[i]);
  }
  out += "],";
  out += book.meta;
  out += '}';
}

// The scan proper. `sink(record)` is called for every book in the order of the answer; the
// record's borrowed texts last until it returns.
template <class Sink>
void scan_library(const std::string& workspace, const LibraryProgressFn& progress, std::size_t* count, Sink&& sink) {
  std::string ws = expand_home(workspace);
  fs::path library = fs::path(ws) / "library";
  fs::path translated = fs::path(ws) / "translated";
  if (!has_metadata(library)) return;

  // The first scan of a process reads the summary index on a thread of its own while the
  // folders are listed and the books' own reads begin: for a large library it is the longest
  // single part of the scan.
  fs::path index_file = system_dir(ws) / kSummaryIndexName;
  IndexLoad loader;
  if (!SUMMARIES.get()) loader.start(index_file);

  // The listings outlive the threads that read them.
  std::vector<CbzFile> library_books, translated_books;
  std::unordered_set<std::string_view> translated_names;
  std::vector<CbzFile*> all;
  // When the cache already knows a large library, the threads that read the books ahead of
  // the scan come up while the folders are listed.
  const unsigned early_threads = expect_many_books(index_file) ? BookPrefetch::threads_for(BookPrefetch::kManyBooks) : 0;
  // Held until the threads below are done with the books.
  FolderFd library_fd(library), translated_fd(translated);
  BookPrefetch reads(early_threads);

  // Names first; each book's metadata is read with the rest of its reading, ahead of the scan.
  library_books = cbz_names(library);
  translated_books = cbz_names(translated);
  for (auto& f : library_books) f.folder_fd = library_fd.get();
  for (auto& f : translated_books) f.folder_fd = translated_fd.get();
  for (const auto& f : translated_books) translated_names.insert(f.name);
  // A translation exists when the listing has it and it can be described (a link followed).
  auto translation_exists = [&translated_names, &translated, &translated_fd](const std::string& name) {
    if (translated_names.count(name) == 0) return false;
    struct stat st;
    if (translated_fd.get() >= 0) return ::fstatat(translated_fd.get(), name.c_str(), &st, 0) == 0;
    return has_metadata(translated / name);
  };
  // translation file name -> the library book it was made from. Only the names of listed
  // translations are ever looked up, so only those are kept, borrowed from the listing.
  std::unordered_map<std::string_view, const std::string*> source_of;
  const uint64_t total = library_books.size() + translated_books.size();
  *count = total;

  all.reserve(total);
  for (auto& f : library_books) all.push_back(&f);
  for (auto& f : translated_books) all.push_back(&f);
  // The threads start on the books' metadata and tags while the cache is being loaded.
  reads.start(all, library_books.size(), translation_exists, true, early_threads ? 0 : BookPrefetch::threads_for(all.size()));
  loader.finish(index_file);
  reads.summaries_ready();
  std::string translation;
  uint64_t i = 0;
  for (const auto& file : library_books) {
    if (i % kProgressEvery == 0) report(progress, i, total);
    auto [summary, tags, has_translation] = reads.take_shared(i);
    ++i;
    std::optional<std::string> lang = book_language(file.name, summary->iso());
    translated_name_into(file.name, translation);
    if (auto listed = translated_names.find(translation); listed != translated_names.end())
      source_of.insert_or_assign(*listed, &file.name);
    RecordRef book;
    book.file = file.name;
    book.pages = summary->pages();
    book.added = file.mtime;
    book.size = file.size;
    book.lang = &lang;
    if (has_translation) book.translated = translation;
    book.tags = &tags;
    book.meta = summary->meta_members();
    sink(book);
  }
  const std::optional<std::string> english = std::string("EN");
  std::string key;
  uint64_t j = 0;
  for (const auto& file : translated_books) {
    if (j % kProgressEvery == 0) report(progress, library_books.size() + j, total);
    auto [summary, tags, unused] = reads.take_shared(library_books.size() + j);
    (void)unused;
    ++j;
    key.assign("translated/").append(file.name);
    RecordRef book;
    book.file = key;
    book.pages = summary->pages();
    book.added = file.mtime;
    book.size = file.size;
    book.lang = &english;
    book.out = true;
    if (auto it = source_of.find(file.name); it != source_of.end()) book.source = *it->second;
    book.tags = &tags;
    book.meta = summary->meta_members();
    sink(book);
  }

  // The books just listed exist; only the cache's other paths need asking at the save, and
  // the set of them is made only when there is something to save.
  std::unordered_set<std::string_view> listed;
  bool listed_made = false;
  save_summaries(index_file, [&](std::string_view path) {
    if (!listed_made) {
      listed.reserve(all.size());
      for (const CbzFile* f : all)
        if (f->plain) listed.insert(f->path);
      listed_made = true;
    }
    return listed.count(path) > 0;
  });
}

}  // namespace

// A library's answer is its largest: for 10,000 books a tree of 150,000 values built, printed
// and freed, where the text alone is one buffer written in one pass.
std::string library_json(const std::vector<BookInfo>& books) {
  std::string out;
  out.reserve(books.size() * 200 + 2);
  out += '[';
  std::string members;
  for (const BookInfo& book : books) {
    if (out.size() > 1) out += ',';
    // Anything not UTF-8 takes the tree's way, which replaces it.
    if (texts_are_utf8(book)) append_record(out, record_of(book, members));
    else out += to_compact_json(book_info_json(book));
  }
  out += ']';
  return out;
}

std::vector<BookInfo> read_library(const std::string& workspace, const LibraryProgressFn& progress) {
  std::vector<BookInfo> books;
  std::size_t count = 0;
  bool reserved = false;
  scan_library(workspace, progress, &count, [&](const RecordRef& book) {
    if (!reserved) books.reserve(count), reserved = true;
    books.push_back(book_of(book));
  });
  return books;
}

Json read_library_json(const std::string& workspace, const LibraryProgressFn& progress) {
  return read_library_json(workspace, progress, nullptr, LibraryPieces{0});
}

Json read_library_json(const std::string& workspace, const LibraryProgressFn& progress,
                       const std::function<void(std::string)>& piece, const LibraryPieces& pieces) {
  using Clock = std::chrono::steady_clock;
  const std::size_t piece_bytes = pieces.bytes;
  const bool timed = piece && pieces.wait != std::chrono::microseconds::max();
  Clock::time_point since{};  // when the first record of the piece under way was written
  // Each record is written into a small buffer used again for the next, then added to the
  // answer's own bytes: no text of the size of the library is ever copied.
  // Where each record begins is noted on the way, so that the window cuts the answer into
  // pieces without reading it again.
  std::vector<std::uint8_t> out;
  std::vector<std::uint32_t> starts;
  std::string record;
  std::size_t count = 0;
  out.push_back('[');
  scan_library(workspace, progress, &count, [&](const RecordRef& book) {
    // About 260 bytes a record in a typical library: the answer is sized once, most times;
    // handed out in pieces, it never holds more than a piece and its last record.
    if (out.size() == 1 && out.capacity() < 2) {
      if (piece) out.reserve(piece_bytes + 4096);
      else out.reserve(count * 320 + 2), starts.reserve(count);
    }
    record.clear();
    if (out.size() > 1) record += ',';
    append_record(record, book);
    const bool first_of_piece = out.size() == 1;
    starts.push_back(static_cast<std::uint32_t>(out.size() + (out.size() > 1 ? 1 : 0)));
    out.insert(out.end(), record.begin(), record.end());
    if (timed && first_of_piece) since = Clock::now();
    if (piece && (out.size() >= piece_bytes ||
                  (timed && out.size() >= pieces.least_bytes && Clock::now() - since >= pieces.wait))) {
      out.push_back(']');
      piece(std::string(out.begin(), out.end()));
      out.assign(1, '[');
      starts.clear();
    }
  });
  out.push_back(']');
  // Offsets past 4 GiB don't fit: such a text is cut by reading it (prewritten_array).
  return prewritten_array(std::move(out), starts);
}

}  // namespace kobarin
