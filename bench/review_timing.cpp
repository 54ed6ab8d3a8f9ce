// The review tools, timed against their goals.
//   kobarin-review-bench names [N]     Organizer name stage on N and 2N generated names (default
//                                      10,000), beside a plain all-pairs Dice loop
//   kobarin-review-bench tidy [N]      Tidy Names over N generated names
//   kobarin-review-bench covers [N]    N generated books (default 2,000): cover hashes from
//                                      existing thumbnails on one thread; Cover Check's JPEG
//                                      header read against decoding the thumbnail; the scan on
//                                      one thread and on four, with thumbnails made and cached
// Each line prints a figure and the goal it is held to.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vips/vips.h>

#include "core/workspace.h"
#include "library/thumbs.h"
#include "organizer/cover_check.h"
#include "organizer/organizer.h"
#include "tidy/tidy.h"
#include "zip/zip.h"

namespace kobarin {
namespace {

// Times name matching, name tidying and cover work on generated data, and prints each figure with
// a verdict against its goal. main picks one bench. The names and tidy benches draw their input
// from generate_names with fixed seeds, so runs can be compared; the covers bench builds a
// temporary workspace and goes through it in a set order, since its later steps use thumbnails
// that earlier ones left. seconds gives wall time for one call, while cpu_seconds adds up the
// processor time of all the process's threads.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

double seconds(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Only prints: a missed goal doesn't change the exit code.
void verdict(const char* what, bool ok) { std::printf("  %-58s %s\n", what, ok ? "met" : "MISSED"); }

// Names the way a real library has them: creators (circles, artists, their spellings), titles
// of a few words, volume numbers, language tags, and a share of near copies.
std::vector<std::string> generate_names(std::size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  static const char consonants[] = "bcdfghjklmnprstvwyz", vowels[] = "aeiou";
  // Joins min to max syllables of consonant and vowel, each with a one in four chance of a closing
  // consonant. The "- 1" after each sizeof leaves out the array's closing zero.
  auto word = [&](int min, int max) {
    std::string w;
    int k = min + static_cast<int>(rng() % (max - min + 1));
    for (int i = 0; i < k; ++i) {
      w += consonants[rng() % (sizeof consonants - 1)];
      w += vowels[rng() % (sizeof vowels - 1)];
      if (rng() % 4 == 0) w += consonants[rng() % (sizeof consonants - 1)];
    }
    w[0] = static_cast<char>(w[0] - 'a' + 'A');
    return w;
  };
  // Title words as a language has them: a few very common, most rare (a Zipf-like draw).
  std::vector<std::string> vocabulary;
  for (int k = 0; k < 20000; ++k) vocabulary.push_back(word(1, 4));
  // Each word goes in at the front, so the last one listed, "Of", ends up at index 0 and "The" at
  // index 9. The draw below favours low indexes.
  for (const char* common : {"The", "Love", "Story", "Girl", "My", "Sister", "Night", "Summer", "Days", "Of"})
    vocabulary.insert(vocabulary.begin(), common);
  auto title_word = [&] {
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    // The vocabulary has 20,010 entries, so u = 0.5 gives 141.4 and index 140: half of all draws
    // fall on about the first 140 words. About a quarter land on the ten common ones. As u stays
    // between 0 and 1, the power is at least 1 and the index stays in range.
    return vocabulary[static_cast<std::size_t>(std::pow(vocabulary.size(), u)) - 1];
  };
  std::vector<std::string> creators;
  // The number of creators grows with the library: 10,000 names share 510 creators and 20,000
  // share 1,010. The 10 keeps the list from being empty for a small n.
  for (std::size_t c = 0; c < n / 20 + 10; ++c) {
    std::string circle = word(2, 3) + " " + word(1, 2);
    creators.push_back(rng() % 3 == 0 ? circle + " (" + word(2, 3) + ")" : circle);
  }
  static const char* tags[] = {" [JP]", " [EN]", " [CN]", "", " [EN (AI)]", " [KR]"};
  std::vector<std::string> names;
  names.reserve(n);
  while (names.size() < n) {
    // The first name must be a fresh one, because there is nothing to copy yet.
    if (!names.empty() && rng() % 10 == 0) {
      // A near copy: a rescan, punctuation changed.
      std::string copy = names[rng() % names.size()];
      // Inserts before the four characters of ".cbz", so "X [JP].cbz" becomes "X [JP]!.cbz". The
      // source may itself be a copy, so changes can pile up.
      copy.insert(copy.size() - 4, rng() % 2 ? "!" : " (rescan)");
      names.push_back(copy);
      continue;
    }
    std::string creator = creators[rng() % creators.size()];
    // One name in fifteen has its creator in lower case, as another spelling of the same one.
    if (rng() % 15 == 0) std::transform(creator.begin(), creator.end(), creator.begin(), ::tolower);
    std::string title = title_word();
    for (int w = static_cast<int>(rng() % 5); w > 0; --w) title += " " + title_word();
    if (rng() % 3 == 0) title += " Vol " + std::to_string(1 + rng() % 12);
    names.push_back(creator + " - " + title + tags[rng() % std::size(tags)] + ".cbz");
  }
  return names;
}

int names_bench(std::size_t n) {
  // The books and their language tags are prepared before the clock starts, so only name_pairs is
  // timed.
  auto stage = [](const std::vector<std::string>& names) {
    std::vector<organizer::NamedBook> books;
    for (const auto& name : names) books.push_back({name, organizer::tag_lang(name)});
    std::size_t pairs = 0;
    double t = seconds([&] { pairs = organizer::name_pairs(books, {}).size(); });
    return std::pair{t, pairs};
  };
  auto best = [&](const std::vector<std::string>& names) {
    std::pair<double, std::size_t> b{1e9, 0};
    // Pairs compare by time first, so the fastest of three runs wins and brings its pair count
    // along. The starting 1e9 loses to any real run.
    for (int r = 0; r < 3; ++r) b = std::min(b, stage(names));
    return b;
  };
  // The same seed gives both lists the same vocabulary, so the ratio isn't swayed by different
  // words.
  auto small = generate_names(n, 1), large = generate_names(2 * n, 1);
  for (const auto* names : {&small, &large}) {
    std::vector<std::vector<uint64_t>> sets;
    double keys = seconds([&] {
      for (const auto& name : *names) sets.push_back(organizer::trigram_codes(organizer::name_key(name)));
    });
    // Uses the sets filled by the timed step just above, which splits the stage's cost into its
    // two parts.
    double index = seconds([&] { (void)organizer::similar_pairs(sets); });
    std::printf("  %zu names: keys and trigrams %.1f ms, index and pairs %.1f ms\n", names->size(), keys * 1e3,
                index * 1e3);
  }
  auto [t1, p1] = best(small);
  auto [t2, p2] = best(large);
  std::printf("organizer name stage: %zu names %.1f ms (%zu pairs), %zu names %.1f ms (%zu pairs), ratio %.2f\n", n,
              t1 * 1e3, p1, 2 * n, t2 * 1e3, p2, t2 / t1);
  // The goal is set for 10,000 names, so any other size counts as met.
  verdict("10,000 names under 1 s", n != 10000 || t1 < 1.0);
  verdict("twice the names under 2.5x the time", t2 / t1 < 2.5);

  // The same pairs by comparing every pair of trigram sets.
  std::vector<std::vector<uint64_t>> sets;
  std::size_t brute_pairs = 0;
  double tb = seconds([&] {
    for (const auto& name : small) sets.push_back(organizer::trigram_codes(organizer::name_key(name)));
    for (std::size_t i = 0; i < sets.size(); ++i)
      for (std::size_t j = i + 1; j < sets.size(); ++j) {
        std::size_t c = 0;
        auto a = sets[i].begin(), b = sets[j].begin();
        // Walks both sets side by side and counts shared codes, which requires each set to be in
        // ascending order.
        while (a != sets[i].end() && b != sets[j].end()) {
          if (*a < *b) ++a;
          else if (*b < *a) ++b;
          else ++c, ++a, ++b;
        }
        // Dice similarity: sets of 10 and 14 codes sharing 9 give 18 / 24 = 0.75. Two empty sets
        // give 0 / 0, which is not a number and fails the comparison, so they aren't counted.
        if (2.0 * c / double(sets[i].size() + sets[j].size()) >= organizer::kMinSimilarity) ++brute_pairs;
      }
  });
  std::printf("all-pairs Dice loop: %zu names %.1f ms (%zu similar pairs before the language test): %.0fx the index\n",
              n, tb * 1e3, brute_pairs, tb / t1);
  return 0;
}

int tidy_bench(std::size_t n) {
  auto names = generate_names(n, 2);
  std::size_t groups = 0;
  double best = 1e9;
  for (int r = 0; r < 3; ++r)
    best = std::min(best, seconds([&] {
      // The callback answers every request with no value, so no lookup adds to the time.
      groups = tidy::scan_names(names, {}, {}, [](const std::string&) { return std::optional<std::string>(); }).size();
    }));
  std::printf("tidy names: %zu names %.1f ms, %zu groups\n", n, best * 1e3, groups);
  verdict("10,000 names under 1 s", n != 10000 || best < 1.0);
  return 0;
}

// Makes a noisy gradient whose slope and grain depend on the seed. Values wrap at 256: with seed
// 3, the pixel at x 100, y 10 in channel 2 is 300 + 40 = 340, stored as 84 before noise.
std::string encode_cover(int seed, int width, int height) {
  std::vector<unsigned char> px(static_cast<std::size_t>(width) * height * 3);
  std::mt19937 rng(seed);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        px[(static_cast<std::size_t>(y) * width + x) * 3 + c] =
            static_cast<unsigned char>((x * (c + 1) + y * (seed % 7 + 1) + (rng() & 15)) & 0xFF);
  VipsImage* image = vips_image_new_from_memory_copy(px.data(), px.size(), width, height, 3, VIPS_FORMAT_UCHAR);
  void* buf = nullptr;
  size_t len = 0;
  vips_image_write_to_buffer(image, ".jpg", &buf, &len, "Q", 85, nullptr);
  g_object_unref(image);
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

int covers_bench(std::size_t n) {
  if (VIPS_INIT("kobarin-review-bench") != 0) return 1;
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char tmpl[] = "/tmp/kobarin-review-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path ws = fs::path(tmpl) / "ws";
  // Set before the workspace is made, so that anything found through HOME lies in the temporary
  // folder.
  setenv("HOME", tmpl, 1);
  if (!init_workspace(ws.string(), std::nullopt)) return 1;
  std::vector<std::string> covers;
  // Covers 0, 4, 8 and 12 are wider than tall, the rest upright. Books take the 16 in turn, so
  // 2,000 books include 500 with a wide cover.
  for (int k = 0; k < 16; ++k) covers.push_back(encode_cover(k, k % 4 == 0 ? 1400 : 700, 1000));
  std::vector<fs::path> books;
  for (std::size_t b = 0; b < n; ++b) {
    fs::path p = ws / "library" / ("Book " + std::to_string(b) + ".cbz");
    auto w = zip::Writer::create(p);
    zip::Writer::Options stored;
    stored.method = zip::Writer::Method::Stored;
    if (!w || !w->add("001.jpg", covers[b % covers.size()], stored) || !w->add("002.jpg", covers[0], stored) ||
        !w->finish())
      return 1;
    books.push_back(p);
  }
  const fs::path thumbs = system_dir(ws.string()) / "thumbs";
  double cpu = 0;
  // The thumbnails are removed before the clock starts. The processor time goes into the shared
  // cpu variable, so the caller must copy it before the next scan overwrites it.
  auto scan = [&](int threads, bool fresh) {
    if (fresh) fs::remove_all(thumbs);
    std::size_t wide = 0;
    double c0 = cpu_seconds();
    double t = seconds([&] { wide = organizer::wide_covers(ws.string(), {}, threads).size(); });
    cpu = cpu_seconds() - c0;
    return std::pair{t, wide};
  };
  auto [made1, wide1] = scan(1, true);
  double cpu1 = cpu;
  auto [made4, wide4] = scan(4, true);
  double cpu4 = cpu;
  // The cached scans must follow the fresh ones, whose thumbnails they read.
  auto [cached1, w1] = scan(1, false);
  auto [cached4, w4] = scan(4, false);
  std::printf("cover scan, %zu books, thumbnails made: 1 thread %.2f s, 4 threads %.2f s (%.2fx); %zu wide\n", n, made1,
              made4, made1 / made4, wide4);
  // On a busy machine the wall times say little; processor time that stays the same on four
  // threads says the work itself doesn't queue.
  std::printf("  processor time: 1 thread %.2f s, 4 threads %.2f s; load average now %s", cpu1, cpu4,
              read_file("/proc/loadavg").value_or("?\n").c_str());
  std::printf("cover scan, thumbnails cached: 1 thread %.1f ms, 4 threads %.1f ms (%.2fx)\n", cached1 * 1e3,
              cached4 * 1e3, cached1 / cached4);
  verdict("4 threads at least 2.5x one thread (thumbnails made)", made1 / made4 >= 2.5);
  (void)wide1, (void)w1, (void)w4;

  std::vector<std::string> thumbs_bytes;
  // Loaded before timing, so the header read and the decoding work on the same bytes in memory. A
  // cover that fails becomes an empty string.
  for (const auto& b : books) thumbs_bytes.push_back(cover_thumb(b.string()).value_or(""));
  // Gathers a result from each timed loop and is printed at the end, so the compiler can't drop
  // the work as unused.
  uint64_t sum = 0;
  double header = seconds([&] {
    for (const auto& t : thumbs_bytes)
      if (auto s = organizer::jpeg_size(t)) sum += s->first;
  });
  double decode = seconds([&] {
    for (const auto& t : thumbs_bytes) {
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("jpeg", nullptr);
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(t.data()), t.size(), nullptr);
      gdk_pixbuf_loader_close(loader, nullptr);
      // The loader owns the picture, so its width is read before the loader is released. Nothing
      // decoded gives null and adds nothing.
      if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader)) sum += gdk_pixbuf_get_width(p);
      g_object_unref(loader);
    }
  });
  std::printf("cover size of %zu thumbnails: header %.2f ms, decoding %.1f ms (%.0fx)\n", n, header * 1e3,
              decode * 1e3, decode / header);
  verdict("header read at least 5x faster than decoding", decode / header >= 5);

  const fs::path scratch = thumbs;
  double hashing = seconds([&] {
    for (std::size_t b = 0; b < books.size(); ++b) sum += organizer::cover_hash(books[b], b, 1, scratch).value_or(0);
  });
  std::printf("cover hashes from existing thumbnails, one thread: %zu in %.0f ms, %.0f per second\n", n,
              hashing * 1e3, n / hashing);
  verdict("at least 500 cover hashes per second", n / hashing >= 500);
  // Goes to stderr to stay out of the figures on stdout.
  std::fprintf(stderr, "(checksum %llu)\n", static_cast<unsigned long long>(sum));
  fs::remove_all(tmpl);
  return 0;
}

}  // namespace
}  // namespace kobarin

int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "";
  // A missing or non-numeric count becomes 0, which selects the bench's default size.
  std::size_t n = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 0;
  if (what == "names") return kobarin::names_bench(n ? n : 10000);
  if (what == "tidy") return kobarin::tidy_bench(n ? n : 10000);
  if (what == "covers") return kobarin::covers_bench(n ? n : 2000);
  std::fprintf(stderr, "usage: kobarin-review-bench names|tidy|covers [N]\n");
  return 2;
}
