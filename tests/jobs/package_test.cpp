#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <map>
#include <sys/resource.h>

#include "core/text.h"
#include "jobs/jobs.h"
#include "jobs_fixture.h"
#include "proc/proc.h"
#include "zip/zip.h"

namespace kobarin {
namespace {

using test::TempHome;
using test::write_text;
using Names = std::vector<std::string>;

// Page-like bytes that Deflate can't shrink much, different per page.
std::string page_bytes(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  uint32_t x = 2463534242u ^ seed;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  s.replace(0, 2, "\xff\xd8");
  return s;
}

// Every path under `dir` (links not followed) with its type and contents.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    std::string key = fs::relative(it->path(), dir).string();
    if (it->is_symlink()) out[key] = "link:" + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[key] = "dir";
    else out[key] = read_file(it->path()).value_or("?");
  }
  return out;
}

struct Workspace {
  TempHome home;
  fs::path ws = home.path() / "w";
  fs::path downloads = ws / "downloads";
  fs::path library = ws / "library";
};

struct Unpacked {
  Names names;
  std::vector<zip::Entry> entries;
  std::vector<std::string> contents;
};

Unpacked read_back(const fs::path& book) {
  Unpacked u;
  auto a = zip::Archive::open(book);
  EXPECT_TRUE(a) << book;
  if (!a) return u;
  for (const auto& e : a->entries()) {
    u.names.push_back(e.name);
    u.entries.push_back(e);
    auto data = a->read(e);
    EXPECT_TRUE(data) << e.name;
    u.contents.push_back(data ? *data : "");
  }
  return u;
}

// Python's zipfile and Info-ZIP's unzip read the book too.
void check_with_other_readers(const fs::path& book, const Names& names) {
  SpawnOptions py;
  py.argv = {"/usr/bin/python3", "-c",
             "import sys, zipfile\n"
             "z = zipfile.ZipFile(sys.argv[1])\n"
             "assert z.testzip() is None\n"
             "assert z.comment == b''\n"
             "for i in z.infolist():\n"
             "    assert i.compress_type == 8 and i.create_system == 3, i\n"
             "    assert i.external_attr >> 16 == 0o100644, oct(i.external_attr)\n"
             "    assert not i.is_dir()\n"
             "assert len({i.date_time for i in z.infolist()}) == 1\n"
             "print('\\n'.join(z.namelist()))\n",
             book.string()};
  auto r = run_and_collect(py);
  ASSERT_TRUE(r);
  EXPECT_TRUE(exited_successfully(r->status)) << r->err;
  Names listed;
  std::size_t start = 0;
  while (start < r->out.size()) {
    std::size_t lf = r->out.find('\n', start);
    listed.push_back(r->out.substr(start, lf - start));
    start = lf + 1;
  }
  EXPECT_EQ(listed, names);

  SpawnOptions unzip;
  unzip.argv = {"unzip", "-t", book.string()};
  unzip.search_path = true;
  auto u = run_and_collect(unzip);
  ASSERT_TRUE(u);
  EXPECT_TRUE(exited_successfully(u->status)) << u->out << u->err;
}

