#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/json.h"
#include "library/page_server.h"
#include "page_support.h"
#include "support/temp.h"

namespace kobarin {
namespace {

namespace sfs = std::filesystem;
using test::BookEntry;
using test::cbz_url;
using Method = zip::Writer::Method;

// A status of -1 means that no usable header line came back.
struct Served {
  int status = -1;
  Json headers;
  std::string body;
};

// Through the real tool, as a test of what the shell hands to the web view.
Served serve_through_invoke(const std::string& url) {
  // The tool writes the status and headers as one line of JSON to standard error and the body to
  // standard output. The exit code is expected to be 0 even when the status is a failure such as
  // 404.
  auto r = test::run_invoke({"--url", url});
  Served s;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto line = r.err.substr(0, r.err.find('\n'));
  // With exceptions off, bad JSON gives a discarded value, which is not an object, so the check
  // below reports it instead of a throw ending the test.
  Json head = Json::parse(line, nullptr, false);
  EXPECT_TRUE(head.is_object()) << r.err;
  if (!head.is_object()) return s;
  // The 1 is the line's newline; further text on standard error would make the size differ.
  EXPECT_EQ(r.err.size(), line.size() + 1) << "one line only: " << r.err;
  s.status = head.value("status", -1);
  s.headers = head.value("headers", Json::object());
  s.body = r.out;
  return s;
}

// The lists compared with this are not alphabetical, so it relies on Json keeping keys in the
// order they were read.
std::vector<std::string> header_names(const Json& headers) {
  std::vector<std::string> names;
  for (auto it = headers.begin(); it != headers.end(); ++it) names.push_back(it.key());
  return names;
}

// Corrupts one byte in the middle of the first entry's data (which runs up to the next
// record signature).
void damage_first_entry(const sfs::path& book) {
  auto bytes = read_file(book);
  ASSERT_TRUE(bytes);
  std::string& b = *bytes;
  // Reads two bytes as a little-endian number, as ZIP stores them.
  auto u16 = [&](size_t at) { return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8; };
  // A local file header has 30 fixed bytes, with the name's length at 26 and the extra field's at
  // 28; the data follows both. For "1.jpg" without an extra field it starts at 35.
  size_t data = 30 + u16(26) + u16(28);
  size_t end = b.size();
  // The nearest of the three signatures ends the data: another entry, the central directory or a
  // data descriptor. A signature that isn't found gives npos, the largest size_t, so min leaves
  // the end as it was.
  for (const char* sig : {"PK\x03\x04", "PK\x01\x02", "PK\x07\x08"}) end = std::min(end, b.find(sig, data));
  ASSERT_GT(end, data + 4);
  // XOR with a value other than zero is sure to change the byte, and the file's length stays the
  // same, so the offsets in the archive still hold.
  b[data + (end - data) / 2] ^= 0x5a;
  test::write_text(book, b);
}

// Each page has a text of its own, so a wrong page shows up in the body. pages_[i] belongs to the
// entry with number i in its name, which is not its place in page order: "sub/02.png" sorts last,
// so p=4 gives pages_[2].
class PageServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ws_ = tmp_.path() / "lib";
    test::make_workspace(ws_);
    for (int i = 0; i < 5; ++i) pages_.push_back("page " + std::to_string(i) + std::string(3000, char('a' + i)));
    book_ = ws_ / "library" / "A b#?%.cbz";  // characters that must survive the encoding
    test::write_book(book_, {{"__MACOSX/._01.jpg", "junk"},
                             {"ComicInfo.xml", "<ComicInfo/>"},
                             {"04.WEBP", pages_[4], Method::Stored},
                             {"00.jpg", pages_[0]},
                             {"sub/02.png", pages_[2]},
                             {"01.jpeg", pages_[1], Method::Stored},
                             {"03.gif", pages_[3]},
                             {"notes.txt", "x"}});
  }
  test::TempHome home_;
  test::TempDir tmp_;
  sfs::path ws_, book_;
  std::vector<std::string> pages_;
};

