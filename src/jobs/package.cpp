// Downloaded folders packed into books. Pages are compressed on several threads and written
// in page order, so an archive's bytes don't depend on how many threads made it. A book is
// written under a temporary name and moved to its own name only when it is whole, without
// replacing anything that took that name meanwhile. One run at a time packs a library: two
// would write the same books and the later one would find its names taken.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/executor.h"
#include "core/text.h"
#include "core/workspace.h"
#include "jobs/jobs.h"
#include "library/lang.h"
#include "zip/zip.h"

namespace kobarin {

namespace {

constexpr uint64_t kLargeFile = 0xffffffffu;
// The bytes that pages ahead of the writer may hold at most (one page is always let in,
// whatever its size): a folder of huge scans costs this much memory, not threads x 2 of its
// pages. A page being compressed holds its bytes read and its compressed bytes at once.
constexpr uint64_t kBytesInFlight = 150ull << 20;
constexpr std::string_view kTempPrefix = ".kobarin-packing-";
constexpr std::string_view kTempSuffix = ".tmp";

bool is_download_folder_name(std::string_view name) { return !name.starts_with(".") && name != "venv-downloader"; }

enum class Exists { Yes, No, Unknown };

// Anything of that name, a dangling link too: an existing name is never written over.
Exists name_taken(const fs::path& path, int& err) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return Exists::Yes;
  err = errno;
  return (err == ENOENT || err == ENOTDIR) ? Exists::No : Exists::Unknown;
}

fs::path target_of(const fs::path& library, const std::string& folder) { return library / (folder + ".cbz"); }

bool is_page_file(const fs::directory_entry& entry) {
  std::string ext = to_lower_full(entry.path().extension().string());
  if (ext != ".png" && ext != ".jpg" && ext != ".jpeg" && ext != ".webp" && ext != ".gif") return false;
  // A link is never a page, whatever it points to: a download folder is outside input, and a
  // link in it to a file elsewhere (a key, a document) would put that file into the book.
  std::error_code ec;
  return entry.is_regular_file(ec) && !entry.is_symlink(ec) && !ec;
}

struct Page {
  std::string file;  // the name on disk
  fs::path path;
  uint64_t size = 0;  // as listed; only for the read-ahead budget
};

Result<std::vector<Page>> list_pages(const fs::path& folder) {
  std::vector<Page> pages;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return fail(os_error_text(ec));
  for (; it != end; it.increment(ec)) {
    if (!is_page_file(*it)) continue;
    std::error_code size_ec;
    uint64_t size = it->file_size(size_ec);
    pages.push_back({it->path().filename().string(), it->path(), size_ec ? 0 : size});
  }
  if (ec) return fail(os_error_text(ec));
  std::sort(pages.begin(), pages.end(), [](const Page& a, const Page& b) { return a.file < b.file; });
  return pages;
}

Result<std::string> read_page(const fs::path& path) {
  // Non-blocking, so a page swapped for a pipe after the listing can't hang the run.
  // Nor a page swapped for a link after the listing.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return fail(os_error_text(errno));
  auto close_with = [&](int err) {
    ::close(fd);
    return fail(os_error_text(err));
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return close_with(errno);
  if (!S_ISREG(st.st_mode)) return close_with(EINVAL);
  if (static_cast<uint64_t>(st.st_size) >= kLargeFile) {
    ::close(fd);
    return fail("Large file option has not been set");
  }
  std::string data(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == data.size()) data.resize(data.size() * 2);
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return close_with(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  data.resize(got);
  if (got >= kLargeFile) return fail("Large file option has not been set");
  return data;
}

struct Compressed {
  bool ready = false;
  uint64_t charged = 0;  // what it counts against the read-ahead budget
  std::optional<std::string> error;
  std::string bytes;
  uint32_t crc = 0;
  uint64_t size = 0;
};

class DeflateCompressor {
 public:
  DeflateCompressor() : c_(libdeflate_alloc_compressor(6)) {}
  ~DeflateCompressor() {
    if (c_) libdeflate_free_compressor(c_);
  }
  DeflateCompressor(const DeflateCompressor&) = delete;
  DeflateCompressor& operator=(const DeflateCompressor&) = delete;

  void compress(const fs::path& path, Compressed& out) {
    if (!c_) {
      out.error = "The ZIP writer could not start Deflate.";
      return;
    }
    auto data = read_page(path);
    if (!data) {
      out.error = data.error();
      return;
    }
    out.size = data->size();
    out.crc = libdeflate_crc32(0, data->data(), data->size());
    out.bytes.resize(libdeflate_deflate_compress_bound(c_, data->size()));
    std::size_t n = libdeflate_deflate_compress(c_, data->data(), data->size(), out.bytes.data(), out.bytes.size());
    if (n == 0) {
      out.error = "The ZIP writer could not compress an entry.";
      return;
    }
    out.bytes.resize(n);
  }

 private:
  libdeflate_compressor* c_;
};

// Compresses the pages of one archive ahead of the writer, a bounded number at a time, on the
// shared executor's blocking pool. A page no helper has taken yet when the writer wants it is
// compressed by the writer itself, so a book is made even when the pool has no thread to spare.
class PageCompressor {
 public:
  explicit PageCompressor(const std::vector<Page>& pages) : shared_(std::make_shared<Shared>(pages)) {
    unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    unsigned helpers = static_cast<unsigned>(std::min<std::size_t>({hw, 8, pages.size()}));
    shared_->window = 2 * static_cast<std::size_t>(helpers);
    for (unsigned i = 0; i < helpers; ++i) {
      try {
        shared_executor().spawn_blocking([shared = shared_] { shared->work(); });
      } catch (...) {
        break;  // fewer helpers: the writer does their share
      }
    }
  }
  // Waits for the helpers at work; one that starts later finds the compressor closed and
  // never touches the pages, which belong to the caller.
  ~PageCompressor() {
    std::unique_lock lock(shared_->mutex);
    shared_->closed = true;
    shared_->changed.notify_all();
    shared_->changed.wait(lock, [&] { return shared_->working == 0; });
  }
  PageCompressor(const PageCompressor&) = delete;
  PageCompressor& operator=(const PageCompressor&) = delete;

  // The page's compressed bytes, in order; the slot before it is freed.
  Compressed& take(std::size_t i) {
    Shared& s = *shared_;
    std::unique_lock lock(s.mutex);
    if (i > 0) s.release(i - 1);
    s.consumed = i;
    s.changed.notify_all();
    if (s.next <= i) {
      s.next = i + 1;
      lock.unlock();
      Compressed done;
      if (!own_) own_.emplace();
      Shared::compress(*own_, s.pages[i].path, done);
      lock.lock();
      s.slots[i] = std::move(done);
      return s.slots[i];
    }
    s.changed.wait(lock, [&] { return s.slots[i].ready; });
    return s.slots[i];
  }

 private:
  struct Shared {
    explicit Shared(const std::vector<Page>& p) : pages(p), slots(p.size()) {}

    static void compress(DeflateCompressor& compressor, const fs::path& path, Compressed& out) {
      try {
        compressor.compress(path, out);
      } catch (...) {
        out.error = "The ZIP writer could not compress an entry.";
      }
      out.ready = true;
    }

    void work() {
      {
        std::lock_guard lock(mutex);
        if (closed) return;
        ++working;
      }
      {
        DeflateCompressor compressor;
        for (;;) {
          std::size_t i;
          {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return closed || next >= pages.size() || admits(next); });
            if (closed || next >= pages.size()) break;
            i = next++;
            in_flight += charge_while_compressing(i);
          }
          Compressed done;
          compress(compressor, pages[i].path, done);
          {
            std::lock_guard lock(mutex);
            // The page's own bytes are gone; its compressed bytes wait for the writer.
            done.charged = std::min<uint64_t>(done.bytes.capacity(), charge_while_compressing(i));
            in_flight -= std::min(in_flight, charge_while_compressing(i) - done.charged);
            slots[i] = std::move(done);
          }
          changed.notify_all();
        }
      }
      std::lock_guard lock(mutex);
      --working;
      changed.notify_all();
    }

    uint64_t charge_while_compressing(std::size_t i) const { return 2 * pages[i].size; }

    bool admits(std::size_t i) const {
      if (i >= consumed + window) return false;
      return in_flight == 0 || in_flight + charge_while_compressing(i) <= kBytesInFlight;
    }

    // Gives the buffer back: an emptied string keeps its capacity, which would hold every page
    // of the book until the archive is done.
    void release(std::size_t i) {
      std::string().swap(slots[i].bytes);
      slots[i].error.reset();
      in_flight -= std::min(in_flight, slots[i].charged);
      slots[i].charged = 0;
    }

    const std::vector<Page>& pages;  // only while the compressor is open
    std::vector<Compressed> slots;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0, consumed = 0, window = 2;
    uint64_t in_flight = 0;
    unsigned working = 0;
    bool closed = false;
  };

  std::shared_ptr<Shared> shared_;
  std::optional<DeflateCompressor> own_;  // the writer's, made when it first compresses a page
};

Status flush_to_disk(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(os_error_text(errno));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return fail(os_error_text(err));
  return {};
}

fs::path temporary_name(const fs::path& library) {
  static std::atomic<unsigned> counter{0};
  return library / (std::string(kTempPrefix) + std::to_string(::getpid()) + "-" + std::to_string(counter++) +
                    std::string(kTempSuffix));
}

bool is_temporary_name(std::string_view name) {
  if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return false;
  name.remove_prefix(kTempPrefix.size());
  name.remove_suffix(kTempSuffix.size());
  auto dash = name.find('-');
  auto digits = [](std::string_view t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return dash != std::string_view::npos && digits(name.substr(0, dash)) && digits(name.substr(dash + 1));
}

// The library folder itself, locked: the lock goes with the descriptor, so a run that is
// killed never leaves the library locked, and another process packing it is seen too.
class PackingLock {
 public:
  static Result<PackingLock> take(const fs::path& library) {
    int fd = ::open(library.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) return fail("Packaging is already running.");
      return fail(os_error_text(err));
    }
    return PackingLock(fd);
  }
  PackingLock(PackingLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  PackingLock& operator=(PackingLock&&) = delete;
  ~PackingLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  explicit PackingLock(int fd) : fd_(fd) {}
  int fd_;
};

// With the lock held no other run is writing, so every packing file there is a killed run's
// leftover. Errors are ignored: a file that stays is only space.
void remove_leftover_books(const PackingLock& lock) {
  int dup = ::fcntl(lock.fd(), F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return;
  DIR* d = ::fdopendir(dup);
  if (!d) {
    ::close(dup);
    return;
  }
  while (dirent* e = ::readdir(d)) {
    if (!is_temporary_name(e->d_name)) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

Status write_book(const fs::path& library, const std::vector<Page>& pages, const fs::path& target) {
  fs::path tmp = temporary_name(library);
  auto writer = zip::Writer::create(tmp, zip::Writer::Create::New);
  if (!writer) return writer.take_error();
  // No partial book stays behind: the name goes, and the file with the writer.
  auto abandon = [&](Error e) {
    ::unlink(tmp.c_str());
    return e;
  };

  auto now_seconds = static_cast<int64_t>(std::time(nullptr));
  zip::DosTime now = zip::dos_time(now_seconds);
  zip::Writer::Options options;
  options.mod_time = now.time;
  options.mod_date = now.date;
  options.unix_time = now_seconds;
  options.unix_mode = 0644;

  PageCompressor compressor(pages);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    Compressed& c = compressor.take(i);
    if (c.error) return abandon(fail(*c.error));
    zip::Writer::RawEntry raw;
    raw.method = 8;
    raw.crc32 = c.crc;
    raw.uncompressed_size = c.size;
    raw.compressed = c.bytes;
    // The name's own bytes: a name that isn't UTF-8 is stored unflagged, as other tools store
    // theirs, and two such names never become one.
    if (auto s = writer->add_raw(pages[i].file, raw, options); !s) return abandon(s.take_error());
  }
  if (auto s = writer->finish(); !s) return abandon(s.take_error());
  // On disk before it takes its name: after a crash, a name with no pages behind it would be
  // a broken book that every later run skips because the name exists.
  if (auto s = flush_to_disk(tmp); !s) return abandon(s.take_error());
  if (auto s = rename_no_replace(tmp, target); !s) {
    ::unlink(tmp.c_str());
    return s;
  }
  return {};
}

// A running download's folders as they were when packaging looked: what it writes into.
class Arriving {
 public:
  Arriving(ProcessState& state, const fs::path& downloads) {
    std::optional<DownloadTarget> target;
    {
      std::lock_guard lock(state.mutex);
      if (state.download_pid) target = state.download_target;
    }
    struct stat st {};
    if (target && ::stat(downloads.c_str(), &st) == 0 && st.st_dev == target->device && st.st_ino == target->inode)
      since_ns_ = target->since_ns;
  }

  // A folder changed since the download began is one it writes (it adds a file to its own
  // folder with each page). A coarse file-system clock may stamp a moment before the one
  // taken at the start: the margin covers it, and at worst leaves an older folder for later.
  bool writes(const fs::path& folder) const {
    if (!since_ns_) return false;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return true;
    constexpr int64_t kMargin = 2'000'000'000;
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec >= *since_ns_ - kMargin;
  }

 private:
  std::optional<int64_t> since_ns_;
};

std::string still_downloading(const std::vector<std::string>& names) {
  if (names.size() == 1) return utf8_lossy(names[0]) + " is still downloading. Package it when the download has finished.";
  return std::to_string(names.size()) + " folders are still downloading. Package them when the download has finished.";
}

}  // namespace

Result<std::vector<std::string>> list_download_folders(const std::string& workspace) {
  ProcessState none;
  return list_download_folders(workspace, none);
}

Result<std::vector<std::string>> package_downloads(const std::string& workspace) {
  ProcessState none;
  return package_downloads(workspace, none);
}

Result<std::vector<std::string>> list_download_folders(const std::string& workspace, ProcessState& state) {
  fs::path ws = expand_home(workspace);
  fs::path downloads = ws / "downloads", library = ws / "library";
  struct stat st;
  if (::stat(downloads.c_str(), &st) != 0) return std::vector<std::string>{};
  const Arriving arriving(state, downloads);
  std::error_code ec;
  fs::directory_iterator it(downloads, ec), end;
  if (ec) return fail(os_error_text(ec));
  std::vector<std::string> names;
  for (; it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code dir_ec;
    if (!is_valid_utf8(name) || !is_download_folder_name(name) || !fs::is_directory(it->path(), dir_ec)) continue;
    int err = 0;
    if (name_taken(target_of(library, name), err) == Exists::No && !arriving.writes(it->path()))
      names.push_back(std::move(name));
  }
  // An entry that can't be read ends the listing; what was found stands.
  std::sort(names.begin(), names.end());
  return names;
}

Result<std::vector<std::string>> package_downloads(const std::string& workspace, ProcessState& state) {
  fs::path ws = expand_home(workspace);
  fs::path downloads = ws / "downloads", library = ws / "library";
  std::error_code ec;
  fs::create_directories(library, ec);
  if (ec) return fail(os_error_text(ec));
  auto lock = PackingLock::take(library);
  if (!lock) return lock.take_error();
  remove_leftover_books(*lock);
  fs::directory_iterator it(downloads, ec), end;
  if (ec) return fail(os_error_text(ec));
  const Arriving arriving(state, downloads);

  std::vector<std::string> made, arriving_names;
  for (; it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code dir_ec;
    bool is_dir = fs::is_directory(it->path(), dir_ec);
    if (!is_dir || !is_download_folder_name(name)) continue;
    fs::path target = target_of(library, name);
    int err = 0;
    Exists taken = name_taken(target, err);
    if (taken == Exists::Yes) continue;
    if (taken == Exists::Unknown) return fail(os_error_text(err));
    // Its pages are still coming: packed now, the book would stay short for good.
    if (arriving.writes(it->path())) {
      arriving_names.push_back(name);
      continue;
    }
    auto pages = list_pages(it->path());
    if (!pages) return pages.take_error();
    if (pages->empty()) continue;
    if (auto s = write_book(library, *pages, target); !s) return s.take_error();
    made.push_back(name + ".cbz");
  }
  if (ec) return fail(os_error_text(ec));
  if (made.empty() && !arriving_names.empty()) return fail(still_downloading(arriving_names));
  return made;
}

}  // namespace kobarin
