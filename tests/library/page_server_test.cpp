#include <gtest/gtest.h>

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

struct Served {
  int status = -1;
  Json headers;
  std::string body;
};

// Through the real tool, as a test of what the shell hands to the web view.
Served serve_through_invoke(const std::string& url) {
  auto r = test::run_invoke({"--url", url});
  Served s;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto line = r.err.substr(0, r.err.find('\n'));
  Json head = Json::parse(line, nullptr, false);
  EXPECT_TRUE(head.is_object()) << r.err;
  if (!head.is_object()) return s;
  EXPECT_EQ(r.err.size(), line.size() + 1) << "one line only: " << r.err;
  s.status = head.value("status", -1);
  s.headers = head.value("headers", Json::object());
  s.body = r.out;
  return s;
}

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
  auto u16 = [&](size_t at) { return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8; };
  size_t data = 30 + u16(26) + u16(28);
  size_t end = b.size();
  for (const char* sig : {"PK\x03\x04", "PK\x01\x02", "PK\x07\x08"}) end = std::min(end, b.find(sig, data));
  ASSERT_GT(end, data + 4);
  b[data + (end - data) / 2] ^= 0x5a;
  test::write_text(book, b);
}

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
    EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Content-Type", c.type}));
  }
}

// Other tools write one name twice (an archive appended to, names made alike by an encoding):
// each page is its own entry, never the first one of its name again.
TEST_F(PageServer, PagesSharingANameAreEachServed) {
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
  sfs::path outside = tmp_.path() / "elsewhere" / "library" / "A.cbz";
  test::write_book(outside, {{"1.jpg", "x"}});
  sfs::path not_zip = ws_ / "library" / "not-zip.cbz";
  test::write_text(not_zip, "plain text, no archive");
  sfs::path empty = ws_ / "translated" / "empty.cbz";
  test::write_book(empty, {{"ComicInfo.xml", "<x/>"}});
  sfs::path damaged = ws_ / "library" / "damaged.cbz";
  test::write_book(damaged, {{"1.jpg", std::string(20000, 'q')}, {"2.jpg", "fine"}});
  damage_first_entry(damaged);
  sfs::path damaged_stored = ws_ / "library" / "damaged-stored.cbz";
  test::write_book(damaged_stored, {{"1.jpg", std::string(2000, 'q'), Method::Stored}});
  damage_first_entry(damaged_stored);
  sfs::path bomb = ws_ / "library" / "bomb.cbz";
  test::write_bomb_book(bomb, "fine");
  sfs::path capital = ws_ / "Library" / "A.cbz";
  test::write_book(capital, {{"1.jpg", "x"}});

  // A real archive outside any workspace, reached through a NUL in the decoded path.
  sfs::path secret = tmp_.path() / "secret.zip";
  test::write_book(secret, {{"1.jpg", "secret"}});
  std::string nul_url = cbz_url(secret.string() + std::string(1, '\0') + ws_.string() + "/library/A.cbz", "p=0");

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
  EXPECT_TRUE(sfs::is_empty(ws_ / "system" / "thumbs", ec) || !sfs::exists(ws_ / "system" / "thumbs"));
}

TEST_F(PageServer, ThroughInvokeHeadersAndBodies) {
  auto picture = test::make_picture(".png", 600, 900);
  ASSERT_TRUE(picture);
  sfs::path covered = ws_ / "translated" / "covered.cbz";
  test::write_book(covered, {{"01.png", *picture}});
  sfs::path bad_cover = ws_ / "library" / "bad-cover.cbz";
  test::write_book(bad_cover, {{"01.webp", "not really webp"}});

  const std::vector<std::string> page_headers = {"Content-Type", "Cache-Control", "Access-Control-Allow-Origin",
                                                 "Access-Control-Expose-Headers"};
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
  for (const auto& c : failures) {
    Served s = serve_through_invoke(c.url);
    EXPECT_EQ(s.status, c.status) << c.url;
    EXPECT_TRUE(s.headers.empty()) << c.url;
    EXPECT_TRUE(s.body.empty()) << c.url;
  }
}

TEST_F(PageServer, CbzPagesCommand) {
  sfs::path not_zip = ws_ / "library" / "not-zip.cbz";
  test::write_text(not_zip, "plain text, no archive");
  sfs::path empty = ws_ / "library" / "empty.cbz";
  test::write_book(empty, {{"a.txt", "x"}});

  auto ok = test::run_invoke({"cbz_pages", Json{{"path", book_.string()}}.dump()});
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.answer["ok"], Json::parse(R"(["00.jpg","01.jpeg","03.gif","04.WEBP","sub/02.png"])"));
  auto none = test::run_invoke({"cbz_pages", Json{{"path", empty.string()}}.dump()});
  EXPECT_EQ(none.answer["ok"], Json::array());

  auto outside = cbz_pages((tmp_.path() / "library" / "A.cbz").string());
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "Not a book in this workspace");
  auto missing = cbz_pages((ws_ / "library" / "missing.cbz").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), os_error_text(ENOENT));
  auto bad = cbz_pages(not_zip.string());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), zip::Archive::open(not_zip).error());

  auto no_arg = test::run_invoke({"cbz_pages", "{}"});
  EXPECT_EQ(no_arg.exit_code, 1);
  EXPECT_TRUE(no_arg.answer.contains("error"));
}

}  // namespace
}  // namespace kobarin
