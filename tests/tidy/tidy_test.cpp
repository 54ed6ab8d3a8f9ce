/*
 * Checks the grouping of book file names by creator and work, from small text helpers up to a scan
 * of a real folder. Most scan tests put file names into a Names value, whose scan() passes them to
 * scan_names with a lookup in a map in place of reading titles from books. The result depends on
 * nothing but those fields, so a test can change the kept entries or titles and scan again. The
 * last test goes through scan and tidy_keep on disk, where the library path is all that links one
 * call to the next.
 */
#include <gtest/gtest.h>

#include <map>

#include "library/fixtures.h"
#include "organizer/decisions.h"
#include "support/temp.h"
#include "tidy/tidy.h"

namespace kobarin {
namespace {

using namespace tidy;

// The key drops spaces and punctuation and evens out case and character width, so
// "Circle.A.Artist.B" and "Circle A (Artist B)" meet at "circleaartistb". Final sigma becomes
// plain sigma, or the upper-case and lower-case Greek spellings would differ. Accents and Hebrew
// points stay. A text of punctuation alone gives an empty key.
TEST(TidyText, CollapseAndCreatorKey) {
  EXPECT_EQ(collapse("  a \t b\u3000c\n"), "a b c");
  EXPECT_EQ(collapse(" \t "), "");
  struct Case {
    const char* text;
    const char* key;
  };
  for (const Case& c : {Case{"Circle A (Artist B)", "circleaartistb"}, Case{"circle a(artist b)", "circleaartistb"},
                        Case{"Circle.A.Artist.B", "circleaartistb"}, Case{"作者", "作者"}, Case{"Ünknown 9", "ünknown9"},
                        Case{"ＣＩＲＣＬＥ・Ａ", "circlea"}, Case{"ｻｰｸﾙ", "サークル"}, Case{"ΣΊΣΥΦΟΣ", "σίσυφοσ"}, Case{"Σίσυφος", "σίσυφοσ"},
                        Case{"שָׁלוֹם", "שָׁלוֹם"}, Case{"!!! ---", ""}})
    EXPECT_EQ(creator_key(c.text), c.key) << c.text;
}

// "[EN (AI)]" and "[EN]" count as two kinds, so both are capitalised in one name, while a second
// "[jp]" stays as it was. Tags must match exactly: "[en(ai)]" without its space and "[ jp ]" with
// extra ones are left alone.
TEST(TidyText, SpacingCapitalisesTheFirstTagOfEachKind) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {
           Case{"Circle A  -  One [jp]", "Circle A - One [JP]"},
           Case{"A [en (ai)] [En]", "A [EN (AI)] [EN]"},
           Case{"A [jp] [jp]", "A [JP] [jp]"},  // once per kind
           Case{"A [en(ai)] [ jp ]", "A [en(ai)] [ jp ]"},
           Case{"A [Th]", "A [TH]"},
       })
    EXPECT_EQ(tidy_spacing(c.in), c.out) << c.in;
}

// A work without an edition tag is shown as a dash, so its list of editions isn't empty. Brackets
// and parentheses go, and the case of the tag doesn't matter.
TEST(TidyText, EditionLabels) {
  EXPECT_EQ(edition_label(std::nullopt), "—");
  EXPECT_EQ(edition_label("[JP]"), "JP");
  EXPECT_EQ(edition_label("[EN (AI)]"), "EN AI");
  EXPECT_EQ(edition_label("[en (ai)]"), "EN AI");
  EXPECT_EQ(edition_label("[jp]"), "JP");
}

// An aggregate filled in field order: Names n{{...}} sets the library alone and leaves the other
// three empty. The keys of titles are whole file names, with ".cbz".
struct Names {
  std::vector<std::string> library;
  std::vector<std::string> translated;
  std::set<std::string> kept;
  std::map<std::string, std::string> titles;

  std::vector<Group> scan() const {
    auto titles_copy = titles;
    return scan_names(library, translated, kept, [titles_copy](const std::string& f) -> std::optional<std::string> {
      auto it = titles_copy.find(f);
      // No entry means a book without a title, which is different from a title that names no
      // creator.
      if (it == titles_copy.end()) return std::nullopt;
      return it->second;
    });
  }
};

