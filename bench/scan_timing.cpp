// The library scan, timed.
//   kobarin-scan-bench generate WORKSPACE BOOKS [TRANSLATED]  writes a library of generated books
//   kobarin-scan-bench scan WORKSPACE [REPEAT]                 times read_library (REPEAT times in
//                                                            one process) and prints one line each
//   kobarin-scan-bench archives WORKSPACE                      times the archive reads alone
// A run prints "scan <n> books <ms> ms computed <k>" per scan, where k is the number of
// archives opened (0 for a scan served by the summary cache).

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "core/workspace.h"
#include "library/scan.h"
#include "library/summaries.h"
#include "zip/zip.h"

namespace kobarin {
namespace {

constexpr int kPagesPerBook = 40;

int generate(const fs::path& ws, int books, int translated) {
  if (auto c = init_workspace(ws.string(), std::nullopt); !c) {
    std::fprintf(stderr, "init_workspace: %s\n", c.error().c_str());
    return 1;
  }
  std::mt19937_64 rng(42);
  std::string bytes;
  for (int b = 0; b < books; ++b) {
    bool out = b >= books - translated;
    std::string name = "Book " + std::to_string(b) + (b % 3 == 0 ? " [JP]" : "") + (out ? " [EN (AI)]" : "") + ".cbz";
    fs::path path = ws / (out ? "translated" : "library") / name;
    auto w = zip::Writer::create(path);
    if (!w) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), w.error().c_str());
      return 1;
    }
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ComicInfo>\n  <Title>Book " + std::to_string(b) +
                      "</Title>\n  <Series>Series " + std::to_string(b % 50) + "</Series>\n  <Writer>Writer " +
                      std::to_string(b % 70) + ", Other</Writer>\n  <Groups>Group " + std::to_string(b % 30) +
                      "</Groups>\n  <Characters>A, B, C</Characters>\n  <GalleryId>" + std::to_string(100000 + b) +
                      "</GalleryId>\n  <LanguageISO>ja</LanguageISO>\n</ComicInfo>\n";
    zip::Writer::Options deflate;
    zip::Writer::Options stored;
    stored.method = zip::Writer::Method::Stored;
    if (!w->add("ComicInfo.xml", xml, deflate)) return 1;
    for (int p = 0; p < kPagesPerBook; ++p) {
      bytes.resize(256 + rng() % 768);
      for (auto& c : bytes) c = static_cast<char>(rng());
      char page[16];
      std::snprintf(page, sizeof page, "%03d.jpg", p);
      if (!w->add(page, bytes, p % 2 ? deflate : stored)) return 1;
    }
    if (auto s = w->finish(); !s) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), s.error().c_str());
      return 1;
    }
  }
  return 0;
}

// Only the archive reads of a cold scan: cbz_summary of every book, no cache, no listing cost.
int archives(const std::string& ws) {
  std::vector<CbzFile> files = cbz_files(fs::path(ws) / "library");
  for (auto& f : cbz_files(fs::path(ws) / "translated")) files.push_back(std::move(f));
  auto listed = std::chrono::steady_clock::now();
  auto again = cbz_files(fs::path(ws) / "library");
  auto again2 = cbz_files(fs::path(ws) / "translated");
  double list_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - listed).count();
  std::printf("listing %zu books %.2f ms\n", again.size() + again2.size(), list_ms);
  auto start = std::chrono::steady_clock::now();
  std::size_t pages = 0;
  for (const auto& f : files) pages += cbz_summary(f.path).pages;
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("archives %zu books %.2f ms pages %zu\n", files.size(), ms, pages);
  return 0;
}

int scan(const std::string& ws, int repeat) {
  for (int r = 0; r < repeat; ++r) {
    uint64_t before = summaries_computed();
    auto start = std::chrono::steady_clock::now();
    auto books = read_library(ws, {});
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("scan %zu books %.2f ms computed %llu\n", books.size(), ms,
                static_cast<unsigned long long>(summaries_computed() - before));
  }
  return 0;
}

// The processor time of the whole process (every thread), which a busy machine inflates far
// less than the wall clock.
struct CpuClock {
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<CpuClock>;
  static time_point now() {
    timespec ts;
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return time_point(duration(int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec));
  }
};

// Where a warm scan's process spends its processor time: the index file read and parsed, the
// scan with the cache loaded, and the answer built, printed and freed as kobarin-invoke does.
int phases(const std::string& ws) {
  using Ms = std::chrono::duration<double, std::milli>;
  auto now = [] { return CpuClock::now(); };
  fs::path index = system_dir(ws) / kSummaryIndexName;
  auto t0 = now();
  auto text = read_file(index);
  auto t1 = now();
  std::size_t rows = 0;
  if (text) {
    auto map = parse_summary_index(*text);
    rows = map ? map->size() : 0;
  }
  auto t2 = now();
  auto first = read_library(ws, {});
  auto t3 = now();
  auto books = read_library(ws, {});
  auto t4 = now();
  std::string answer;
  {
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(books.size());
    for (auto& book : books) out.push_back(book_info_json(std::move(book)));
    auto t5 = now();
    Json envelope = Json::object();
    envelope["ok"] = std::move(out);
    answer = to_compact_json(envelope);
    auto t6 = now();
    std::printf("answer built %.2f ms, printed %.2f ms (%zu bytes)\n", Ms(t5 - t4).count(), Ms(t6 - t5).count(),
                answer.size());
    t4 = now();
  }
  auto t7 = now();
  std::printf("index read %.2f ms, parsed %.2f ms (%zu rows)\n", Ms(t1 - t0).count(), Ms(t2 - t1).count(), rows);
  std::printf("first scan (loads the index) %.2f ms, second scan %.2f ms, %zu books\n", Ms(t3 - t2).count(),
              Ms(t4 - t3).count(), first.size());
  std::printf("answer freed %.2f ms\n", Ms(t7 - t4).count());
  return 0;
}

}  // namespace
}  // namespace kobarin

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "generate" && (argc == 4 || argc == 5))
    return kobarin::generate(argv[2], std::atoi(argv[3]), argc == 5 ? std::atoi(argv[4]) : 0);
  if (mode == "archives" && argc == 3) return kobarin::archives(argv[2]);
  if (mode == "phases" && argc == 3) return kobarin::phases(argv[2]);
  if (mode == "scan" && (argc == 3 || argc == 4)) return kobarin::scan(argv[2], argc == 4 ? std::atoi(argv[3]) : 1);
  std::fprintf(stderr, "usage: %s generate WORKSPACE BOOKS [TRANSLATED] | scan WORKSPACE [REPEAT]\n", argv[0]);
  return 2;
}