TEST(PackageDownloads, PagesOnlyInByteOrder) {
  Workspace w;
  fs::path g = w.downloads / "Gallery One";
  std::map<std::string, std::string> pages = {
      {"1.jpg", page_bytes(300 * 1024, 1)}, {"2.JPG", page_bytes(1000, 2)},  {"10.png", page_bytes(5000, 3)},
      {".thumb.png", "tiny"},               {"x.JpEg", page_bytes(70000, 4)}, {"a.webp", std::string(20000, 'a')},
      {"b.GIF", ""},                        {"\xff.jpg", "not utf-8 name"}};
  for (const auto& [name, data] : pages) write_text(g / name, data);
  write_text(g / "cover.avif", "avif is not packed");
  write_text(g / "notes.txt", "notes");
  write_text(g / ".png", "no extension, only a dot name");
  write_text(g / "sub" / "inner.jpg", "subfolders are not searched");
  // A link is no page, whether it leads out of the folder (to a private key, say) or not.
  write_text(w.home.path() / "outside.jpg", "-----BEGIN OPENSSH PRIVATE KEY-----");
  fs::create_symlink(w.home.path() / "outside.jpg", g / "link.jpg");
  fs::create_symlink(g / "1.jpg", g / "inner-link.jpg");
  fs::create_symlink(w.home.path() / "gone.jpg", g / "dangling.jpg");
  fs::create_directory_symlink(g / "sub", g / "dir.jpg");
  auto before = snapshot(w.downloads);

  auto listed = list_download_folders("~/w");
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, Names{"Gallery One"});

  auto made = package_downloads("~/w");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, Names{"Gallery One.cbz"});
  EXPECT_EQ(snapshot(w.downloads), before);

  fs::path book = w.library / "Gallery One.cbz";
  Unpacked u = read_back(book);
  const Names names = {".thumb.png", "1.jpg", "10.png", "2.JPG", "a.webp", "b.GIF", "x.JpEg", "\xff.jpg"};
  EXPECT_EQ(u.names, names);
  for (std::size_t i = 0; i < u.entries.size(); ++i) {
    const auto& e = u.entries[i];
    EXPECT_EQ(e.method, 8) << e.name;
    EXPECT_EQ(e.external_attributes >> 16, 0100644u) << e.name;
    EXPECT_EQ(e.mod_time, u.entries[0].mod_time);
    EXPECT_EQ(e.mod_date, u.entries[0].mod_date);
    std::string source = pages[e.name];
    EXPECT_EQ(u.contents[i], source) << e.name;
  }
  EXPECT_LT(u.entries[std::distance(u.names.begin(), std::find(u.names.begin(), u.names.end(), "a.webp"))].compressed_size,
            1000u);
  // Unflagged, so other readers take the name that isn't UTF-8 as cp437 (0xff is U+00A0).
  Names as_cp437 = names;
  as_cp437.back() = "\u00a0.jpg";
  check_with_other_readers(book, as_cp437);

  // Nothing left to do, although the folder is still there.
  EXPECT_EQ(*list_download_folders("~/w"), Names{});
  EXPECT_EQ(*package_downloads("~/w"), Names{});
  for (const auto& entry : fs::directory_iterator(w.library)) EXPECT_EQ(entry.path().filename(), "Gallery One.cbz");
}

// Names that aren't UTF-8 keep their bytes: made into the replacement character, two of them
// would become one name twice, and a reader would find the first page under both.
TEST(PackageDownloads, NamesThatArentUtf8StayDistinct) {
  struct Case {
    Names files;
  } cases[] = {
      {{"caf\xe8.jpg", "caf\xe9.jpg"}},
      {{"\x82\xa0.png", "\x82\xa2.png", "\xef\xbf\xbd.png"}},  // Shift-JIS beside a real U+FFFD
  };
  for (const auto& c : cases) {
    Workspace w;
    for (std::size_t i = 0; i < c.files.size(); ++i) write_text(w.downloads / "G" / c.files[i], "page " + std::to_string(i));
    auto made = package_downloads("~/w");
    ASSERT_TRUE(made) << made.error();
    Unpacked u = read_back(w.library / "G.cbz");
    Names sorted = c.files;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(u.names, sorted);
    for (std::size_t i = 0; i < u.names.size(); ++i) {
      auto at = std::find(c.files.begin(), c.files.end(), u.names[i]) - c.files.begin();
      EXPECT_EQ(u.contents[i], "page " + std::to_string(at));
      EXPECT_EQ(u.entries[i].flags & 0x800, is_valid_utf8(u.names[i]) ? 0x800 : 0);
    }
  }
}

TEST(PackageDownloads, WhatIsSkippedAndNeverTouched) {
  Workspace w;
  write_text(w.downloads / "new" / "1.jpg", "page");
  write_text(w.downloads / ".partial" / "1.jpg", "hidden folder");
  write_text(w.downloads / "venv-downloader" / "1.jpg", "the downloader's own folder");
  write_text(w.downloads / "only-sub" / "sub" / "1.jpg", "nested");
  write_text(w.downloads / "no-pages" / "readme.txt", "text");
  write_text(w.downloads / "stray.jpg", "a file, not a folder");
  write_text(w.downloads / "exists" / "1.jpg", "page");
  write_text(w.library / "exists.cbz", "an unrelated book of that name");
  write_text(w.downloads / "linked-target" / "1.jpg", "page");
  write_text(w.home.path() / "victim", "must stay");
  fs::create_symlink(w.home.path() / "victim", w.library / "linked-target.cbz");
  write_text(w.downloads / "dangling-target" / "1.jpg", "page");
  fs::create_symlink(w.home.path() / "nowhere", w.library / "dangling-target.cbz");
  write_text(w.home.path() / "elsewhere" / "1.png", "page via a linked folder");
  fs::create_directory_symlink(w.home.path() / "elsewhere", w.downloads / "linked-folder");
  auto before = snapshot(w.downloads);

  auto listed = list_download_folders("~/w");
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (Names{"linked-folder", "new", "no-pages", "only-sub"}));

  auto made = package_downloads("~/w");
  ASSERT_TRUE(made) << made.error();
  std::sort(made->begin(), made->end());
  EXPECT_EQ(*made, (Names{"linked-folder.cbz", "new.cbz"}));
  EXPECT_EQ(snapshot(w.downloads), before);
  EXPECT_EQ(read_file(w.library / "exists.cbz").value_or(""), "an unrelated book of that name");
  EXPECT_EQ(read_file(w.home.path() / "victim").value_or(""), "must stay");
  EXPECT_TRUE(fs::is_symlink(w.library / "linked-target.cbz"));
  EXPECT_FALSE(fs::exists(w.home.path() / "nowhere"));
  EXPECT_EQ(read_back(w.library / "linked-folder.cbz").names, Names{"1.png"});
  EXPECT_FALSE(fs::exists(w.library / "only-sub.cbz"));
  EXPECT_FALSE(fs::exists(w.library / "no-pages.cbz"));
}