Json as_json(const std::vector<Group>& groups) {
  Json out = Json::array();
  for (const auto& g : groups) out.push_back(to_json(g));
  return out;
}

// Keeps the order of the scan, so comparing ids also checks how groups are sorted.
std::vector<std::string> ids(const std::vector<Group>& groups) {
  std::vector<std::string> out;
  for (const auto& g : groups) out.push_back(g.id);
  return out;
}

// The input has "circle a" first, yet the expected forms, works and id have "Circle A" first: with
// one work and no gallery each, byte order decides, and capitals come before small letters. A
// work's key is its name in lower case without the edition tag.
TEST(TidyScan, TwoSpellingsOfOneCreator) {
  Names n{{"circle a - Two [JP].cbz", "Circle A - One [JP].cbz"}};
  EXPECT_EQ(as_json(n.scan()), Json::parse(R"([{
    "id": "spelling:circlea:Circle A|circle a", "kind": "spelling", "title": "Circle A",
    "forms": [{"text": "Circle A", "works": 1, "galleries": 0}, {"text": "circle a", "works": 1, "galleries": 0}],
    "works": [
      {"file": "Circle A - One [JP].cbz", "name": "Circle A - One [JP]", "artist": "Circle A", "editions": ["JP"], "suggested": "", "key": "circle a - one"},
      {"file": "circle a - Two [JP].cbz", "name": "circle a - Two [JP]", "artist": "circle a", "editions": ["JP"], "suggested": "", "key": "circle a - two"}
    ]}])"));
}

TEST(TidyScan, EditionsOfOneWorkAndItsTranslation) {
  // "circle a - Four" supplies the second spelling, since a creator spelt one way makes no group.
  // The three works are One, Two and Four: "[123] raw" has no creator, and the translated One adds
  // the edition "EN AI" to an existing work instead of a work of its own.
  Names n{{"Circle A - One [JP].cbz", "Circle A - One [EN].cbz", "[123] raw.cbz", "Circle A - Two.cbz",
           "circle a - Four [JP].cbz"},
          {"Circle A - One [EN (AI)].cbz", "Other [EN (AI)].cbz"}};
  auto groups = n.scan();
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_EQ(groups[0].works.size(), 3u);
  const Work& one = groups[0].works[0];
  EXPECT_EQ(one.file, "Circle A - One [EN].cbz");
  EXPECT_EQ(one.name, "Circle A - One [EN]");
  EXPECT_EQ(one.editions, (std::vector<std::string>{"EN", "JP", "EN AI"}));
  EXPECT_EQ(groups[0].works[1].editions, (std::vector<std::string>{"—"}));
}

// Here the key comes from the circle without the artist in parentheses, so both forms share
// "circlea". Each has one work and byte order would pick "Circle A", but the title is the fuller
// form, the one that names the artist.
TEST(TidyScan, CircleWithAndWithoutItsArtist) {
  Names n{{"Circle A - One [JP].cbz", "Circle A (Artist B) - Two [JP].cbz"}};
  auto groups = n.scan();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].id, "missing:circlea:Circle A|Circle A (Artist B)");
  EXPECT_EQ(groups[0].title, "Circle A (Artist B)");
  ASSERT_EQ(groups[0].works.size(), 2u);
  EXPECT_EQ(groups[0].works[0].file, "Circle A (Artist B) - Two [JP].cbz");
}

