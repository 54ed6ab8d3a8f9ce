#include <gtest/gtest.h>
#include <unistd.h>

#include "library/page_server.h"
#include "support/temp.h"

namespace kobarin {
namespace {

using namespace std::string_literals;

TEST(CbzUrl, DecodesTheBookPath) {
  struct Case {
    std::string raw;
    std::string book;
  } cases[] = {
      {"/%2FUsers%2Fme%2Flib%2Flibrary%2FA.cbz", "/Users/me/lib/library/A.cbz"},
      {"/%2fa%2Fb", "/a/b"},                       // both letter cases
      {"///%2Fa", "/a"},                           // every leading "/" goes
      {"/a%zzb", "a%zzb"},                         // not hex: stays as written
      {"/a%", "a%"},                               // trailing "%"
      {"/a%4", "a%4"},                             // one character after "%"
      {"/a%%41", "a%A"},                           // the first "%" starts no escape
      {"/a%+5b", "a\x05" "b"},                     // "+" and one digit is a number too
      {"/a%-5b", "a%-5b"},
      {"/a%2", "a%2"},
      {"/%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9"},     // UTF-8 built from escapes
      {"/a%FFb", "a\xEF\xBF\xBD" "b"},             // invalid UTF-8 becomes U+FFFD
      {"/%E3%81", "\xEF\xBF\xBD"},                 // a cut sequence is one U+FFFD
      {"/%2Fws%2Flibrary%2Fa.cbz%00x", "/ws/library/a.cbz\0x"s},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_book_path(c.raw), c.book) << c.raw;
}

TEST(CbzUrl, ReadsThePageIndex) {
  struct Case {
    const char* query;
    uint64_t page;
  } cases[] = {
      {"p=2", 2},    {"p=+2", 2},  {"p=0", 0},   {"p=x", 0},    {"P=2", 0},   {"p=2&q=1", 0},
      {"q=1&p=2", 0}, {"p=", 0},   {"p=+", 0},   {"p=++2", 0},  {"p=-1", 0},  {"p= 2", 0},
      {"thumb", 0},  {"", 0},      {"p=18446744073709551615", 18446744073709551615ull},
      {"p=18446744073709551616", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(page_index_from_query(c.query), c.page) << c.query;
}

TEST(CbzUrl, SplitsWholeUrls) {
  struct Case {
    const char* url;
    const char* book;
    uint64_t page;
    bool thumb;
  } cases[] = {
      {"cbz://localhost/%2Fw%2Flibrary%2Fa.cbz?p=3", "/w/library/a.cbz", 3, false},
      {"cbz://localhost/%2Fw%2Flibrary%2Fa.cbz", "/w/library/a.cbz", 0, false},
      {"cbz://localhost/%2Fw%2Flibrary%2Fa.cbz?thumb", "/w/library/a.cbz", 0, true},
      {"cbz://localhost/%2Fw%2Flibrary%2Fa.cbz?Thumb", "/w/library/a.cbz", 0, false},
      {"cbz://localhost/%2Fw%2Flibrary%2Fa.cbz?thumb=1", "/w/library/a.cbz", 0, false},
      {"cbz://other/%2Fx.cbz?p=1#frag", "/x.cbz", 1, false},  // host not examined, fragment dropped
      {"cbz://v1000-1700000000/%2Fw%2Flibrary%2Fa.cbz?p=3", "/w/library/a.cbz", 3, false},  // a version host
      {"CBZ://localhost//x.cbz?p=1", "x.cbz", 1, false},
      {"cbz://localhost", "", 0, false},
      {"cbz://localhost?thumb", "", 0, true},
      {"/%2Fx.cbz?p=4", "/x.cbz", 4, false},
  };
  for (const auto& c : cases) {
    CbzRequest r = parse_cbz_url(c.url);
    EXPECT_EQ(r.book, c.book) << c.url;
    EXPECT_EQ(r.page, c.page) << c.url;
    EXPECT_EQ(r.thumb, c.thumb) << c.url;
  }
}

// The width comes last, in plain digits from 1 to 4096; anything else asked as a width is
// out of bounds (-1), and a query with no width asks for none (0).
TEST(CbzUrl, ReadsTheWidthAsked) {
  struct Case {
    const char* query;
    uint64_t page;
    int width;
  } cases[] = {
      {"p=3&w=448", 3, 448},  {"p=3&w=1", 3, 1},       {"p=3&w=4096", 3, 4096}, {"w=640", 0, 640},
      {"p=3", 3, 0},          {"p=3&w=0", 3, -1},      {"p=3&w=4097", 3, -1},   {"p=3&w=", 3, -1},
      {"p=3&w=-5", 3, -1},    {"p=3&w=+5", 3, -1},     {"p=3&w=5x", 3, -1},     {"p=3&w= 5", 3, -1},
      {"p=3&w=00448", 3, -1}, {"p=3&w=99999999999", 3, -1}, {"p=3&w=4e3", 3, -1}, {"p=3&w=448&q=1", 3, -1},
      {"thumb", 0, 0},        {"p=3&W=448", 0, 0},      {"prepare", 0, 0},
  };
  for (const auto& c : cases) {
    CbzRequest r = parse_cbz_url("cbz://localhost/%2Fw%2Flibrary%2Fa.cbz?"s + c.query);
    EXPECT_EQ(r.page, c.page) << c.query;
    EXPECT_EQ(r.width, c.width) << c.query;
    EXPECT_EQ(r.book, "/w/library/a.cbz") << c.query;
    EXPECT_EQ(r.prepare, c.query == "prepare"s) << c.query;
  }
  EXPECT_TRUE(parse_cbz_url("cbz://localhost/?prepare").prepare);
  EXPECT_FALSE(parse_cbz_url("cbz://localhost/?prepare=1").prepare);
}

TEST(CbzUrl, ContentTypeFromTheEntryName) {
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"a.webp", "image/webp"}, {"a.WEBP", "image/webp"}, {"a.avif", "image/avif"}, {"x/a.png", "image/png"},
      {"a.GIF", "image/gif"},   {"a.jpg", "image/jpeg"},  {"a.jpeg", "image/jpeg"}, {"a.bmp", "image/jpeg"},
      {"png", "image/png"},     {"a.png.jpg", "image/jpeg"},
  };
  for (const auto& c : cases) EXPECT_EQ(page_content_type(c.name), c.type) << c.name;
}

TEST(PreviewPath, AcceptsOnlyBooksOfAWorkspace) {
  test::TempDir tmp;
  const std::string ws = (tmp / "ws").string();
  test::write_text(tmp / "ws" / ".kobarin-config.json", "{}");
  test::write_text(tmp / "bare" / "library" / "x.cbz", "");
  // Any kind of entry named like the settings file counts, and links are followed.
  std::filesystem::create_directories(tmp / "dirws" / ".kobarin-config.json");
  std::filesystem::create_directories(tmp / "linkws");
  std::filesystem::create_symlink(tmp / "ws" / ".kobarin-config.json", tmp / "linkws" / ".kobarin-config.json");
  std::filesystem::create_directories(tmp / "deadws");
  std::filesystem::create_symlink(tmp / "nowhere", tmp / "deadws" / ".kobarin-config.json");
  const std::string t = tmp.path().string();

  struct Case {
    std::string path;
    bool ok;
  } cases[] = {
      {ws + "/library/A.cbz", true},  // the book need not exist
      {ws + "/translated/A.cbz", true},
      {ws + "/library/A.CBZ", true},
      {ws + "/library/A.Cbz", true},
      {ws + "/library/..cbz", true},
      {ws + "//library//A.cbz", true},
      {ws + "/./library/./A.cbz", true},
      {ws + "/library/A.cbz/", true},  // the guard reads the text; opening it fails later
      {ws + "/library/.cbz", false},   // no extension at all
      {ws + "/library/A.cb", false},
      {ws + "/library/A.cbzz", false},
      {ws + "/library/A.zip", false},
      {ws + "/library/A", false},
      {ws + "/Library/A.cbz", false},
      {ws + "/downloads/A.cbz", false},
      {ws + "/library/sub/A.cbz", false},
      {ws + "/library/../library/A.cbz", false},
      {ws + "/../ws/library/A.cbz", false},
      {ws + "/library/A.cbz/..", false},
      {t + "/bare/library/x.cbz", false},  // no settings file, even though the book exists
      {t + "/dirws/library/A.cbz", true},
      {t + "/linkws/library/A.cbz", true},
      {t + "/deadws/library/A.cbz", false},
      {ws + "/library/A.cbz\0"s, false},
      {"/library/A.cbz", false},
      {"A.cbz", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(preview_path_ok(c.path), c.ok) << c.path;
}

TEST(PreviewPath, NulCannotHideTheRealFile) {
  // Cut at the NUL, the workspace test would look at an existing file outside any workspace.
  test::TempDir tmp;
  test::write_text(tmp / "secret.zip", "x");
  std::string sneaky = (tmp / "secret.zip").string() + "\0/w/library/a.cbz"s;
  EXPECT_FALSE(preview_path_ok(sneaky));
}

TEST(PreviewPath, RelativePathsResolveAgainstTheWorkingFolder) {
  test::TempDir tmp;
  test::write_text(tmp / ".kobarin-config.json", "{}");
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(tmp.path());
  bool ok = preview_path_ok("library/A.cbz");
  bool bare = preview_path_ok("A.cbz");
  std::filesystem::current_path(old);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(bare);
}

}  // namespace
}  // namespace kobarin