// A query that isn't understood falls back to the first page: a page that is no number, a capital
// P, an unknown second parameter or "Thumb" with a capital. A plus sign before the number is
// accepted.
TEST_F(PageServer, PagesInPageOrder) {
  struct Case {
    std::optional<std::string> query;
    int page;
    const char* type;
  } cases[] = {
      {std::nullopt, 0, "image/jpeg"}, {"p=0", 0, "image/jpeg"}, {"p=1", 1, "image/jpeg"},
      {"p=2", 3, "image/gif"},  // "03.gif" sorts before "04.WEBP" and "sub/02.png"
      {"p=+2", 3, "image/gif"}, {"p=3", 4, "image/webp"}, {"p=4", 2, "image/png"},
      {"p=x", 0, "image/jpeg"}, {"P=2", 0, "image/jpeg"}, {"p=2&q=1", 0, "image/jpeg"},
      {"Thumb", 0, "image/jpeg"},
  };
  for (const auto& c : cases) {
    HttpResponse r = serve_cbz_url(cbz_url(book_.string(), c.query));
    ASSERT_EQ(r.status, 200) << c.query.value_or("(none)");
    EXPECT_EQ(r.body, pages_[c.page]) << c.query.value_or("(none)");
    ASSERT_FALSE(r.headers.empty());
    // Content-Type has to be the first header, not merely present.
    EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Content-Type", c.type}));
  }
}

// Other tools write one name twice (an archive appended to, names made alike by an encoding):
// each page is its own entry, never the first one of its name again.
TEST_F(PageServer, PagesSharingANameAreEachServed) {
  // Pages of one name keep their order in the archive, so A1 comes before A2, and both before B.
  // The two cases write to the same path, so the second also shows that a rewritten book is read
  // afresh.
  struct Case {
    std::vector<BookEntry> entries;
    std::vector<std::string> served;
  } cases[] = {
      {{{"p.jpg", "first"}, {"p.jpg", "second"}}, {"first", "second"}},
      {{{"b.jpg", "B"}, {"a.jpg", "A1", Method::Stored}, {"a.jpg", "A2"}}, {"A1", "A2", "B"}},
  };
  for (const auto& c : cases) {
    sfs::path book = ws_ / "library" / "twice.cbz";
    test::write_book(book, c.entries);
    for (std::size_t i = 0; i < c.served.size(); ++i) {
      HttpResponse r = serve_cbz_url(cbz_url(book.string(), "p=" + std::to_string(i)));
      ASSERT_EQ(r.status, 200) << i;
      EXPECT_EQ(r.body, c.served[i]) << i;
    }
  }
}