TEST(TidyScan, CreatorsSpeltThreeWaysWithGalleryTitles) {
  // Three spellings, one work each; gallery counts first, then the works, then byte order.
  Names n{{"Circle A - One [JP].cbz", "circle a - Two [JP].cbz", "Circle.A - Three [JP].cbz", "Circle.A - Three [EN].cbz"},
          {},
          {},
          {{"Circle.A - Three [EN].cbz", "(C99) (Extra) [circle a] Three"},
           {"Circle.A - Three [JP].cbz", "[Circle A] Three"},  // never read: the [EN] book had a title
           {"Circle A - One [JP].cbz", "(C99)[CIRCLE-A] One"},
           {"circle a - Two [JP].cbz", "Circle A Two"}}};
  auto groups = n.scan();
  ASSERT_EQ(groups.size(), 1u);
  // "CIRCLE-A" comes from a gallery title alone and isn't part of the id, which lists the
  // spellings found in file names.
  EXPECT_EQ(groups[0].id, "spelling:circlea:Circle A|Circle.A|circle a");
  EXPECT_EQ(as_json(groups)[0]["forms"], Json::parse(R"([
    {"text": "circle a", "works": 1, "galleries": 1},
    {"text": "CIRCLE-A", "works": 0, "galleries": 1},
    {"text": "Circle A", "works": 1, "galleries": 0},
    {"text": "Circle.A", "works": 1, "galleries": 0}])"));
  EXPECT_EQ(groups[0].title, "circle a");
  // A spelling that only galleries use leads once it has the most of them.
  n.titles["circle a - Two [JP].cbz"] = "[CIRCLE-A] Two";
  // "CIRCLE-A" now has two galleries against none for "circle a", and leads although no file is
  // spelt that way.
  EXPECT_EQ(n.scan()[0].title, "CIRCLE-A");
}

// The three names share the key "unknown" and would otherwise make a group; the placeholder is
// recognised by key, not by exact spelling.
TEST(TidyScan, UnknownCreatorsAreInNoGroup) {
  Names n{{"Unknown - One.cbz", "unknown (Someone) - Two.cbz", "U.n-known - Three.cbz"}};
  EXPECT_TRUE(n.scan().empty());
}

// Creators without ASCII letters are told apart by their own letters: a Hebrew, an Arabic and
// two Japanese creators are four creators, while one name in full-width or half-width forms,
// or with a middle dot, is still one creator.
TEST(TidyScan, CreatorsWrittenInOtherScripts) {
  struct Case {
    std::vector<std::string> library;
    std::vector<std::string> ids;
  };
  // The punctuation case guards the empty key: three creators without letters must not become one.
  // "Ecole" stays out of the "école" group because accents count.
  const Case cases[] = {
      {{"יוצר - A.cbz", "كاتب - B.cbz", "作者 - C.cbz", "筆者 - D.cbz"}, {}},
      {{"!!! - A.cbz", "??? - B.cbz", "— - C.cbz"}, {}},
      {{"サークル - A.cbz", "ｻｰｸﾙ - B.cbz", "作者 - C.cbz"}, {"spelling:サークル:サークル|ｻｰｸﾙ"}},
      {{"作者・名 - A.cbz", "作者 名 - B.cbz"}, {"spelling:作者名:作者 名|作者・名"}},
      {{"ÉCOLE - A.cbz", "École - B.cbz", "Ecole - C.cbz"}, {"spelling:école:ÉCOLE|École"}},
      {{"サークル - A.cbz", "サークル (作者) - B.cbz", "サークル (別人) - C.cbz"},
       {"missing:サークル:サークル|サークル (作者)|サークル (別人)"}},
  };
  for (const Case& c : cases) {
    Names n{c.library};
    EXPECT_EQ(ids(n.scan()), c.ids) << c.library.front();
  }
}

