#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

#include "core/workspace.h"
#include "library/fixtures.h"
#include "library/thumbs.h"
#include "page_support.h"
#include "platform/platform.h"
#include "support/temp.h"

namespace kobarin {
namespace {

namespace sfs = std::filesystem;
using test::BookEntry;

TEST(SipHash, MatchesTheReferenceVectorsWithTwoFourRounds) {
  // The reference key 00..0f; messages 00, 00 01, ... (the published SipHash-2-4 vectors).
  const uint64_t k0 = 0x0706050403020100ull, k1 = 0x0f0e0d0c0b0a0908ull;
  std::string message;
  for (int i = 0; i < 15; ++i) message.push_back(static_cast<char>(i));
  SipHasher empty(k0, k1, 2, 4);
  EXPECT_EQ(empty.finish(), 0x726fdb47dd0e0e31ull);
  SipHasher whole(k0, k1, 2, 4);
  whole.write(message);
  EXPECT_EQ(whole.finish(), 0xa129ca6149be45e5ull);
  // Fed in pieces that straddle the 8-byte blocks, the stream hashes the same.
  SipHasher pieces(k0, k1, 2, 4);
  pieces.write(message.substr(0, 3));
  pieces.write(message.substr(3, 9));
  pieces.write(message.substr(12));
  EXPECT_EQ(pieces.finish(), 0xa129ca6149be45e5ull);
}

TEST(ThumbKey, SixteenHexDigitsThatFollowEveryInput) {
  FileTime t{1700000000, 5};
  std::string key = thumb_key("/w/library/a.cbz", 100, t);
  ASSERT_EQ(key.size(), 16u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(key, thumb_key("/w/library/a.cbz", 100, t));
  EXPECT_NE(key, thumb_key("/w/library/b.cbz", 100, t));
  EXPECT_NE(key, thumb_key("/w/library/a.cbz", 101, t));
  EXPECT_NE(key, thumb_key("/w/library/a.cbz", 100, FileTime{1700000000, 6}));
  EXPECT_NE(key, thumb_key("/w/library/a.cbz", 100, std::nullopt));
}

TEST(ThumbStamp, NeverRepeatsAcrossThreads) {
  std::vector<std::string> seen(4000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) seen[t * 1000 + i] = thumb_stamp().value_or("");
    });
  for (auto& th : threads) th.join();
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
  EXPECT_EQ(seen.front().find_first_not_of("0123456789"), std::string::npos);
}

TEST(ThumbsDir, TwoFoldersAboveTheBook) {
  test::TempHome home;
  EXPECT_FALSE(thumbs_dir_for("/a.cbz"));
  EXPECT_FALSE(thumbs_dir_for("a.cbz"));
  EXPECT_EQ(thumbs_dir_for("/w/library/a.cbz"), sfs::path("/w/system/thumbs"));
  EXPECT_EQ(thumbs_dir_for("/library/a.cbz"), sfs::path("/system/thumbs"));
}

class CoverThumb : public ::testing::Test {
 protected:
  void SetUp() override {
    ws_ = tmp_.path() / "ws";
    test::make_workspace(ws_);
  }
  sfs::path thumbs() const { return ws_ / "system" / "thumbs"; }
  std::vector<std::string> thumb_files() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : sfs::directory_iterator(thumbs(), ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  test::TempHome home_;
  test::TempDir tmp_;
  sfs::path ws_;
};

TEST_F(CoverThumb, EveryPageFormat) {
  struct Case {
    const char* suffix;
    int width, height;
    bool alpha;
  } cases[] = {
      {".jpg", 900, 1350, false},  {".png", 600, 400, true},   {".gif", 400, 800, false},
      {".webp", 500, 625, true},   {".avif", 240, 300, false}, {".png", 100, 150, false},
  };
  std::vector<std::string> skipped;
  for (const auto& c : cases) {
    auto picture = test::make_picture(c.suffix, c.width, c.height, c.alpha);
    if (!picture) {
      skipped.push_back(c.suffix);
      continue;
    }
    sfs::path book = ws_ / "library" / (std::string("book") + c.suffix + std::to_string(c.width) + ".cbz");
    test::write_book(book, {{"ComicInfo.xml", "<x/>"}, {std::string("002") + c.suffix, "not a picture"},
                            {std::string("001") + c.suffix, *picture}});
    auto thumb = cover_thumb(book.string());
    ASSERT_TRUE(thumb) << c.suffix;
    ASSERT_GE(thumb->size(), 3u);
    EXPECT_EQ(thumb->substr(0, 3), "\xFF\xD8\xFF") << c.suffix;
    auto size = test::picture_size(*thumb);
    ASSERT_TRUE(size) << c.suffix;
    EXPECT_EQ(std::max(size->first, size->second), kThumbMaxSide) << c.suffix;
    // The shape is kept (to a pixel).
    double want = static_cast<double>(c.width) / c.height, got = static_cast<double>(size->first) / size->second;
    EXPECT_NEAR(got, want, 0.01) << c.suffix;
  }
  // Only the finished thumbnails are left.
  for (const auto& name : thumb_files()) EXPECT_EQ(name.size(), 20u) << name;
  if (!skipped.empty()) {
    std::string list;
    for (const auto& s : skipped) list += s + " ";
    GTEST_SKIP() << "the image library can't write " << list;
  }
}

TEST_F(CoverThumb, StoredOnceAndRemadeWhenTheBookChanges) {
  auto picture = test::make_picture(".jpg", 500, 700);
  ASSERT_TRUE(picture);
  sfs::path book = ws_ / "library" / "a.cbz";
  test::write_book(book, {{"P001.JPG", *picture}});
  auto first = cover_thumb(book.string());
  ASSERT_TRUE(first);
  auto files = thumb_files();
  ASSERT_EQ(files.size(), 1u);

  // A stored thumbnail is answered as it is, without looking at the book again.
  test::write_text(thumbs() / files[0], "stored");
  EXPECT_EQ(cover_thumb(book.string()), std::optional<std::string>("stored"));

  // A new modification time is a new key; the old file stays.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, book.c_str(), times, 0), 0);
  auto again = cover_thumb(book.string());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(thumb_files().size(), 2u);
}

TEST_F(CoverThumb, NothingWithoutAUsableFirstPage) {
  sfs::path none = ws_ / "library" / "none.cbz";
  test::write_book(none, {{"notes.txt", "x"}, {"pages/", ""}});
  sfs::path bad = ws_ / "library" / "bad.cbz";
  test::write_book(bad, {{"01.jpg", "this is not a JPEG"}, {"02.jpg", *test::make_picture(".jpg", 50, 50)}});
  // A JPEG or PNG signature followed by junk goes to the JPEG or PNG decoder, which must refuse it.
  sfs::path bad_jpeg = ws_ / "library" / "bad-jpeg.cbz";
  test::write_book(bad_jpeg, {{"01.jpg", "\xFF\xD8\xFF\xE0 and then nothing of a JPEG"}});
  sfs::path bad_png = ws_ / "library" / "bad-png.cbz";
  test::write_book(bad_png, {{"01.png", std::string("\x89PNG\r\n\x1A\n", 8) + "junk junk junk junk"}});
  sfs::path not_zip = ws_ / "library" / "notzip.cbz";
  test::write_text(not_zip, "PK but not really");
  sfs::path missing = ws_ / "library" / "missing.cbz";
  for (const auto& p : {none, bad, bad_jpeg, bad_png, not_zip, missing}) EXPECT_FALSE(cover_thumb(p.string())) << p;
  // The rejected page leaves no transient file behind.
  EXPECT_TRUE(thumb_files().empty());
  EXPECT_FALSE(cover_thumb((ws_ / "library" / "a.cbz").string() + std::string(1, '\0')));
}

// What a failed attempt hands back decides whether the page server decodes the first page
// again: never for a damaged page, and not for one it already read.
TEST_F(CoverThumb, AFailedAttemptHandsBackWhatItRead) {
  using Page = CoverAttempt::Page;
  const std::string not_jpeg = "this is not a JPEG";
  sfs::path bomb = ws_ / "library" / "bomb.cbz";
  test::write_bomb_book(bomb, "fine");
  sfs::path rejected = ws_ / "library" / "rejected.cbz";
  test::write_book(rejected, {{"02.jpg", "second"}, {"01.JPG", not_jpeg}});
  sfs::path none = ws_ / "library" / "none.cbz";
  test::write_book(none, {{"notes.txt", "x"}});
  sfs::path not_zip = ws_ / "library" / "notzip.cbz";
  test::write_text(not_zip, "PK but not really");
  struct Case {
    sfs::path book;
    Page page;
    std::string name, bytes;
  } cases[] = {
      {bomb, Page::Damaged, "", ""},
      {rejected, Page::Read, "01.JPG", not_jpeg},
      {none, Page::Unread, "", ""},
      {not_zip, Page::Unread, "", ""},
      {ws_ / "library" / "missing.cbz", Page::Unread, "", ""},
  };
  for (const auto& c : cases) {
    CoverAttempt got = try_cover_thumb(c.book.string());
    EXPECT_FALSE(got.thumb) << c.book;
    EXPECT_EQ(got.page, c.page) << c.book;
    if (c.page == Page::Read) {
      EXPECT_EQ(got.page_name, c.name);
      EXPECT_EQ(got.page_bytes, c.bytes);
    }
  }
  EXPECT_TRUE(thumb_files().empty());
}

// A cover of more pixels than a cover has is refused from its header, before a pixel is
// decoded (six such books once took the window to 4 GiB); it is no page to serve in the
// thumbnail's place either, and nothing of it stays in the thumbnails folder.
TEST_F(CoverThumb, PicturesAboveThePixelLimitAreRefusedUndecoded) {
  const int side = 8192;  // kMaxPicturePixels is side x side
  ASSERT_EQ(platform::kMaxPicturePixels, int64_t{side} * side);
  struct Case {
    const char* name;
    std::string picture;
    bool made;
  } cases[] = {
      {"12000 x 12000 PNG of 400 KiB", test::zeros_png(12000, 12000), false},
      {"PNG whose header claims 70000 x 70000", test::zeros_png(8, 8, std::pair{70000u, 70000u}), false},
      {"JPEG one row over the limit", test::tiny_jpeg(side, side + 1), false},
      {"JPEG at the limit", test::tiny_jpeg(side, side), true},
      {"PNG too large to decode whole, streamed", test::zeros_png(6000, 4000), true},
  };
  for (const auto& c : cases) {
    sfs::path book = ws_ / "library" / (std::string(c.name) + ".cbz");
    test::write_book(book, {{c.picture.starts_with("\x89PNG") ? "01.png" : "01.jpg", c.picture}});
    CoverAttempt got = try_cover_thumb(book.string());
    EXPECT_EQ(got.thumb.has_value(), c.made) << c.name;
    if (got.thumb) {
      auto size = test::picture_size(*got.thumb);
      ASSERT_TRUE(size) << c.name;
      EXPECT_EQ(std::max(size->first, size->second), kThumbMaxSide) << c.name;
    } else {
      EXPECT_EQ(got.page, CoverAttempt::Page::Damaged) << c.name;
      EXPECT_TRUE(got.page_bytes.empty()) << c.name;
    }
  }
  // Only the two thumbnails made are left.
  auto files = thumb_files();
  EXPECT_EQ(files.size(), 2u);
  for (const auto& name : files) EXPECT_EQ(name.size(), 20u) << name;
}

TEST_F(CoverThumb, TransparencyBecomesWhite) {
  for (const char* suffix : {".png", ".webp"}) {
    auto picture = test::make_picture(suffix, 200, 300, true);  // left half transparent
    ASSERT_TRUE(picture) << suffix;
    sfs::path book = ws_ / "library" / (std::string("alpha") + suffix + ".cbz");
    test::write_book(book, {{std::string("1") + suffix, *picture}});
    auto thumb = cover_thumb(book.string());
    ASSERT_TRUE(thumb) << suffix;
    auto left = test::picture_pixel(*thumb, 20, 180);
    ASSERT_TRUE(left) << suffix;
    for (double band : *left) EXPECT_GT(band, 235) << suffix;
  }
}

TEST_F(CoverThumb, ConcurrentMakersOfOneBook) {
  auto picture = test::make_picture(".png", 800, 1200);
  ASSERT_TRUE(picture);
  sfs::path book = ws_ / "translated" / "a.cbz";
  test::write_book(book, {{"1.png", *picture, zip::Writer::Method::Stored}});
  std::vector<std::optional<std::string>> got(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { got[i] = cover_thumb(book.string()); });
  for (auto& t : threads) t.join();
  for (const auto& g : got) {
    ASSERT_TRUE(g);
    EXPECT_TRUE(test::picture_size(*g));
  }
  EXPECT_EQ(thumb_files().size(), 1u);
}

// Makers killed half-way leave the page they copied out and the thumbnail they were writing;
// the next maker in the folder clears them, and never a file of a maker still at work.
TEST_F(CoverThumb, ClearsWhatKilledMakersLeft) {
  const std::string ended = "99999999", alive = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool old, stays;
  } cases[] = {
      {ended + "-1700000000000000001.src.png", false, false},
      {ended + "-1700000000000000002.tmp.jpg", false, false},
      {alive + "-1700000000000000003.src.jpg", false, true},   // another thread of ours at work
      {"1700000000000000004.src.png", false, true},             // no process named: kept an hour
      {"1700000000000000005.src.png", true, false},
      {"1700000000000000006.tmp.jpg", true, false},
      {"1234567890123456.jpg", true, true},                     // a finished thumbnail
      {"notes.src.txt", true, true},                            // not a maker's name
  };
  for (const auto& c : cases) {
    test::write_text(thumbs() / c.name, "left");
    if (c.old) {
      struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 7200, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, (thumbs() / c.name).c_str(), times, 0), 0);
    }
  }
  sfs::path book = ws_ / "library" / "a.cbz";
  test::write_book(book, {{"1.jpg", *test::make_picture(".jpg", 60, 90)}});
  ASSERT_TRUE(cover_thumb(book.string()));
  for (const auto& c : cases) EXPECT_EQ(sfs::exists(thumbs() / c.name), c.stays) << c.name;
  // Its own transient files are gone too: only the new thumbnail came.
  EXPECT_EQ(thumb_files().size(), 5u);
}

}  // namespace
}  // namespace kobarin
