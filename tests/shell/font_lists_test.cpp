#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/assets.h"
#include "shell/font_lists.h"

namespace kobarin::shell {
namespace {

FontFamily named(std::string n) { return {std::move(n), false}; }
FontFamily generic(std::string n) { return {std::move(n), true}; }

TEST(FontLists, ParsesFamilyLists) {
  struct Case {
    const char* value;
    std::optional<std::vector<FontFamily>> want;
  };
  const Case cases[] = {
      {R"(-apple-system, "Noto Sans CJK JP", sans-serif)",
       std::vector{generic("-apple-system"), named("Noto Sans CJK JP"), generic("sans-serif")}},
      // Unquoted words make one name with single spaces; the engine's keywords are only keywords
      // unquoted and alone.
      {"  DejaVu\n   Sans   Mono ,Menlo,ui-monospace,MONOSPACE",
       std::vector{named("DejaVu Sans Mono"), named("Menlo"), generic("ui-monospace"), generic("MONOSPACE")}},
      {R"('sans-serif', "monospace", sans serif, \73 erif)",
       std::vector{named("sans-serif"), named("monospace"), named("sans serif"), generic("serif")}},
      {R"("a" "b")", std::nullopt},
      {R"('it''s')", std::nullopt},
      {R"("a\"b\\c", 'it"s', "\4e2d\6587 X", "line\
two")",
       std::vector{named("a\"b\\c"), named("it\"s"), named("中文X"), named("linetwo")}},
      {"Inter", std::vector{named("Inter")}},
      // Anything more than a plain list is not guessed at.
      {"", std::nullopt},
      {"a,,b", std::nullopt},
      {"a, ", std::nullopt},
      {"var(--x), serif", std::nullopt},
      {R"("unclosed, serif)", std::nullopt},
      {"\"a\nb\", serif", std::nullopt},
      {R"("", serif)", std::nullopt},
      {"serif !important", std::nullopt},
      {"a\\", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_font_family_list(c.value), c.want) << c.value;
}

TEST(FontLists, QuotesEveryNameSoThatItReadsBackTheSame) {
  std::vector<FontFamily> list{generic("-apple-system"),
                               named("Noto Sans"),
                               named("a\"b"),
                               named("back\\slash"),
                               named("new\nline\ttab\x7f"),
                               named("x; } :root { --font: evil"),
                               named("*/ /*"),
                               named("漢字 Gothic"),
                               named("sans-serif"),
                               generic("monospace")};
  std::string css = css_font_family_list(list);
  EXPECT_EQ(css.find('\n'), std::string::npos) << css;
  EXPECT_EQ(parse_font_family_list(css), list) << css;
  EXPECT_EQ(css_font_family_list({generic("ui-monospace"), named("DejaVu Sans Mono"), generic("monospace")}),
            R"(ui-monospace, "DejaVu Sans Mono", monospace)");
}

TEST(FontLists, KeepsInstalledFamiliesAndKeywordsInTheirOrder) {
  InstalledFamilies installed({"noto sans cjk jp", "DejaVu Sans Mono", "Noto Sans CJK KR", "Ünïcode Face"});
  auto list = *parse_font_family_list(
      R"(-apple-system, "Cantarell", "NOTO SANS CJK JP", "NotoSans CJK KR", "Noto Sans CJK KR", "sans-serif",
         "Dejavu sans mono", "ünïcode face", "Ünïcode Face", sans-serif)");
  // Letter case aside only in ASCII, and no spaces ignored: the engine takes a face only when its
  // name is the one asked for.
  std::vector want{generic("-apple-system"), named("NOTO SANS CJK JP"), named("Noto Sans CJK KR"),
                   named("Dejavu sans mono"), named("Ünïcode Face"), generic("sans-serif")};
  EXPECT_EQ(keep_installed(list, installed), want);
  EXPECT_EQ(keep_installed(list, InstalledFamilies({})), (std::vector{generic("-apple-system"), generic("sans-serif")}));
}

// A family drawing the very characters of one kept before it (the faces of one CJK collection,
// one for each region) never draws a character, and the engine would only load its faces to look
// in vain: it is left out. Families whose characters differ, or are not known, all stay.
TEST(FontLists, LeavesOutFamiliesDrawingTheCharactersOfOneBefore) {
  std::map<std::string, std::string> drawn{{"cjk jp", "cjk"}, {"cjk sc", "cjk"}, {"cjk kr", "cjk"},
                                           {"latin", "latin"}, {"latin too", "latin"}, {"symbols", "sym"}};
  FamilyCoverage coverage = [&](std::string_view name) -> std::optional<std::string> {
    auto it = drawn.find(std::string(name));
    if (it == drawn.end()) return std::nullopt;
    return it->second;
  };
  InstalledFamilies installed({"cjk jp", "cjk sc", "cjk kr", "latin", "latin too", "symbols", "unknown", "unknown too"},
                              coverage);
  struct Case {
    const char* list;
    const char* want;
  };
  const Case cases[] = {
      {R"("cjk jp", "cjk sc", "cjk kr", sans-serif)", R"("cjk jp", sans-serif)"},
      // The first of them stays, whichever it is; a keyword between them changes nothing.
      {R"("cjk kr", sans-serif, "cjk jp", "symbols")", R"("cjk kr", sans-serif, "symbols")"},
      {R"("latin", "cjk sc", "latin too", "cjk jp", "symbols")", R"("latin", "cjk sc", "symbols")"},
      {R"("unknown", "unknown too", "missing", "cjk sc")", R"("unknown", "unknown too", "cjk sc")"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(css_font_family_list(keep_installed(*parse_font_family_list(c.list), installed)), c.want) << c.list;
}

TEST(FontLists, StyleSheetSetsTheListsOfTheRuleForOtherSystems) {
  const char* page = R"(
/* :root.not-mac { --font: "In a comment" } */
:root { --font: -apple-system, "SF Pro Text", "Noto Sans", sans-serif; --mono: Menlo, monospace; }
@media (prefers-color-scheme: dark) { :root.not-mac { --font: "In a media rule"; } }
.label::before { content: ":root.not-mac {"; }
:root.not-mac {
  --text: #000;
  --font:
    -apple-system, /* the desktop's own */
    "Cantarell",
    "Noto Sans CJK JP",
    sans-serif;
  --mono: ui-monospace, "DejaVu Sans Mono", monospace
}
)";
  InstalledFamilies installed({"Noto Sans CJK JP", "Noto Sans", "In a comment", "In a media rule"});
  EXPECT_EQ(installed_font_style_sheet(page, installed),
            ":root {\n"
            "  --font: -apple-system, \"Noto Sans CJK JP\", sans-serif !important;\n"
            "  --mono: ui-monospace, monospace !important;\n"
            "}\n");
}

TEST(FontLists, StyleSheetLeavesToThePageWhatItCannotRead) {
  InstalledFamilies installed({"A"});
  struct Case {
    const char* page;
    const char* want;
  };
  const Case cases[] = {
      {":root { --font: \"A\", serif; }", ""},
      {":root.not-mac { --font: var(--x); --mono: \"A\", \"B\" }",
       ":root {\n  --mono: \"A\" !important;\n}\n"},
      // A list left empty would be no list at all.
      {":root.not-mac { --font: \"B\", \"C\"; }", ""},
      {":root.not-mac { --font: \"A\"", ""},
      {":root.not-mac, .other { --font: \"A\"; }", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(installed_font_style_sheet(c.page, installed), c.want) << c.page;
}

// The packed sheet is the one the window gets: every family of its lists must be read, or a
// family that is installed would be left out.
TEST(FontLists, ReadsThePackedStyleSheetWhole) {
  auto asset = find_asset("/styles.css");
  ASSERT_TRUE(asset.ok()) << asset.error();
  std::string sheet = installed_font_style_sheet(asset->body, InstalledFamilies({}));
  EXPECT_NE(sheet.find("--font: sans-serif !important;"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("--mono: monospace !important;"), std::string::npos) << sheet;

  std::vector<std::string> all{"Cantarell", "Inter", "Noto Sans", "Noto Sans CJK JP", "Noto Sans CJK SC",
                               "Noto Sans CJK KR", "DejaVu Sans Mono", "Noto Sans Mono CJK JP"};
  sheet = installed_font_style_sheet(asset->body, InstalledFamilies(all));
  EXPECT_NE(sheet.find(R"(--font: "Cantarell", "Inter", "Noto Sans", "Noto Sans CJK JP", )"
                       R"("Noto Sans CJK SC", "Noto Sans CJK KR", sans-serif !important;)"),
            std::string::npos)
      << sheet;
  EXPECT_NE(sheet.find(R"(--mono: "DejaVu Sans Mono", "Noto Sans Mono CJK JP", monospace !important;)"),
            std::string::npos)
      << sheet;
}

}  // namespace
}  // namespace kobarin::shell
