#include <gtest/gtest.h>

#include "library/comicinfo.h"
#include "library/summaries.h"

namespace kobarin {
namespace {

TEST(XmlTag, FirstPlainElementTrimmedAndDecodedOnce) {
  using O = std::optional<std::string>;
  const std::tuple<const char*, const char*, O> cases[] = {
      {"<Series> Foo </Series>", "Series", "Foo"},
      {"<Series>&amp;lt;x&amp;gt;</Series>", "Series", "&lt;x&gt;"},
      {"<Series>&lt;a&gt; &quot;b&quot; &apos;c&#39; &amp;</Series>", "Series", "<a> \"b\" 'c' &"},
      {"<Series/>", "Series", std::nullopt},
      {"<Series></Series>", "Series", ""},
      {"<Series lang=\"en\">x</Series>", "Series", std::nullopt},
      {"<Series>unterminated", "Series", std::nullopt},
      {"<Series>a</Series><Series>b</Series>", "Series", "a"},
      {"<SeriesGroup>g</SeriesGroup><Series>s</Series>", "Series", "s"},
      {"<Title><![CDATA[x]]></Title>", "Title", ""},
      {"<Title>&#65;</Title>", "Title", "&#65;"},
      {"<Title>\u3000全角\u3000</Title>", "Title", "全角"},
      {"", "Title", std::nullopt},
  };
  for (const auto& [xml, tag, want] : cases) EXPECT_EQ(xml_tag(xml, tag), want) << xml;
}

TEST(ComicList, SplitsAtCommasTrimsAndDropsEmptyPieces) {
  EXPECT_EQ(comic_list("A, B,, C "), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(comic_list(" , ,"), std::vector<std::string>{});
  EXPECT_EQ(comic_list(""), std::vector<std::string>{});
  EXPECT_EQ(comic_list("one"), std::vector<std::string>{"one"});
}

TEST(SummaryFromComicInfo, FillsMetaAndLowerCasedIso) {
  const char* xml =
      "<?xml version=\"1.0\"?><ComicInfo><Series>S1, S2</Series><Characters>C</Characters>"
      "<Groups> G </Groups><Writer>A, B,, C </Writer><GalleryId> 123 </GalleryId>"
      "<LanguageISO> JA </LanguageISO></ComicInfo>";
  Summary s = summary_from_comic_info(7, xml);
  EXPECT_EQ(s.pages, 7u);
  EXPECT_EQ(s.iso, "ja");
  EXPECT_EQ(s.meta.parodies, (std::vector<std::string>{"S1", "S2"}));
  EXPECT_EQ(s.meta.characters, std::vector<std::string>{"C"});
  EXPECT_EQ(s.meta.groups, std::vector<std::string>{"G"});
  EXPECT_EQ(s.meta.writers, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(s.meta.gallery, "123");

  Summary none = summary_from_comic_info(0, "");
  EXPECT_EQ(none, Summary{});
  EXPECT_EQ(summary_from_comic_info(0, "<LanguageISO>EN</LanguageISO>").iso, "en");
}

}  // namespace
}  // namespace kobarin