TEST_F(PageServer, FailuresCarryTheirStatusAlone) {
  // This archive exists and lies in a folder called library, but nothing has made "elsewhere" a
  // workspace, so it is refused with 403.
  sfs::path outside = tmp_.path() / "elsewhere" / "library" / "A.cbz";
  test::write_book(outside, {{"1.jpg", "x"}});
  sfs::path not_zip = ws_ / "library" / "not-zip.cbz";
  test::write_text(not_zip, "plain text, no archive");
  sfs::path empty = ws_ / "translated" / "empty.cbz";
  test::write_book(empty, {{"ComicInfo.xml", "<x/>"}});
  sfs::path damaged = ws_ / "library" / "damaged.cbz";
  // The second page stays whole, to show that damage to one entry leaves the others readable.
  test::write_book(damaged, {{"1.jpg", std::string(20000, 'q')}, {"2.jpg", "fine"}});
  damage_first_entry(damaged);
  sfs::path damaged_stored = ws_ / "library" / "damaged-stored.cbz";
  // Stored data has no compressed stream that could fail to unpack, so the changed byte shows in
  // the checksum alone.
  test::write_book(damaged_stored, {{"1.jpg", std::string(2000, 'q'), Method::Stored}});
  damage_first_entry(damaged_stored);
  sfs::path bomb = ws_ / "library" / "bomb.cbz";
  test::write_bomb_book(bomb, "fine");
  sfs::path capital = ws_ / "Library" / "A.cbz";
  test::write_book(capital, {{"1.jpg", "x"}});

  // A real archive outside any workspace, reached through a NUL in the decoded path.
  sfs::path secret = tmp_.path() / "secret.zip";
  test::write_book(secret, {{"1.jpg", "secret"}});
  // The whole string ends like a library book, but a function that takes a C string would stop at
  // the NUL and open secret.zip. The answer has to be 403, with nothing of that file in it.
  std::string nul_url = cbz_url(secret.string() + std::string(1, '\0') + ws_.string() + "/library/A.cbz", "p=0");

  // A path that isn't a book's gives 403, even one with ".." that leads back to a real book. A
  // proper path with no file or no such page gives 404, a file that is no archive 415, and a page
  // that can't be unpacked 500. The largest 64-bit number is simply a page that isn't there, and
  // must not wrap round to one that is.
  struct Case {
    std::string url;
    int status;
  } cases[] = {
      {cbz_url(book_.string(), "p=5"), 404},
      {cbz_url(book_.string(), "p=18446744073709551615"), 404},
      {cbz_url((ws_ / "library" / "missing.cbz").string(), std::nullopt), 404},
      {cbz_url((ws_ / "library" / "missing.cbz").string(), "thumb"), 404},
      {cbz_url(outside.string(), std::nullopt), 403},
      {cbz_url(capital.string(), std::nullopt), 403},
      {cbz_url(ws_.string() + "/library/../library/" + book_.filename().string(), std::nullopt), 403},
      {nul_url, 403},
      {cbz_url(book_.string() + std::string(1, '\0'), std::nullopt), 403},
      {"cbz://localhost/", 403},
      {"cbz://localhost/%zz", 403},
      {cbz_url(not_zip.string(), std::nullopt), 415},
      {cbz_url(empty.string(), std::nullopt), 404},
      {cbz_url(empty.string(), "thumb"), 404},
      {cbz_url(damaged.string(), "p=0"), 500},
      {cbz_url(damaged.string(), "p=1"), 200},
      {cbz_url(damaged_stored.string(), "p=0"), 500},
      {cbz_url(damaged.string(), "thumb"), 500},
      {cbz_url(bomb.string(), "p=0"), 500},
      {cbz_url(bomb.string(), "thumb"), 500},
      {cbz_url(bomb.string(), "p=1"), 200},
      {cbz_url(ws_.string() + "/library", std::nullopt), 403},
      {cbz_url((ws_ / "library").string() + "/x.cbz/", std::nullopt), 404},
  };
  // The 200 rows are the good pages beside bad ones; for the others even a stray header counts as
  // a failure.
  for (const auto& c : cases) {
    HttpResponse r = serve_cbz_url(c.url);
    EXPECT_EQ(r.status, c.status) << c.url;
    if (r.status != 200) {
      EXPECT_TRUE(r.headers.empty()) << c.url;
      EXPECT_TRUE(r.body.empty()) << c.url;
    }
  }
}

// A page of zeros deflates to almost nothing; above the ceiling it is answered like an
// unreadable page, as a page and as a cover, and no copy of it lands in the thumbnails.
TEST_F(PageServer, PagesAboveTheCeilingAreUnreadable) {
  sfs::path over = ws_ / "library" / "over.cbz";
  test::write_zeros_book(over, kMaxPageSize + 1);
  sfs::path over_stored = ws_ / "library" / "over-stored.cbz";
  test::write_zeros_book(over_stored, kMaxPageSize + 1, true);
  sfs::path at = ws_ / "library" / "at.cbz";
  test::write_zeros_book(at, kMaxPageSize);
  // The limit itself is still served: kMaxPageSize bytes pass and one more gives 500. The small
  // page after the large one, 4 bytes long, still comes.
  struct Case {
    sfs::path book;
    const char* query;
    int status;
    std::size_t body;
  } cases[] = {
      {over, "p=0", 500, 0},       {over, "thumb", 500, 0},        {over, "p=1", 200, 4},
      {over_stored, "p=0", 500, 0}, {over_stored, "thumb", 500, 0}, {at, "p=0", 200, kMaxPageSize},
  };
  for (const auto& c : cases) {
    HttpResponse r = serve_cbz_url(cbz_url(c.book.string(), c.query));
    EXPECT_EQ(r.status, c.status) << c.book << " " << c.query;
    EXPECT_EQ(r.body.size(), c.body) << c.book << " " << c.query;
  }
  std::error_code ec;
  // Either an empty folder or none will do. is_empty answers false when the folder is missing,
  // with the error put in ec instead of thrown, so exists is asked as well.
  EXPECT_TRUE(sfs::is_empty(ws_ / "system" / "thumbs", ec) || !sfs::exists(ws_ / "system" / "thumbs"));
}

