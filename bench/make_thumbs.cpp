// Cover thumbnails per second: libvips and gdk-pixbuf each on their own, the application's
// make_thumbnail (gdk-pixbuf for JPEG and PNG, libvips for the rest), the vipsthumbnail tool,
// and cover_thumb from the book, on the same pictures in one run.
//   kobarin-thumbs-bench [folder] [count]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vips/vips.h>

#include "core/fs.h"
#include "library/thumbs.h"
#include "zip/zip.h"
#include "platform/platform.h"

// Times six ways of making a 360-pixel cover on the same generated pictures and prints one row of
// covers per second for each format. For a format, run first writes the pictures with make_page,
// then times the routes one after another, and last packs the pictures into one-page books for
// cover_thumb. Each route writes under its own prefix in the shared out folder. A failure in
// libvips, single-threaded make_thumbnail or cover_thumb ends the run, while gdk-pixbuf and the
// vipsthumbnail tool may fail and still leave a row.
extern char** environ;

namespace kobarin {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A page-like picture: smooth shading with some grain, so it neither compresses to nothing
// nor is pure noise.
std::string make_page(const char* suffix, int w, int h, uint32_t seed) {
  // The seed is the picture's index, so a later run makes the same pixels again.
  std::mt19937 rng(seed);
  std::vector<unsigned char> px(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &px[(static_cast<size_t>(y) * w + x) * 3];
      int grain = static_cast<int>(rng() % 24);
      // Cells of 37 by 53 pixels form diagonal stripes, one cell in seven dark. With seed 4, the
      // pixel at x 74, y 53 gives 2 + 1 + 4 = 7, which is ink.
      bool ink = ((x / 37 + y / 53 + static_cast<int>(seed)) % 7) == 0;
      // Shading reaches at most 199 and grain 23, so the sum of 222 fits a byte.
      p[0] = static_cast<unsigned char>(ink ? 20 + grain : std::min(255, x * 200 / w + grain));
      p[1] = static_cast<unsigned char>(ink ? 20 + grain : std::min(255, y * 200 / h + grain));
      p[2] = static_cast<unsigned char>(ink ? 20 + grain : 180 + grain);
    }
  VipsImage* im = vips_image_new_from_memory_copy(px.data(), px.size(), w, h, 3, VIPS_FORMAT_UCHAR);
  void* buf = nullptr;
  size_t len = 0;
  // libvips reads save options in brackets after the suffix, so ".jpg" becomes ".jpg[Q=90]". The
  // other formats use their saver's defaults.
  std::string opts = std::string(suffix) + (std::string_view(suffix) == ".jpg" ? "[Q=90]" : "");
  if (vips_image_write_to_buffer(im, opts.c_str(), &buf, &len, nullptr) != 0) {
    std::fprintf(stderr, "can't write %s: %s\n", suffix, vips_error_buffer());
    std::exit(1);
  }
  g_object_unref(im);
  // Copied by length, because encoded pictures contain zero bytes.
  std::string out(static_cast<char*>(buf), len);
  g_free(buf);
  return out;
}

// Tag "o" and index 3 give out/o3.jpg. The name leaves out the source format, so the next format's
// run writes to the same names.
fs::path out_file(const fs::path& root, const char* tag, int i) {
  std::string name = tag;
  name += std::to_string(i);
  name += ".jpg";
  return root / "out" / name;
}

bool vips_only(const fs::path& src, const fs::path& out) {
  VipsImage* thumb = nullptr;
  // Width and height together set a box that the picture is fitted into: 1600 x 2400 comes out as
  // 240 x 360.
  if (vips_thumbnail(src.c_str(), &thumb, 360, "height", 360, nullptr) != 0) return false;
  // libvips works on demand, so much of the decoding and scaling happens during this save. Timing
  // vips_thumbnail alone would miss it.
  int rc = vips_jpegsave(thumb, out.c_str(), "Q", 80, "strip", TRUE, nullptr);
  g_object_unref(thumb);
  return rc == 0;
}

// A false result also covers a format gdk-pixbuf has no loader for, which run shows as
// "unsupported".
bool pixbuf_thumbnail(const fs::path& src, const fs::path& out) {
  GError* err = nullptr;
  GdkPixbuf* pb = gdk_pixbuf_new_from_file_at_scale(src.c_str(), 360, 360, TRUE, &err);
  if (!pb) {
    g_clear_error(&err);
    return false;
  }
  bool ok = gdk_pixbuf_save(pb, out.c_str(), "jpeg", &err, "quality", "80", nullptr);
  g_clear_error(&err);
  g_object_unref(pb);
  return ok;
}

// Returns wall seconds including the tool's start-up, or -1 when it can't be started or doesn't
// exit with 0.
double run_tool(std::vector<std::string> args) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must stay unchanged until the spawn call has
  // used them.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto start = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  // A signal can make waitpid return -1 early, so it is called again until the child is collected.
  while (waitpid(pid, &status, 0) < 0) {
  }
  posix_spawn_file_actions_destroy(&fa);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds_since(start) : -1;
}

