// How fast the page server answers: a large stored page against `cat` reading the same
// bytes, and the fixed cost of one request for a 200-page book.
//   kobarin-pages-bench [folder] [kobarin-invoke path]

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/fs.h"
#include "library/page_server.h"
#include "library/thumbs.h"
#include "zip/zip.h"

extern char** environ;

namespace kobarin {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Escapes each byte outside letters, digits, '.', '-' and '_', slashes included, so the whole path
// becomes one URL segment: "/tmp/a b" turns into "%2Ftmp%2Fa%20b". The query is appended as given,
// so callers must pass it in URL form already.
std::string url_for(const std::string& path, const std::string& query) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "cbz://localhost/";
  // Bytes are taken as unsigned because isalnum is undefined for negative values, and because 0xE3
  // has to index hex at 14 and 3.
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out + "?" + query;
}

// Ends the process on failure, so no timing is ever taken on a book or file that was not fully
// written.
void must(const Status& s, const char* what) {
  if (!s) {
    std::fprintf(stderr, "%s: %s\n", what, s.error().c_str());
    std::exit(1);
  }
}

void write_book(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& pages,
                zip::Writer::Method method) {
  auto w = zip::Writer::create(path);
  if (!w) {
    std::fprintf(stderr, "%s\n", w.error().c_str());
    std::exit(1);
  }
  zip::Writer::Options o;
  o.method = method;
  for (const auto& [name, data] : pages) must(w->add(name, data, o), "add");
  must(w->finish(), "finish");
}

// The same seed gives the same bytes, which keeps runs comparable. Random data hardly compresses,
// so Deflate entries made from it stay about as large as stored ones.
std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  // Four bytes are filled per step and the bound keeps memcpy inside the string. With n = 10 the
  // steps start at 0 and 4, and the last two bytes stay zero.
  for (size_t i = 0; i + 4 <= n; i += 4) {
    uint32_t v = rng();
    std::memcpy(&s[i], &v, 4);
  }
  return s;
}

// Runs a program with stdout to /dev/null; returns its wall time.
double run_quiet(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  // The pointers borrow the strings in args, which outlive the spawn. posix_spawn wants char*
  // rather than const char*, hence the cast.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The clock starts before the spawn and stops after the wait, so starting and ending the process
  // count as part of the result.
  auto start = Clock::now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "can't start %s\n", argv[0]);
    std::exit(1);
  }
  int status;
  // Waits again when waitpid is interrupted by a signal; otherwise the time would be taken while
  // the child still runs.
  while (waitpid(pid, &status, 0) < 0) {
  }
  double t = seconds_since(start);
  posix_spawn_file_actions_destroy(&fa);
  return t;
}

// Takes the minimum because other work on the machine can only add time to a run. The start value
// is larger than any real timing, so the first run replaces it.
double best_of(int runs, const std::function<double()>& once) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) best = std::min(best, once());
  return best;
}