TEST_F(PageServer, ThroughInvokeHeadersAndBodies) {
  // The cover comes out 240 wide with its height in proportion: 900 * 240 / 600 = 360.
  auto picture = test::make_picture(".png", 600, 900);
  ASSERT_TRUE(picture);
  sfs::path covered = ws_ / "translated" / "covered.cbz";
  test::write_book(covered, {{"01.png", *picture}});
  sfs::path bad_cover = ws_ / "library" / "bad-cover.cbz";
  test::write_book(bad_cover, {{"01.webp", "not really webp"}});

  // The order matters here, as header_names gives the names in the order they were sent.
  const std::vector<std::string> page_headers = {"Content-Type", "Cache-Control", "Access-Control-Allow-Origin",
                                                 "Access-Control-Expose-Headers"};
  // Page 3 is "04.WEBP", whose text is pages_[4]; the capital extension still gives image/webp.
  Served page = serve_through_invoke(cbz_url(book_.string(), "p=3"));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(header_names(page.headers), page_headers);
  EXPECT_EQ(page.headers["Content-Type"], "image/webp");
  EXPECT_EQ(page.headers["Cache-Control"], "max-age=300");
  EXPECT_EQ(page.headers["Access-Control-Allow-Origin"], "*");
  EXPECT_NE(page.headers["Access-Control-Expose-Headers"].get<std::string>().find("Content-Type"), std::string::npos);
  EXPECT_EQ(page.body, pages_[4]);

  Served thumb = serve_through_invoke(cbz_url(covered.string(), "thumb"));
  EXPECT_EQ(thumb.status, 200);
  EXPECT_EQ(header_names(thumb.headers), page_headers);
  EXPECT_EQ(thumb.headers["Content-Type"], "image/jpeg");
  // A cover may be kept for a day, 86400 seconds, and a page for 5 minutes. The fallback below has
  // the page's shorter time, which tells it from a made cover.
  EXPECT_EQ(thumb.headers["Cache-Control"], "max-age=86400");
  EXPECT_EQ(thumb.headers["Access-Control-Allow-Origin"], "*");
  auto size = test::picture_size(thumb.body);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (std::pair<int, int>{240, 360}));

  // A cover that can't be made: the first page itself, as a page.
  Served fallback = serve_through_invoke(cbz_url(bad_cover.string(), "thumb"));
  EXPECT_EQ(fallback.status, 200);
  EXPECT_EQ(fallback.headers["Content-Type"], "image/webp");
  EXPECT_EQ(fallback.headers["Cache-Control"], "max-age=300");
  EXPECT_EQ(fallback.body, "not really webp");

  struct Case {
    std::string url;
    int status;
  } failures[] = {
      {cbz_url((tmp_.path() / "x" / "library" / "A.cbz").string(), std::nullopt), 403},
      {cbz_url((ws_ / "library" / "missing.cbz").string(), "p=0"), 404},
      {cbz_url(book_.string(), "p=5"), 404},
  };
  // Here the status has to arrive in the header line; serve_through_invoke itself checks that the
  // tool still ends with exit code 0.
  for (const auto& c : failures) {
    Served s = serve_through_invoke(c.url);
    EXPECT_EQ(s.status, c.status) << c.url;
    EXPECT_TRUE(s.headers.empty()) << c.url;
    EXPECT_TRUE(s.body.empty()) << c.url;
  }
}

