// Opening a book of 200 pages and reading single pages from it.
// Run: cmake -B build -DKOBARIN_BUILD_BENCH=ON && cmake --build build --target zip_bench && build/bench/zip_bench

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdlib>
#include <random>

#include "zip/zip.h"

using namespace kobarin;

namespace {

// 200 pages of 256 KiB make 50 MiB of uncompressed data.
constexpr int kEntries = 200;
constexpr std::size_t kPageSize = 256 * 1024;

// Makes one page from a fixed seed, so runs compare the same data: random bytes that hardly
// compress, or text from six short words that compresses well.
std::string page_bytes(bool compressible, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(kPageSize, '\0');
  if (!compressible) {
    for (auto& c : s) c = char(rng());
    return s;
  }
  static const char* words[] = {"page ", "comic ", "panel ", "ink ", "tone ", "\n"};
  s.clear();
  while (s.size() < kPageSize) s += words[rng() % 6];
  // The last word can run up to five bytes past the page size, so the text is cut back to exactly
  // 256 KiB.
  s.resize(kPageSize);
  return s;
}

struct Fixture {
  fs::path dir;
  fs::path book;       // 200 entries, alternately stored and Deflate
  fs::path deflate64;  // one Deflate64 entry of the same text, when 7z is at hand

  Fixture() {
    char tmpl[] = "/tmp/kobarin-zip-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    book = dir / "book.cbz";
    auto w = zip::Writer::create(book);
    for (int i = 0; i < kEntries; ++i) {
      zip::Writer::Options o;
      // Even numbers are stored random bytes, odd ones Deflate text. The benchmarks below pick
      // their entries by this rule: 100.jpg and 150.jpg are stored, 101.jpg is Deflate.
      o.method = i % 2 ? zip::Writer::Method::Deflate : zip::Writer::Method::Stored;
      char name[32];
      snprintf(name, sizeof name, "%03d.jpg", i);
      (void)w->add(name, page_bytes(i % 2 == 1, unsigned(i)), o);
    }
    (void)w->finish();
    if (access("/usr/bin/7z", X_OK) == 0) {
      FILE* f = fopen((dir / "page.txt").c_str(), "wb");
      std::string text = page_bytes(true, 1);
      fwrite(text.data(), 1, text.size(), f);
      // Closing flushes the text to disk before 7z reads it.
      fclose(f);
      // Stays empty when 7z is missing, which is how BM_ReadDeflate64Entry knows to skip.
      deflate64 = dir / "d64.zip";
      std::string out = deflate64.string(), in = (dir / "page.txt").string();
      const char* argv[] = {"/usr/bin/7z", "a", "-tzip", "-mm=Deflate64", out.c_str(), in.c_str(), nullptr};
      posix_spawn_file_actions_t fa;
      posix_spawn_file_actions_init(&fa);
      posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
      pid_t pid;
      int status;
      // The wait makes sure the archive is finished before a benchmark opens it.
      if (posix_spawn(&pid, argv[0], &fa, nullptr, const_cast<char**>(argv), environ) == 0) waitpid(pid, &status, 0);
      posix_spawn_file_actions_destroy(&fa);
    }
  }
  ~Fixture() {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Built on the first call and destroyed at normal exit, which removes the folder. The first call
// is slow, so it has to happen outside a timed loop.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_OpenArchive200(benchmark::State& state) {
  fixture();  // made once, outside the timing
  for (auto _ : state) {
    auto a = zip::Archive::open(fixture().book);
    if (!a) state.SkipWithError(a.error().c_str());
    benchmark::DoNotOptimize(a->entries().size());
  }
}
BENCHMARK(BM_OpenArchive200);

// Opening and finding happen before the loop, so only the read is timed. A null name takes the
// first entry, which suits the 7z archive with its single file. e points into the archive, so a
// must outlive it.
void read_one(benchmark::State& state, const fs::path& path, const char* name) {
  auto a = zip::Archive::open(path);
  if (!a) return state.SkipWithError(a.error().c_str());
  const auto* e = name ? a->find(name) : &a->entries()[0];
  if (!e) return state.SkipWithError("entry missing");
  for (auto _ : state) {
    auto r = a->read(*e);
    if (!r) return state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r->data());
  }
  // Throughput counts uncompressed bytes, so stored and compressed entries compare directly: 1000
  // iterations of a 256 KiB page are 262144000 bytes.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(e->uncompressed_size));
}

void BM_ReadStoredEntry(benchmark::State& state) { read_one(state, fixture().book, "100.jpg"); }
BENCHMARK(BM_ReadStoredEntry);

void BM_ReadDeflateEntry(benchmark::State& state) { read_one(state, fixture().book, "101.jpg"); }
BENCHMARK(BM_ReadDeflateEntry);

void BM_ReadDeflate64Entry(benchmark::State& state) {
  if (fixture().deflate64.empty()) return state.SkipWithError("7z not installed");
  read_one(state, fixture().deflate64, nullptr);
}
BENCHMARK(BM_ReadDeflate64Entry);

// The whole path a page request takes for a stored page: open, find, span (no decompression).
void BM_OpenFindStoredSpan(benchmark::State& state) {
  fixture();
  for (auto _ : state) {
    auto a = zip::Archive::open(fixture().book);
    auto span = a->stored_span(*a->find("150.jpg"));
    benchmark::DoNotOptimize(span->offset);
  }
}
BENCHMARK(BM_OpenFindStoredSpan);

// Reads the first 64 KiB, a quarter of the page, from a Deflate entry, so the time can be set
// against the full read of the same entry in BM_ReadDeflateEntry.
void BM_ReadPrefix64K(benchmark::State& state) {
  auto a = zip::Archive::open(fixture().book);
  const auto* e = a->find("101.jpg");
  for (auto _ : state) {
    auto r = a->read_prefix(*e, 65536);
    benchmark::DoNotOptimize(r->data());
  }
}
BENCHMARK(BM_ReadPrefix64K);

}  // namespace
