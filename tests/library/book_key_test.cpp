/*
 * Checks that a book key becomes a path in the library folder, or in the translated one after the
 * prefix "translated/", and is refused when it would lead anywhere else.
 */
#include <gtest/gtest.h>

#include "library/book_key.h"
#include "support/temp.h"

namespace kobarin {
namespace {

TEST(BookPath, LibraryAndTranslatedKeys) {
  test::TempHome home;
  const std::pair<const char*, std::string> cases[] = {
      {"A.cbz", "/ws/library/A.cbz"},
      {"translated/B [EN (AI)].cbz", "/ws/translated/B [EN (AI)].cbz"},
      {"translatedX.cbz", "/ws/library/translatedX.cbz"},
  };
  for (const auto& [key, want] : cases) {
    auto p = book_path("/ws", key);
    ASSERT_TRUE(p) << key;
    EXPECT_EQ(p->string(), want);
  }
  auto p = book_path("~/kobarin", "A.cbz");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, home.path() / "kobarin" / "library" / "A.cbz");
}

TEST(BookPath, RefusesKeysThatLeaveTheirFolder) {
  // The prefix is matched with its exact case, so "Translated/B.cbz" is just a name with a slash
  // in it, and what remains after a real prefix must be a plain name too.
  for (const char* key : {"", "translated/", "Translated/B.cbz", "../x.cbz", "..", ".", "translated/..",
                          "translated/a/b.cbz", "translated/../../etc", "/etc/passwd", "a/b.cbz"}) {
    EXPECT_FALSE(book_path("/ws", key)) << key;
  }
  EXPECT_FALSE(book_path("/ws", std::string_view("a\0b.cbz", 7)));
}

}  // namespace
}  // namespace kobarin