// A page asked for at a width: a wider one comes made at that width, its height in proportion,
// upright, a JPEG for a JPEG and a PNG (transparency kept) for the rest; one no wider comes as
// it is. Either way the headers tell both sizes.
TEST_F(PageServer, PagesComeAtTheWidthAsked) {
  // The names are the key between this table, the archive and the cases below, so they must differ
  // from one another.
  struct Picture {
    const char* name;
    std::optional<std::string> bytes;
  } pictures[] = {
      {"tall.jpg", test::make_picture(".jpg", 1280, 1920)},
      {"spread.jpg", test::make_picture(".jpg", 3000, 2000)},
      {"clear.png", test::make_picture(".png", 1000, 500, true)},
      {"plain.png", test::make_picture(".png", 900, 1300)},
      {"a.webp", test::make_picture(".webp", 800, 1200)},
      {"a.gif", test::make_picture(".gif", 600, 900)},
      {"turned.jpg", test::make_turned_jpeg(1200, 800, 6)},  // shown 800 x 1200
      {"narrow.jpg", test::make_picture(".jpg", 300, 420)},
  };
  std::vector<BookEntry> entries;
  for (const auto& p : pictures) {
    ASSERT_TRUE(p.bytes) << p.name;
    entries.push_back({p.name, *p.bytes});
  }
  sfs::path book = ws_ / "library" / "sized.cbz";
  test::write_book(book, entries);
  // The server counts pages in sorted order, which is not the order of the table, so the number is
  // looked up by name. A name that isn't there would give the page count, one past the last page.
  auto page_of = [&](std::string_view name) {
    auto names = cbz_pages(book.string());
    return std::find(names->begin(), names->end(), name) - names->begin();
  };

  // Heights are rounded to the nearest whole pixel, halves upwards: 3000 x 2000 at 448 gives
  // 298.67, so 299; 1280 x 1920 at 1279 gives 1918.5, so 1919, and at 1 gives 1.5, so 2. Widths
  // are compared with the picture as shown: turned.jpg is stored 1200 wide but shown 800 wide, so
  // at 800 its own bytes come. A narrow page is not enlarged.
  struct Case {
    const char* page;
    int width;
    const char* type;
    std::pair<int, int> size;  // of the answer
    std::pair<int, int> page_size;
    bool own;  // the page's own bytes
  } cases[] = {
      {"tall.jpg", 448, "image/jpeg", {448, 672}, {1280, 1920}, false},
      {"tall.jpg", 1, "image/jpeg", {1, 2}, {1280, 1920}, false},
      {"tall.jpg", 1279, "image/jpeg", {1279, 1919}, {1280, 1920}, false},
      {"tall.jpg", 1280, "image/jpeg", {1280, 1920}, {1280, 1920}, true},
      {"tall.jpg", 4096, "image/jpeg", {1280, 1920}, {1280, 1920}, true},
      {"spread.jpg", 448, "image/jpeg", {448, 299}, {3000, 2000}, false},
      {"clear.png", 300, "image/png", {300, 150}, {1000, 500}, false},
      {"plain.png", 450, "image/png", {450, 650}, {900, 1300}, false},
      {"a.webp", 200, "image/png", {200, 300}, {800, 1200}, false},
      {"a.gif", 300, "image/png", {300, 450}, {600, 900}, false},
      {"turned.jpg", 400, "image/jpeg", {400, 600}, {800, 1200}, false},
      {"turned.jpg", 800, "image/jpeg", {800, 1200}, {800, 1200}, true},
      {"narrow.jpg", 448, "image/jpeg", {300, 420}, {300, 420}, true},
  };
  for (const auto& c : cases) {
    std::string what = std::string(c.page) + " at " + std::to_string(c.width);
    auto index = page_of(c.page);
    HttpResponse r = serve_cbz_url(cbz_url(book.string(), "p=" + std::to_string(index) + "&w=" + std::to_string(c.width)));
    ASSERT_EQ(r.status, 200) << what;
    // A map makes the headers easy to look up by name; one that is missing reads as an empty
    // string and fails its comparison.
    std::map<std::string, std::string> headers(r.headers.begin(), r.headers.end());
    EXPECT_EQ(headers["Content-Type"], c.type) << what;
    auto size_text = [](std::pair<int, int> s) { return std::to_string(s.first) + "x" + std::to_string(s.second); };
    EXPECT_EQ(headers["X-Picture-Size"], size_text(c.size)) << what;
    EXPECT_EQ(headers["X-Page-Size"], size_text(c.page_size)) << what;
    EXPECT_NE(headers["Access-Control-Expose-Headers"].find("X-Picture-Size, X-Page-Size"), std::string::npos) << what;
    // The names are compared as string_view, because comparing two char pointers would compare
    // addresses and not text.
    const std::string& own = *pictures[std::find_if(std::begin(pictures), std::end(pictures),
                                                    [&](const Picture& p) { return std::string_view(p.name) == c.page; }) -
                                       std::begin(pictures)]
                                  .bytes;
    EXPECT_EQ(r.body == own, c.own) << what;
    if (!c.own) {
      // what the body holds is what the headers say, upright (no Exif left to turn it again)
      EXPECT_EQ(test::picture_size(r.body), c.size) << what;
      // A JPEG starts with the bytes FF D8 FF, so the body must start with them exactly when the
      // type says JPEG.
      EXPECT_EQ(r.body.substr(0, 3) == "\xFF\xD8\xFF", std::string_view(c.type) == "image/jpeg") << what;
    }
  }

  // The transparent half stays transparent, the other half opaque.
  auto clear = serve_cbz_url(cbz_url(book.string(), "p=" + std::to_string(page_of("clear.png")) + "&w=300"));
  // The answer is 300 x 150, so x = 40 lies well inside the left half and x = 260 well inside the
  // right, away from the edge where scaling may mix the two.
  auto left = test::picture_pixel(clear.body, 40, 75), right = test::picture_pixel(clear.body, 260, 75);
  ASSERT_TRUE(left && right);
  // Four channels mean that alpha was kept; it is the one at index 3.
  ASSERT_EQ(left->size(), 4u);
  EXPECT_EQ((*left)[3], 0);
  EXPECT_EQ((*right)[3], 255);
  // The shrunk picture is the page's, not another: its colour runs left to right as the page's.
  auto shrunk = serve_cbz_url(cbz_url(book.string(), "p=" + std::to_string(page_of("tall.jpg")) + "&w=448"));
  // Both points are 10 pixels from a side of the 448 x 672 answer, at half its height. The limits
  // of 30 and 225 leave room for what scaling and JPEG do to the exact values.
  auto a = test::picture_pixel(shrunk.body, 10, 336), b = test::picture_pixel(shrunk.body, 438, 336);
  ASSERT_TRUE(a && b);
  EXPECT_LT((*a)[0], 30);
  EXPECT_GT((*b)[0], 225);

  // Through the real tool, the headers reach the shell.
  Served through = serve_through_invoke(cbz_url(book.string(), "p=" + std::to_string(page_of("tall.jpg")) + "&w=448"));
  EXPECT_EQ(through.status, 200);
  EXPECT_EQ(through.headers["X-Picture-Size"], "448x672");
  EXPECT_EQ(through.headers["X-Page-Size"], "1280x1920");
  EXPECT_EQ(test::picture_size(through.body), (std::pair<int, int>{448, 672}));
}

