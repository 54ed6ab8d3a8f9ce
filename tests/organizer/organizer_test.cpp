/*
 * Checks how books are matched, by name and then by cover, and how language tags are compared with
 * what the book says. The first tests feed names straight to the key, trigram, language and pair
 * functions. The OrganizerLibrary tests write small generated books into a workspace and compare
 * the scan's findings as JSON. Books and saved decisions must be on disk before run(), which
 * scans, puts the findings in a fixed order and leaves the progress calls in the fixture's events.
 * The last test sends the same kind of scan through the command interface.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/workspace.h"
#include "library/page_support.h"
#include "organizer/covers.h"
#include "organizer/decisions.h"
#include "organizer/organizer.h"
#include "support/temp.h"

namespace kobarin {
namespace {

using namespace organizer;

TEST(OrganizerNames, NameKey) {
  struct Case {
    const char* file;
    const char* key;
  };
  // The expected keys show the rules: ".cbz" and ".CBZ" are cut off, but "Mixed.Cbz" keeps its
  // ending as a word. Language tags are dropped wherever they stand, other punctuation and
  // underscores act as a single space, and letters beyond ASCII are lowercased too. A name made
  // only of tags and punctuation gives an empty key.
  const Case cases[] = {
      {"Some_Title  Vol.02 [JP].cbz", "some title vol 02"},
      {"Artist - Title [EN (AI)].CBZ", "artist title"},
      {"Mixed.Cbz", "mixed cbz"},
      {"Thai [th].cbz", "thai th"},  // "[th]" isn't dropped: its letters stay a word
      {"[JP].cbz", ""},
      {"- [JP].cbz", ""},
      {"ÉCOLE – Ⅻ ½ 第3巻 [KR].cbz", "école ⅻ ½ 第3巻"},
      {"A [Jp] B [cn] C [en] D.cbz", "a b c d"},
  };
  for (const auto& c : cases) EXPECT_EQ(name_key(c.file), c.key) << c.file;
}

TEST(OrganizerNames, TrigramsNumbersAndTags) {
  // The text is padded with two spaces in front and one behind, so "ab" becomes "  ab " with three
  // trigrams, and an empty text still has one, three spaces. Characters are counted, not bytes.
  EXPECT_EQ(trigrams("ab"), (std::set<std::string>{"  a", " ab", "ab "}));
  EXPECT_EQ(trigrams(""), (std::set<std::string>{"   "}));
  EXPECT_EQ(trigrams("第3"), (std::set<std::string>{"  第", " 第3", "第3 "}));
  EXPECT_EQ(trigrams("aaaa").size(), 4u);  // "  a", " aa", "aaa", "aa "
  // Only words made wholly of digits count, so "x2" is left out; "02" and "2" stay two different
  // numbers.
  EXPECT_EQ(numbers("vol 02 and 2 x2 3"), (std::vector<std::string>{"02", "2", "3"}));
  EXPECT_EQ(numbers(""), std::vector<std::string>{});

  struct Case {
    const char* file;
    std::optional<std::string> code;
  };
  // The last tag wins when there are several, and round brackets don't make one. "[th]" does count
  // here, although name_key keeps it as a word.
  const Case cases[] = {
      {"A [EN] [JP].cbz", "JP"}, {"A [en (ai)].cbz", "EN"}, {"A [th].cbz", "TH"},
      {"A [KR] [CN].cbz", "CN"}, {"A (JP).cbz", std::nullopt}, {"A.cbz", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tag_lang(c.file), c.code) << c.file;
  EXPECT_EQ(iso_lang("ja"), "JP");
  // Only a plain two-letter code is understood; a region suffix or a three-letter code gives
  // nothing.
  EXPECT_EQ(iso_lang("ja-jp"), std::nullopt);
  EXPECT_EQ(iso_lang("jpn"), std::nullopt);
  EXPECT_EQ(lang_name("TH"), "Thai");
  EXPECT_EQ(lang_name("PT"), "PT");
}

// The index must find exactly the pairs that comparing every pair finds.
TEST(OrganizerNames, IndexFindsWhatComparingEveryPairFinds) {
  // The fixed seed makes every run build the same names, so a failure can be repeated.
  std::mt19937 rng(7);
  const std::vector<std::string> words{"love", "live", "vol", "story", "the", "a", "night", "knight", "01", "02",
                                       "1",    "x",    "ab",  "abc",   "tale", "of", "sea",   "see",    "日本", "語"};
  std::vector<std::vector<uint64_t>> sets;
  for (int n = 0; n < 600; ++n) {
    std::string name;
    int count = 1 + static_cast<int>(rng() % 5);
    for (int w = 0; w < count; ++w) name += words[rng() % words.size()] + " ";
    if (rng() % 4 == 0 && !sets.empty()) name = "copy";  // some exact repeats
    // substr counts bytes, so a cut "日本" or "語" also feeds incomplete UTF-8 into name_key.
    if (rng() % 20 == 0) name = words[rng() % words.size()].substr(0, rng() % 3);  // keys of 0 to 2 letters
    sets.push_back(trigram_codes(name_key(name)));
  }
  std::set<std::pair<std::size_t, std::size_t>> brute;
  for (std::size_t i = 0; i < sets.size(); ++i)
    for (std::size_t j = i + 1; j < sets.size(); ++j) {
      std::vector<uint64_t> common;
      // set_intersection needs both ranges sorted, so this relies on trigram_codes returning its
      // codes in order.
      std::set_intersection(sets[i].begin(), sets[i].end(), sets[j].begin(), sets[j].end(), std::back_inserter(common));
      // Twice the shared trigrams over the sum of both sizes: sets of 4 and 6 that share 4 give 8
      // / 10 = 0.8.
      if (2.0 * common.size() / double(sets[i].size() + sets[j].size()) >= kMinSimilarity) brute.insert({i, j});
    }
  std::set<std::pair<std::size_t, std::size_t>> indexed;
  // The insert fails if a pair is reported twice. The indexes must also come as i < j, the only
  // way round that the brute set holds.
  for (const auto& p : similar_pairs(sets)) EXPECT_TRUE(indexed.insert({p.i, p.j}).second) << "pair twice";
  // Without this, two nearly empty sets could agree and prove little.
  EXPECT_GT(brute.size(), 100u);
  EXPECT_EQ(indexed, brute);
}

TEST(OrganizerNames, PairsKeepLanguageAndDecisionsAndComeInNameOrder) {
  std::vector<NamedBook> books{
      {"Title 2 [JP].cbz", "JP"},
      {"A Fairly Long Title 3 [JP].cbz", "JP"},
      {"A Fairly Long Title 2 [JP].cbz", "JP"},
      {"Title 3 [JP].cbz", "JP"},  // 0.75 alike with "Title 2": never a pair
      {"A Fairly Long Title 2 [EN].cbz", "EN"},
      {"Same.cbz", std::nullopt},
      {"same!.cbz", std::nullopt},
      {"[JP].cbz", "JP"},
      {"- [JP].cbz", "JP"},
  };
  // "Same" and "same!" have the same key and would pair, but they are saved as different. The [EN]
  // book shares its key with a [JP] one and still doesn't appear, because the languages differ.
  auto pairs = name_pairs(books, {pair_key("same!.cbz", "Same.cbz")});
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& p : pairs) got.push_back({books[p.i].file, books[p.j].file});
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"A Fairly Long Title 3 [JP].cbz", "A Fairly Long Title 2 [JP].cbz"},
                     {"[JP].cbz", "- [JP].cbz"},
                 }));
  // Each key has 22 trigrams and only the two that touch the last digit differ: 2 * 20 / 44 =
  // 0.909. The short "title 2" and "title 3" share 6 of 8, which is the 0.75 that isn't enough.
  EXPECT_NEAR(pairs[0].similarity, 0.909, 0.001);
  // Both keys are empty, so both sets hold just the trigram of three spaces and match fully.
  EXPECT_EQ(pairs[1].similarity, 1.0);
}

struct OrganizerLibrary : ::testing::Test {
  test::TempHome home;
  fs::path ws = home.path() / "ws";
  std::vector<std::pair<std::string, Json>> events;

  void SetUp() override { test::make_workspace(ws); }

  // Writes a book whose first page is drawn from the seed `cover`; all other pages use seed 99, so
  // two books made here differ in their pictures only by cover and page count. Page names keep two
  // digits up to nine pages. A non-empty `iso` adds a ComicInfo.xml with that language.
  void book(const std::string& name, int cover, int pages = 2, const std::string& iso = "") {
    std::vector<test::BookEntry> entries{{"01.jpg", test::cover_jpeg(cover, 240, 340)}};
    for (int p = 1; p < pages; ++p) entries.push_back({"0" + std::to_string(p + 1) + ".jpg", test::cover_jpeg(99, 24, 34)});
    if (!iso.empty())
      entries.push_back({"ComicInfo.xml", "<ComicInfo><LanguageISO>" + iso + "</LanguageISO></ComicInfo>"});
    test::write_book(ws / "library" / name, entries);
  }

  // Pair findings with their two books in byte order (the listing order of the folder isn't
  // fixed), lang findings after them, each part sorted.
  Json run() {
    events.clear();
    auto findings = scan(ws.string(), [&](uint64_t done, uint64_t total) {
      events.push_back({"progress", Json::array({done, total})});
    });
    std::vector<Json> pairs, langs;
    for (auto& f : findings) {
      // Lang findings have no second book, so they must leave the loop before *f.b is read below.
      if (f.kind == "lang") {
        langs.push_back(to_json(f));
        continue;
      }
      if (*f.b < f.a) std::swap(*f.b, f.a);
      pairs.push_back(to_json(f));
    }
    // Compares only "a", and std::sort doesn't keep the order of equals, so a test with several
    // findings should give each pair a different first book.
    auto by_a = [](const Json& x, const Json& y) { return x["a"].get<std::string>() < y["a"].get<std::string>(); };
    std::sort(pairs.begin(), pairs.end(), by_a);
    std::sort(langs.begin(), langs.end(), by_a);
    Json out = Json::array();
    for (auto& j : pairs) out.push_back(j);
    for (auto& j : langs) out.push_back(j);
    return out;
  }
};

TEST_F(OrganizerLibrary, FindingsOfAGeneratedLibrary) {
  book("Artist - Title [JP].cbz", 1, 3);
  book("artist - title! [JP].cbz", 1, 2);  // the same cover
  book("A Fairly Long Title 2 [JP].cbz", 2);
  book("A Fairly Long Title 3 [JP].cbz", 3);  // numbers differ, covers differ: nothing (but hashed)
  book("Long Series Name 05 [JP].cbz", 4);
  book("Long Series Name 05 (rescan) [JP].cbz", 5);  // equal numbers, other cover: only a maybe
  book("Thai Story [TH].cbz", 6);
  book("Thai Story [th].cbz", 6);
  book("Same Work [EN].cbz", 7);
  book("Same Work [JP].cbz", 7);  // another language: never a pair
  book("Told Apart [KR].cbz", 8);
  book("Told Apart! [KR].cbz", 8);  // saved as different
  // These can't be opened as books, but their names still make them a candidate pair, which ends
  // as a maybe.
  test::write_text(ws / "library" / "Broken Book [CN].cbz", "not a zip");
  test::write_text(ws / "library" / "Broken Book! [CN].cbz", "not a zip either");
  book("Tagged X [JP].cbz", 9, 2, "en");
  book("Tagged Y [jp].cbz", 10, 2, "EN");
  book("Tagged Z [JP].cbz", 11, 2, "pt");
  book("Tagged W [JP].cbz", 12, 2, "en");
  book("Tagged V [EN (AI)].cbz", 13, 2, "ja");
  ASSERT_TRUE(organizer_dismiss(ws.string(), "Told Apart! [KR].cbz", "Told Apart [KR].cbz"));
  ASSERT_TRUE(organizer_keep_lang(ws.string(), "Tagged W [JP].cbz"));

  // The 85% comes from 20 trigrams against 27 with all 20 shared: 2 * 20 / 47 = 0.851. A renaming
  // is offered only for Tagged X; the lowercase tag of Y and the "(AI)" tag of V are reported
  // without one. Tagged Z, whose book says "pt", gives no finding, and Tagged W was kept by the
  // user.
  EXPECT_EQ(run(), Json::parse(R"([
    {"kind": "dup", "a": "Artist - Title [JP].cbz", "b": "artist - title! [JP].cbz",
     "why": ["Same cover", "Names match except case or punctuation", "Different page count"], "fix": null},
    {"kind": "maybe", "a": "Broken Book [CN].cbz", "b": "Broken Book! [CN].cbz",
     "why": ["Couldn't compare covers", "Names match except case or punctuation", "Same page count"], "fix": null},
    {"kind": "maybe", "a": "Long Series Name 05 (rescan) [JP].cbz", "b": "Long Series Name 05 [JP].cbz",
     "why": ["Different cover", "Names 85% alike", "Same page count"], "fix": null},
    {"kind": "dup", "a": "Thai Story [TH].cbz", "b": "Thai Story [th].cbz",
     "why": ["Same cover", "Names match except case or punctuation", "Same page count"], "fix": null},
    {"kind": "lang", "a": "Tagged V [EN (AI)].cbz", "b": null, "why": ["Tag says EN", "Book says Japanese"], "fix": null},
    {"kind": "lang", "a": "Tagged X [JP].cbz", "b": null, "why": ["Tag says JP", "Book says English"], "fix": "Tagged X [EN]"},
    {"kind": "lang", "a": "Tagged Y [jp].cbz", "b": null, "why": ["Tag says JP", "Book says English"], "fix": null}
  ])"));
  // Covers are hashed for the books of candidate pairs only: the dismissed pair isn't among them.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().second, Json::array({events.size(), events.size()}));
  // Five candidate pairs of two books each: Artist, A Fairly Long Title, Long Series Name, Thai
  // Story and Broken Book. Books that can't be read count as steps too.
  EXPECT_EQ(events.size(), 10u);
}

TEST_F(OrganizerLibrary, NoPairsNoProgressAndNoLibraryNoFindings) {
  book("Only One [JP].cbz", 1);
  book("Something Else [JP].cbz", 2);
  EXPECT_EQ(run(), Json::array());
  EXPECT_TRUE(events.empty());
  // A workspace without its library folder gives an empty answer, not an error.
  fs::remove_all(ws / "library");
  EXPECT_EQ(run(), Json::array());
}

TEST_F(OrganizerLibrary, AnUnreadableSavedListCountsAsEmpty) {
  book("Twin [JP].cbz", 1);
  book("twin! [JP].cbz", 1);
  // The text is cut short and doesn't parse; the scan must go on as if nothing had been dismissed
  // and still find the pair.
  test::write_text(dismissed_path(ws.string()), "{\"different\": [");
  auto findings = run();
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0]["kind"], "dup");
}

}  // namespace
}  // namespace kobarin

namespace kobarin {
namespace {

TEST_F(OrganizerLibrary, CommandAnswersFindingsAndSendsProgress) {
  book("Twin [JP].cbz", 1);
  book("twin! [JP].cbz", 1);
  auto r = test::run_invoke({"organizer_scan", to_compact_json(Json{{"workspace", ws.string()}})});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(r.answer["ok"].size(), 1u) << r.out;
  EXPECT_EQ(r.answer["ok"][0]["why"][0], "Same cover");
  std::vector<Json> progress;
  // Other events may come in the same stream, so only the progress ones are compared, in the order
  // they were sent.
  for (const auto& e : r.events)
    if (e["event"] == "organizer_progress") progress.push_back(e["payload"]);
  EXPECT_EQ(progress, (std::vector<Json>{Json::parse(R"({"done":1,"total":2})"), Json::parse(R"({"done":2,"total":2})")}));
}

}  // namespace
}  // namespace kobarin
