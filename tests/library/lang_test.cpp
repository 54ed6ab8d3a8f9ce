/*
 * Runs the language helpers against fixed inputs: naming a translated book, splitting tags off a
 * title, choosing a book's language, mapping case and splitting at white space. Most tests walk a
 * table of cases and print the input on a mismatch, and EXPECT lets the remaining rows run after a
 * failure.
 */
#include <gtest/gtest.h>

#include "library/lang.h"

namespace kobarin {
namespace {

TEST(TranslatedName, ReplacesJpThenCnElseAppends) {
  const std::pair<const char*, const char*> cases[] = {
      {"Title [JP].cbz", "Title [EN (AI)].cbz"},
      {"Title [CN] [JP].cbz", "Title [CN] [EN (AI)].cbz"},
      {"[JP] Title [JP].CBZ", "[EN (AI)] Title [EN (AI)].cbz"},
      {"Title [jp].cbz", "Title [jp] [EN (AI)].cbz"},
      {"Title [KR].cbz", "Title [KR] [EN (AI)].cbz"},
      {"Title [CN].cbz", "Title [EN (AI)].cbz"},
      {"Title.Cbz", "Title.Cbz [EN (AI)].cbz"},
      {"Title", "Title [EN (AI)].cbz"},
      {".cbz", " [EN (AI)].cbz"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(translated_name(in), want) << in;
}

TEST(SplitLang, RemovesEveryTagAndKeepsTheFirstAsWritten) {
  struct Case {
    const char* in;
    const char* name;
    std::optional<std::string> tag;
  };
  const Case cases[] = {
      {"Title [JP]", "Title", "[JP]"},
      {"[Jp] Title [EN]", "Title", "[Jp]"},
      {"Title [EN (AI)]", "Title", "[EN (AI)]"},
      {"A[cn]B", "A B", "[cn]"},
      {"Title  with   spaces", "Title with spaces", std::nullopt},
      {"[th]", "", "[th]"},
      {"Title [DE]", "Title [DE]", std::nullopt},
      {"B [en] C [jp]", "B C", "[en]"},
      {"A\u3000[KR]\u00a0B", "A B", "[KR]"},  // ideographic and no-break spaces are White_Space
      {"Zoë [JP]", "Zoë", "[JP]"},
  };
  for (const auto& c : cases) {
    auto r = split_lang(c.in);
    EXPECT_EQ(r.name, c.name) << c.in;
    EXPECT_EQ(r.tag, c.tag) << c.in;
  }
}

// JP wins over EN, and KR over TH, whatever their order in the name. The ISO code counts when the
// name has no tag, and must match exactly: "ja-jp" and " ja" give nothing.
TEST(BookLanguage, TagsInOrderThenTwoLetterIso) {
  using O = std::optional<std::string>;
  struct Case {
    const char* name;
    O iso;
    O want;
  };
  const Case cases[] = {
      {"A [jp].cbz", std::nullopt, "JP"},
      {"A [EN] [JP].cbz", std::nullopt, "JP"},
      {"A [EN (AI)].cbz", std::nullopt, "EN"},
      {"A [en (ai)].cbz", std::nullopt, "EN"},
      {"A [th] [kr].cbz", std::nullopt, "KR"},
      {"A.cbz", "ja", "JP"},
      {"A.cbz", "zh", "CN"},
      {"A.cbz", "ko", "KR"},
      {"A.cbz", "th", "TH"},
      {"A.cbz", "en", "EN"},
      {"A.cbz", "ja-jp", std::nullopt},
      {"A.cbz", " ja", std::nullopt},
      {"A.cbz", "de", std::nullopt},
      {"A.cbz", std::nullopt, std::nullopt},
      {"A [CN].cbz", "ja", "CN"},
  };
  for (const auto& c : cases) EXPECT_EQ(book_language(c.name, c.iso), c.want) << c.name;
}

TEST(CaseMapping, IsFullUnicodeAndLocaleFree) {
  EXPECT_EQ(to_upper_full("straße [jp]"), "STRASSE [JP]");
  EXPECT_EQ(to_lower_full("ÉCOLE.JPG"), "école.jpg");
  EXPECT_EQ(to_lower_full("\u212A"), "k");  // Kelvin sign
  EXPECT_EQ(to_lower_full("ΟΔΟΣ"), "οδος");  // final sigma
  EXPECT_EQ(to_upper_full("i"), "I");        // never the Turkish dotted capital
  // The byte 0xFF is not valid UTF-8 and comes out as U+FFFD, three bytes long.
  EXPECT_EQ(to_lower_full("a\xff.JPG"), "a\xEF\xBF\xBD.jpg");
}

TEST(SplitWhiteSpace, DropsEmptyPieces) {
  EXPECT_EQ(split_white_space("  a \t b\n\u2003c  "), (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_TRUE(split_white_space(" \u00a0 ").empty());
}

}  // namespace
}  // namespace kobarin