// A width out of bounds, a page that isn't a picture, one damaged past its header and one too
// large to decode: each a status alone, which the preview shows as a broken page.
TEST_F(PageServer, SizedPagesFailClearly) {
  auto jpeg = test::make_picture(".jpg", 800, 1200);
  auto tiff = test::make_picture(".tif", 800, 1200);
  ASSERT_TRUE(jpeg && tiff);
  // The first 400 bytes are kept and the rest is filler, so the file still begins as a JPEG but
  // its picture data is lost.
  std::string cut = jpeg->substr(0, 400) + std::string(400, '\x55');
  sfs::path book = ws_ / "library" / "bad-pages.cbz";
  // The names claim .jpg or .png whatever the bytes are: 2.png holds a TIFF and 1.jpg plain text.
  // A sized page has to be decoded, so its contents decide the answer and not its extension.
  test::write_book(book, {{"0.jpg", *jpeg},
                          {"1.jpg", "not a picture at all"},
                          {"2.png", *tiff},
                          {"3.jpg", cut},
                          {"4.png", test::zeros_png(16, 16, std::pair<uint32_t, uint32_t>{9000, 9000})},
                          {"5.png", test::zeros_png(16, 16, std::pair<uint32_t, uint32_t>{0, 16})}});
  // Widths from 1 to 4096 are taken, and 0, 4097, a negative one, an empty one and a word give
  // 400. The width is checked before the page number: p=9 gives 400 with w=0 but 404 with w=448. A
  // page that can't be read as a picture gives 422, and one too large gives 413.
  struct Case {
    const char* query;
    int status;
  } cases[] = {
      {"p=0&w=0", 400},    {"p=0&w=4097", 400}, {"p=0&w=-1", 400},   {"p=0&w=", 400},
      {"p=0&w=x", 400},    {"p=9&w=0", 400},    {"p=0&w=448", 200},  {"p=1&w=448", 422},
      {"p=1", 200},  // asked as it is, a page is still its bytes, whatever they are
      {"p=2&w=448", 422},  // a TIFF: a format the preview doesn't read
      {"p=3&w=448", 422},  {"p=4&w=448", 413},  {"p=5&w=448", 422},  {"p=9&w=448", 404},
  };
  for (const auto& c : cases) {
    HttpResponse r = serve_cbz_url(cbz_url(book.string(), c.query));
    EXPECT_EQ(r.status, c.status) << c.query;
    if (r.status != 200) {
      EXPECT_TRUE(r.headers.empty()) << c.query;
      EXPECT_TRUE(r.body.empty()) << c.query;
    }
  }
  // A bad width is refused before the book is looked at.
  EXPECT_EQ(serve_cbz_url(cbz_url((tmp_.path() / "elsewhere.cbz").string(), "p=0&w=0")).status, 400);
  // Getting ready for sized pages needs no book, and answers nothing else.
  HttpResponse ready = serve_cbz_url("cbz://localhost/?prepare");
  // 204 means done, with nothing to send. Without "?prepare" the same URL is a path that names no
  // book and gives 403, as tested above.
  EXPECT_EQ(ready.status, 204);
  EXPECT_TRUE(ready.headers.empty() && ready.body.empty());
}