int run(int argc, char** argv) {
  fs::path root = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "kobarin-pages-bench";
  std::string invoke = argc > 2 ? argv[2] : "";
  // Whatever lies in the folder given as first argument is deleted here and again at the end, so
  // it must be a folder kept for this benchmark.
  fs::remove_all(root);
  fs::create_directories(root / "library");
  must(write_file_atomic(root / ".kobarin-config.json", "{}\n"), "settings");

  // A large stored page, and the same bytes as a plain file for cat.
  const int runs = 15;
  for (size_t big : {size_t(4) << 20, size_t(64) << 20}) {
    std::string page = random_bytes(big, 1);
    fs::path big_book = root / "library" / "big.cbz";
    write_book(big_book, {{"001.jpg", page}}, zip::Writer::Method::Stored);
    fs::path plain = root / "page.bin";
    must(write_file_atomic(plain, page), "page.bin");
    // clear() keeps the capacity, so shrink_to_fit() is needed to ask for up to 64 MiB back before
    // the timings start.
    page.clear();
    page.shrink_to_fit();

    std::string big_url = url_for(big_book.string(), "p=0");
    // One untimed request proves that the page comes back whole; an error answer would otherwise
    // be timed as a very fast page.
    HttpResponse check = serve_cbz_url(big_url);
    if (check.status != 200 || check.body.size() != big) {
      std::fprintf(stderr, "big page: status %d\n", check.status);
      return 1;
    }
    check = HttpResponse{};
    // The elapsed time is computed before r is destroyed, so freeing the page body is not counted.
    double serve = best_of(runs, [&] {
      auto start = Clock::now();
      HttpResponse r = serve_cbz_url(big_url);
      return seconds_since(start);
    });
    double cat_read = best_of(runs, [&] {
      // What cat does: read the file through a 128 KiB buffer.
      auto start = Clock::now();
      int fd = ::open(plain.c_str(), O_RDONLY | O_CLOEXEC);
      // Static, so the 128 KiB stay off the stack and the same memory is reused by each run.
      static char buffer[128 << 10];
      while (::read(fd, buffer, sizeof buffer) > 0) {
      }
      ::close(fd);
      return seconds_since(start);
    });
    double cat_process = best_of(runs, [&] { return run_quiet({"/bin/cat", plain.string()}); });
    // Decimal gigabytes: 64 MiB in 10 ms is 67108864 / 0.01 / 1e9 = 6.71 GB/s.
    auto gbs = [&](double t) { return static_cast<double>(big) / t / 1e9; };
    std::printf("stored page, %zu MiB, best of %d:\n", big >> 20, runs);
    std::printf("  serve_cbz_url          %7.2f ms  %6.2f GB/s\n", serve * 1e3, gbs(serve));
    // The percentage is the speed of the server relative to the read loop: 8 ms for the loop and
    // 10 ms for the server print 80%, and above 100% the server is faster.
    std::printf("  read loop (as cat)     %7.2f ms  %6.2f GB/s  -> server at %.0f%%\n", cat_read * 1e3,
                gbs(cat_read), 100.0 * cat_read / serve);
    std::printf("  /bin/cat > /dev/null   %7.2f ms  %6.2f GB/s  -> server at %.0f%%\n", cat_process * 1e3,
                gbs(cat_process), 100.0 * cat_process / serve);
    if (!invoke.empty()) {
      double tool = best_of(runs, [&] { return run_quiet({invoke, "--url", big_url}); });
      std::printf("  kobarin-invoke --url   %7.2f ms  %6.2f GB/s  (a process, like cat)\n", tool * 1e3, gbs(tool));
    }
  }

  // The fixed cost of a request: 200 small pages, one of them asked for.
  for (auto method : {zip::Writer::Method::Stored, zip::Writer::Method::Deflate}) {
    std::vector<std::pair<std::string, std::string>> pages;
    for (int i = 0; i < 200; ++i) {
      char name[32];
      // Names count down while entries are added, from 199.jpg to 000.jpg, so the order in the
      // archive is the reverse of the page order by name.
      std::snprintf(name, sizeof name, "chapter 1/%03d.jpg", 199 - i);
      pages.emplace_back(name, random_bytes(2048, static_cast<uint32_t>(i)));
    }
    // An entry that is not a page, so the archive holds 201 entries for 200 pages.
    pages.emplace_back("ComicInfo.xml", "<ComicInfo><Title>x</Title></ComicInfo>");
    fs::path book = root / "library" / (method == zip::Writer::Method::Stored ? "b200s.cbz" : "b200d.cbz");
    write_book(book, pages, method);
    std::string url = url_for(book.string(), "p=137");
    const int n = 20000;
    auto start = Clock::now();
    size_t bytes = 0;
    // Summing the body sizes also checks the run: the report shows 2048 bytes per request when
    // each one returned its page, and less when some came back empty.
    for (int i = 0; i < n; ++i) bytes += serve_cbz_url(url).body.size();
    double per = seconds_since(start) / n;
    std::printf("200-page book (%s, 2 KiB pages): %.1f us per request (%zu bytes served)\n",
                method == zip::Writer::Method::Stored ? "stored" : "deflate", per * 1e6, bytes / n);
  }

  // The cached thumbnail path: one stat, one hash, one small read.
  {
    // Reuses the stored book written by the loop above, so both file names must stay the same.
    fs::path book = root / "library" / "b200s.cbz";
    auto dir = thumbs_dir_for(book.string());
    fs::create_directories(*dir);
    struct stat st;
    ::stat(book.c_str(), &st);
    // The key is made from the book's path, size and modification time. It must be computed after
    // the book's last write, or the server would look for a different file name than the one
    // planted here.
    std::string key = thumb_key(book.string(), static_cast<uint64_t>(st.st_size),
                                FileTime{st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec)});
    must(write_file_atomic(*dir / (key + ".jpg"), random_bytes(30000, 9)), "thumb");
    std::string url = url_for(book.string(), "thumb");
    const int n = 20000;
    auto start = Clock::now();
    // The header check shows that the answer came from the thumbnail path with its one-day cache
    // lifetime. at() throws when there are fewer than two headers, so an error answer can't pass
    // as a fast one.
    for (int i = 0; i < n; ++i)
      if (serve_cbz_url(url).headers.at(1).second != "max-age=86400") return 1;
    std::printf("stored thumbnail request: %.1f us\n", seconds_since(start) / n * 1e6);
  }
  fs::remove_all(root);
  return 0;
}

}  // namespace
}  // namespace kobarin

int main(int argc, char** argv) { return kobarin::run(argc, argv); }