int run(int argc, char** argv) {
  VIPS_INIT("kobarin-thumbs-bench");
  fs::path root = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "kobarin-thumbs-bench";
  int count = argc > 2 ? std::atoi(argv[2]) : 12;
  // The folder is deleted with all its contents here and again at the end, so the first argument
  // must name one that holds nothing else.
  fs::remove_all(root);
  fs::create_directories(root / "src");
  fs::create_directories(root / "out");

  struct Set {
    std::string suffix;
    int w, h;
  } sets[] = {{".jpg", 1600, 2400}, {".png", 1200, 1800}, {".webp", 1200, 1800}, {".avif", 800, 1200}};
  std::printf("%d pictures per format; covers per second (one thread unless said)\n", count);
  std::printf("%-6s %8s %11s %10s %11s %14s %12s\n", "format", "libvips", "gdk-pixbuf", "make_thumb",
              "make x8thr", "vipsthumbnail", "cover_thumb");
  for (const auto& set : sets) {
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i) {
      fs::path p = root / "src" / (std::to_string(i) + set.suffix);
      if (!write_file_atomic(p, make_page(set.suffix.c_str(), set.w, set.h, static_cast<uint32_t>(i)))) return 1;
      files.push_back(p);
    }
    // 12 pictures in 0.5 s give 24.0. A route that reports -1 gives 0.0.
    auto rate = [&](double t) { return t > 0 ? count / t : 0.0; };

    auto start = Clock::now();
    for (int i = 0; i < count; ++i)
      if (!vips_only(files[i], out_file(root, "o", i))) return 1;
    double vips_only_t = seconds_since(start);

    start = Clock::now();
    for (int i = 0; i < count; ++i)
      if (!platform::make_thumbnail(files[i], out_file(root, "v", i), 360, 80)) return 1;
    double vips_t = seconds_since(start);

    start = Clock::now();
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&] {
        // The atomic increment hands each index to one thread. With 12 pictures the eight threads
        // finally draw 12 to 19 and stop.
        for (int i; (i = next++) < count;)
          (void)platform::make_thumbnail(files[i], out_file(root, "p", i), 360, 80);
      });
    for (auto& t : threads) t.join();
    double vips8_t = seconds_since(start);

    // Stays at -1 unless every picture converts, so a partial run never shows as a speed.
    double pix_t = -1;
    start = Clock::now();
    bool pix_ok = true;
    for (int i = 0; i < count && pix_ok; ++i)
      pix_ok = pixbuf_thumbnail(files[i], out_file(root, "g", i));
    if (pix_ok) pix_t = seconds_since(start);

    // The tool gets all files in one call, so its start-up is spread over the whole set. It
    // replaces %s with the source's base name: 3.png becomes t3.jpg.
    std::vector<std::string> args = {"vipsthumbnail", "--size", "360", "-o",
                                     (root / "out" / "t%s.jpg[Q=80,strip]").string()};
    for (const auto& f : files) args.push_back(f.string());
    double tool_t = run_tool(args);

    // End to end, cold: open the book, write the page out, convert, rename.
    fs::path ws = root / ("ws" + set.suffix.substr(1));
    fs::create_directories(ws / "library");
    if (!write_file_atomic(ws / ".kobarin-config.json", "{}\n")) return 1;
    std::vector<std::string> books;
    for (int i = 0; i < count; ++i) {
      fs::path b = ws / "library" / (std::to_string(i) + ".cbz");
      auto w = zip::Writer::create(b);
      zip::Writer::Options o;
      // The pictures are already compressed, so they go into the book as they are.
      o.method = zip::Writer::Method::Stored;
      auto bytes = read_file(files[i]);
      if (!w || !bytes || !w->add(std::string("001") + set.suffix, *bytes, o) || !w->finish()) return 1;
      books.push_back(b.string());
    }
    // The clock starts only after all books are written, which keeps the packing out of the
    // figure.
    start = Clock::now();
    for (const auto& b : books)
      if (!cover_thumb(b)) return 1;
    double cover_t = seconds_since(start);

    char pix[32] = "unsupported";
    if (pix_t > 0) std::snprintf(pix, sizeof pix, "%.1f", rate(pix_t));
    std::printf("%-6s %8.1f %11s %10.1f %11.1f %14.1f %12.1f\n", set.suffix.c_str() + 1, rate(vips_only_t), pix,
                rate(vips_t), rate(vips8_t), rate(tool_t), rate(cover_t));
    std::fflush(stdout);
  }
  fs::remove_all(root);
  return 0;
}

}  // namespace
}  // namespace kobarin

int main(int argc, char** argv) { return kobarin::run(argc, argv); }