TEST_F(PageServer, CbzPagesCommand) {
  sfs::path not_zip = ws_ / "library" / "not-zip.cbz";
  test::write_text(not_zip, "plain text, no archive");
  sfs::path empty = ws_ / "library" / "empty.cbz";
  test::write_book(empty, {{"a.txt", "x"}});

  auto ok = test::run_invoke({"cbz_pages", Json{{"path", book_.string()}}.dump()});
  EXPECT_EQ(ok.exit_code, 0);
  // This order is what p= counts in, so a place in this list can be used as the page number in a
  // URL.
  EXPECT_EQ(ok.answer["ok"], Json::parse(R"(["00.jpg","01.jpeg","03.gif","04.WEBP","sub/02.png"])"));
  auto none = test::run_invoke({"cbz_pages", Json{{"path", empty.string()}}.dump()});
  // A book without pages is an empty list here, whereas asking the server for its first page gives
  // 404.
  EXPECT_EQ(none.answer["ok"], Json::array());

  // No such file was written, yet the error speaks of the workspace: the path is judged before the
  // disk is asked for the file.
  auto outside = cbz_pages((tmp_.path() / "library" / "A.cbz").string());
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "Not a book in this workspace");
  auto missing = cbz_pages((ws_ / "library" / "missing.cbz").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), os_error_text(ENOENT));
  auto bad = cbz_pages(not_zip.string());
  ASSERT_FALSE(bad);
  // The archive reader's own message is passed on unchanged, so the test takes its text from there
  // and doesn't spell it out.
  EXPECT_EQ(bad.error(), zip::Archive::open(not_zip).error());

  auto no_arg = test::run_invoke({"cbz_pages", "{}"});
  EXPECT_EQ(no_arg.exit_code, 1);
  EXPECT_TRUE(no_arg.answer.contains("error"));
}

}  // namespace
}  // namespace kobarin
