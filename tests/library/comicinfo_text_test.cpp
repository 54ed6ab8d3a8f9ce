/*
 * Checks the text side of ComicInfo without any archive. The steps are tested in the order the
 * data takes: comic_info_text turns raw bytes into UTF-8, xml_tag picks one element's text,
 * comic_list splits a value at commas, and summary_from_comic_info fills a Summary from the XML.
 * Most cases sit in tables whose last column is the expected result, where an empty optional means
 * that nothing usable was found.
 */
#include <gtest/gtest.h>

#include "library/comicinfo.h"
#include "library/summaries.h"

namespace kobarin {
namespace {

// What an XML parser reads from each file (checked with xmllint --xpath 'string(//Tag)' on
// the well-formed ones), and what a lenient reader still finds in the broken ones.
TEST(XmlTag, ReadsTheFirstElementAsAnXmlParserDoes) {
  using O = std::optional<std::string>;
  // An empty element gives "", but a self-closing or unterminated one gives no value, and after a
  // self-closing one the search goes on to the next element of that name. References are decoded
  // in a single pass: "&#38;lt;" becomes "&lt;" and stops there. Trimming also removes the
  // ideographic space U+3000.
  const std::tuple<const char*, const char*, O> cases[] = {
      {"<Series> Foo </Series>", "Series", "Foo"},
      {"<Series>&amp;lt;x&amp;gt;</Series>", "Series", "&lt;x&gt;"},
      {"<Series>&lt;a&gt; &quot;b&quot; &apos;c&#39; &amp;</Series>", "Series", "<a> \"b\" 'c' &"},
      {"<Series/>", "Series", std::nullopt},
      {"<Series />", "Series", std::nullopt},
      {"<Series/><Series>s</Series>", "Series", "s"},
      {"<Series></Series>", "Series", ""},
      {"<Series>unterminated", "Series", std::nullopt},
      {"<Series>a</Series><Series>b</Series>", "Series", "a"},
      {"<SeriesGroup>g</SeriesGroup><Series>s</Series>", "Series", "s"},
      {"<Title>\u3000全角\u3000</Title>", "Title", "全角"},
      {"", "Title", std::nullopt},
      // Character references, decimal and hex, as ASCII-only writers put every other letter.
      {"<Writer>&#20316;&#32773;</Writer>", "Writer", "作者"},
      {"<Writer>&#x4F5C;&#X8005;&#x8005;</Writer>", "Writer", "作&#X8005;者"},
      {"<Title>&#65;&#x1F600;</Title>", "Title", "A\U0001F600"},
      {"<Title>&#38;lt;</Title>", "Title", "&lt;"},
      // Not a character XML allows, or not a reference at all: left as written.
      {"<Title>&#0;&#xD800;&#x110000;&#12a; &#; &nbsp; R&D</Title>", "Title", "&#0;&#xD800;&#x110000;&#12a; &#; &nbsp; R&D"},
      // Comments hide what they hold, before and inside the element.
      {"<!-- <Writer>Old Name</Writer> --><Writer>New Name</Writer>", "Writer", "New Name"},
      {"<Writer>New<!-- not this --> Name</Writer>", "Writer", "New Name"},
      {"<!-- <Writer>never closed", "Writer", std::nullopt},
      // CDATA: literal, entities not decoded, and no element inside it counts.
      {"<Title><![CDATA[x]]></Title>", "Title", "x"},
      {"<Title><![CDATA[<b> &amp; </b>]]></Title>", "Title", "<b> &amp; </b>"},
      {"<Title>a &amp; <![CDATA[&lt;]]> b</Title>", "Title", "a & &lt; b"},
      {"<![CDATA[<Title>fake</Title>]]><Title>real</Title>", "Title", "real"},
      {"<Title><![CDATA[never closed</Title>", "Title", std::nullopt},
      // Whitespace inside the tag, attributes (a ">" inside a quoted value does not end the tag).
      {"<Series >x</Series>", "Series", "x"},
      {"<Series\n\t>x</Series>", "Series", "x"},
      {"<Series lang=\"en\">x</Series>", "Series", "x"},
      {"<Title xml:lang='ja' note=\"a>b\">t</Title>", "Title", "t"},
      {"<Series lang=\"en\"/><Series>y</Series>", "Series", "y"},
      // A child element ends the text, as the next "<" always did.
      {"<Title>a<i>b</i></Title>", "Title", "a"},
  };
  for (const auto& [xml, tag, want] : cases) EXPECT_EQ(xml_tag(xml, tag), want) << xml;
}

// Turns UTF-16 code units into bytes in the order asked. Units aren't checked, so surrogate pairs
// pass as two units and a lone surrogate can be built on purpose. For example, U+4F5C gives 5C 4F
// in little-endian order and 4F 5C in big-endian.
std::string utf16(std::u16string_view s, bool big_endian, bool bom) {
  std::string out;
  // The mark is U+FEFF written in the same byte order as the text that follows.
  if (bom) out += big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t u : s) {
    char hi = char(u >> 8), lo = char(u & 0xFF);
    // Bytes are appended one char at a time, so the zero half of an ASCII letter is kept: "<"
    // becomes 3C 00 or 00 3C.
    out += big_endian ? hi : lo;
    out += big_endian ? lo : hi;
  }
  return out;
}

TEST(ComicInfoText, Utf8AsItStandsUtf16ConvertedAndCutCharactersDropped) {
  using O = std::optional<std::string>;
  // Both strings hold the same text. The declaration still says UTF-16 after conversion, because
  // only the bytes are converted and the wording isn't touched.
  const std::u16string xml16 = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><Writer>作者 \U0001F600</Writer>";
  const std::string xml8 = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><Writer>作者 \U0001F600</Writer>";
  // The bool says whether the bytes were cut off at a limit. Only then is an incomplete last
  // character dropped: E4 BD, two of the three bytes of "作", is removed when cut and makes the
  // whole text invalid when not. In the UTF-16 rows, 12 bytes are the mark, four units and a high
  // surrogate, and 11 bytes are the mark, four units and half of "b". Without a mark, the byte
  // order has to come from the content itself.
  const std::tuple<const char*, std::string, bool, O> cases[] = {
      {"utf-8", "<Title>作</Title>", false, "<Title>作</Title>"},
      {"not utf-8", "<Title>\xFF</Title>", false, std::nullopt},
      {"utf-8 cut inside a character", "<Title>t</Title>\xE4\xBD", true, "<Title>t</Title>"},
      {"utf-8 cut after a whole character", "<Title>t</Title>\xE4\xBD\x9C", true, "<Title>t</Title>作"},
      {"utf-8 broken before the cut", "<Title>\xFF</Title>\xE4\xBD", true, std::nullopt},
      {"utf-8 ending in half a character, not cut", "<Title>t</Title>\xE4\xBD", false, std::nullopt},
      {"utf-16le with bom", utf16(xml16, false, true), false, xml8},
      {"utf-16be with bom", utf16(xml16, true, true), false, xml8},
      {"utf-16le without bom", utf16(xml16, false, false), false, xml8},
      {"utf-16be without bom", utf16(xml16, true, false), false, xml8},
      {"utf-16 cut in a surrogate pair", utf16(u"<T>a\U0001F600", false, true).substr(0, 12), true, "<T>a"},
      {"utf-16 cut in a unit", utf16(u"<T>ab", false, true).substr(0, 11), true, "<T>a"},
      {"utf-16 with a lone surrogate", utf16(u"<T>\xDC00</T>", false, true), false, std::nullopt},
  };
  for (const auto& [name, bytes, cut, want] : cases) EXPECT_EQ(comic_info_text(bytes, cut), want) << name;
  // Chains the first two steps: a character outside the basic plane survives both, and the
  // declaration doesn't hinder the search.
  EXPECT_EQ(xml_tag(*comic_info_text(utf16(xml16, false, true), false), "Writer"), "作者 \U0001F600");
}

TEST(ComicList, SplitsAtCommasTrimsAndDropsEmptyPieces) {
  EXPECT_EQ(comic_list("A, B,, C "), (std::vector<std::string>{"A", "B", "C"}));
  // Splitting gives three pieces, all blank once trimmed, so the list is empty rather than a list
  // of empty strings.
  EXPECT_EQ(comic_list(" , ,"), std::vector<std::string>{});
  EXPECT_EQ(comic_list(""), std::vector<std::string>{});
  EXPECT_EQ(comic_list("one"), std::vector<std::string>{"one"});
}

TEST(SummaryFromComicInfo, FillsMetaAndLowerCasedIso) {
  const char* xml =
      "<?xml version=\"1.0\"?><ComicInfo><Series>S1, S2</Series><Characters>C</Characters>"
      "<Groups> G </Groups><Writer>A, B,, C </Writer><GalleryId> 123 </GalleryId>"
      "<LanguageISO> JA </LanguageISO></ComicInfo>";
  // The page count is passed through as given, since this XML doesn't hold it. The spaces around
  // the gallery number and the language code are trimmed.
  Summary s = summary_from_comic_info(7, xml);
  EXPECT_EQ(s.pages, 7u);
  EXPECT_EQ(s.iso, "ja");
  EXPECT_EQ(s.meta.parodies, (std::vector<std::string>{"S1", "S2"}));
  EXPECT_EQ(s.meta.characters, std::vector<std::string>{"C"});
  EXPECT_EQ(s.meta.groups, std::vector<std::string>{"G"});
  EXPECT_EQ(s.meta.writers, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(s.meta.gallery, "123");

  Summary none = summary_from_comic_info(0, "");
  // No text and no pages equal a default Summary, the same value cbz_summary gives for an
  // unreadable book.
  EXPECT_EQ(none, Summary{});
  // Elements are found without a ComicInfo root around them.
  EXPECT_EQ(summary_from_comic_info(0, "<LanguageISO>EN</LanguageISO>").iso, "en");
}

}  // namespace
}  // namespace kobarin