TEST(PackageDownloads, MissingFolders) {
  Workspace w;
  fs::create_directories(w.ws);
  EXPECT_EQ(*list_download_folders("~/w"), Names{});
  auto r = package_downloads("~/w");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(fs::is_directory(w.library));  // made before the listing, as the run's first step
}

TEST(PackageDownloads, AFailedWriteLeavesNoPartialBook) {
  Workspace w;
  write_text(w.downloads / "big" / "1.jpg", page_bytes(600 * 1024, 7));
  write_text(w.downloads / "big" / "2.jpg", page_bytes(600 * 1024, 8));
  auto before = snapshot(w.downloads);
  fs::create_directories(w.library);

  // A file-size limit makes the archive's writes fail part-way through.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old);
  rlimit limit{}, saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  limit.rlim_cur = 700 * 1024;
  limit.rlim_max = saved.rlim_max;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  auto r = package_downloads("~/w");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &old, nullptr);

  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "File too large (os error 27)");
  EXPECT_TRUE(fs::is_empty(w.library));
  EXPECT_EQ(snapshot(w.downloads), before);

  // Once the disk has room the next run makes the book.
  auto again = package_downloads("~/w");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, Names{"big.cbz"});
  EXPECT_EQ(read_back(w.library / "big.cbz").names, (Names{"1.jpg", "2.jpg"}));
}

TEST(PackageDownloads, OneRunAtATimeAndLeftoversOfKilledRunsGo) {
  Workspace w;
  for (int f = 0; f < 4; ++f)
    for (int i = 0; i < 6; ++i)
      write_text(w.downloads / ("g" + std::to_string(f)) / (std::to_string(i) + ".jpg"), page_bytes(256 * 1024, f * 10 + i));
  fs::create_directories(w.library);
  // What runs killed part-way left behind, beside files that only look alike.
  for (const char* name : {".kobarin-packing-4194300-0.tmp", ".kobarin-packing-1-17.tmp"})
    write_text(w.library / name, page_bytes(1000, 1));
  for (const char* name : {".kobarin-packing-x-1.tmp", ".kobarin-packing-1-2.tmp.cbz", "kobarin-packing-1-2.tmp"})
    write_text(w.library / name, "mine");

  // Another process packing the same library holds it; this run turns away, touching nothing.
  int held = ::open(w.library.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto busy = package_downloads("~/w");
  ::close(held);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "Packaging is already running.");
  EXPECT_TRUE(fs::exists(w.library / ".kobarin-packing-1-17.tmp"));

  // Two runs at once (a double click): one packs every book, the other waits for nothing and
  // makes nothing twice; neither fails on a name the other took.
  std::vector<Result<Names>> answers(2, Names{});
  std::vector<std::thread> runs;
  for (auto& answer : answers) runs.emplace_back([&answer] { answer = package_downloads("~/w"); });
  for (auto& t : runs) t.join();
  Names made;
  for (auto& answer : answers) {
    if (!answer) {
      EXPECT_EQ(answer.error(), "Packaging is already running.");
      continue;
    }
    made.insert(made.end(), answer->begin(), answer->end());
  }
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (Names{"g0.cbz", "g1.cbz", "g2.cbz", "g3.cbz"}));

  Names left;
  for (const auto& e : fs::directory_iterator(w.library)) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (Names{".kobarin-packing-1-2.tmp.cbz", ".kobarin-packing-x-1.tmp", "g0.cbz", "g1.cbz", "g2.cbz",
                         "g3.cbz", "kobarin-packing-1-2.tmp"}));
  EXPECT_EQ(read_back(w.library / "g2.cbz").names, (Names{"0.jpg", "1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg"}));
}

}  // namespace
}  // namespace kobarin