// A name gets one row at most. With both a leftover tag and a small "[jp]" the row is a leftover,
// and its suggestion mends both. An unclosed brace isn't a leftover, and an event prefix on a name
// without a creator gives no row.
TEST(TidyScan, LeftoversAndSpacing) {
  struct Case {
    const char* name;
    const char* kind;  // "" for no row
    const char* suggested;
  };
  const Case cases[] = {
      {"(Event 1) Circle A - One [Digital] [JP]", "leftover", "Circle A - One [JP]"},
      {"(Event 1) One", "", ""},
      {"Circle A - One [DIGITAL]{Group X} [jp]", "leftover", "Circle A - One [JP]"},
      {"Circle A - Brace { open [jp]", "spacing", "Circle A - Brace { open [JP]"},
      {"Circle A  -  Spaced [jp]", "spacing", "Circle A - Spaced [JP]"},
      {"Circle A - Fine [JP]", "", ""},
  };
  for (const auto& c : cases) {
    Names n{{std::string(c.name) + ".cbz"}};
    auto groups = n.scan();
    if (!*c.kind) {
      EXPECT_TRUE(groups.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(groups.size(), 1u) << c.name;
    EXPECT_EQ(groups[0].kind, c.kind) << c.name;
    ASSERT_EQ(groups[0].works.size(), 1u);
    EXPECT_EQ(groups[0].works[0].suggested, c.suggested) << c.name;
    // Only the prefix is checked: for "spacing" substr(8) skips the word and its colon, and the
    // rest is compared with itself.
    EXPECT_EQ(groups[0].works[0].key, std::string(c.kind) + ":" + groups[0].works[0].key.substr(groups[0].kind.size() + 1));
  }
}

TEST(TidyScan, KeptEntriesHideTheirGroupOrWork) {
  Names n{{"Circle A - One [jp].cbz", "circle a - Two [JP].cbz", "X - Y [Digital].cbz"}};
  EXPECT_EQ(ids(n.scan()), (std::vector<std::string>{"spelling:circlea:Circle A|circle a", "leftover", "spacing"}));
  // A spelling group is hidden by its id, a leftover or spacing row by its work's key. The bare
  // words "leftover" and "spacing" are the ids of those groups and hide nothing, so the leftover
  // group remains until its one work is kept too.
  n.kept = {"spelling:circlea:Circle A|circle a", "spacing:circle a - one", "leftover", "spacing"};
  EXPECT_EQ(ids(n.scan()), (std::vector<std::string>{"leftover"}));
  n.kept.insert("leftover:x - y [digital]");
  EXPECT_TRUE(n.scan().empty());
}

// The "c" group has three works and goes before "b" with two. "d" also has three but is of the
// missing kind, so it comes last.
TEST(TidyScan, SpellingGroupsComeFirstThenTheLargest) {
  Names n{{"B - 1.cbz", "b - 2.cbz", "C - 1.cbz", "c - 2.cbz", "C. - 3.cbz", "D - 1.cbz", "D (E) - 2.cbz",
           "D (F) - 3.cbz"}};
  EXPECT_EQ(ids(n.scan()), (std::vector<std::string>{"spelling:c:C|C.|c", "spelling:b:B|b", "missing:d:D|D (E)|D (F)"}));
}

TEST(TidyScan, ReadsALibraryOnDisk) {
  test::TempDir dir;
  fs::create_directories(dir / "library");
  fs::create_directories(dir / "translated");
  // An ASSERT inside the lambda leaves the lambda, not the test, so a failure here is reported and
  // the test goes on.
  auto book = [&](const fs::path& p, const std::string& title) {
    std::vector<test::FixtureEntry> entries{{"001.jpg", test::tiny_jpeg()}};
    if (!title.empty())
      entries.push_back({"ComicInfo.xml", "<ComicInfo><Title>" + title + "</Title></ComicInfo>"});
    ASSERT_TRUE(test::make_cbz(p, entries));
  };
  book(dir / "library" / "Circle A - One [JP].cbz", "(C1) [circle a] One");
  book(dir / "library" / "circle a - Two [JP].cbz", "");
  test::write_text(dir / "library" / "Circle A - Three [JP].cbz", "not a zip");
  book(dir / "translated" / "Circle A - One [EN (AI)].cbz", "");
  test::write_text(dir / "library" / ".hidden - x.cbz", "");
  auto groups = scan(dir.path().string());
  ASSERT_EQ(groups.size(), 1u);
  // "Circle A" has two works and "circle a" one, but the title read from ComicInfo.xml gives
  // "circle a" a gallery, and galleries count first. The file that isn't a zip doesn't stop the
  // scan.
  EXPECT_EQ(groups[0].title, "circle a");
  EXPECT_EQ(groups[0].forms[0].galleries, 1u);
  EXPECT_EQ(groups[0].works[0].editions, (std::vector<std::string>{"JP", "EN AI"}));

  // The kept id has to be stored under the library's folder, as the next scan gets nothing but the
  // path.
  ASSERT_TRUE(tidy_keep(dir.path().string(), {groups[0].id}));
  EXPECT_TRUE(scan(dir.path().string()).empty());
  EXPECT_TRUE(scan((dir / "nowhere").string()).empty());
}

}  // namespace
}  // namespace kobarin
