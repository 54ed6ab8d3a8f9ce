/*
 * Checks what the library reads back from comic archives: the page list, the ComicInfo text, the
 * summary and the compact JSON. Each test builds its files in its own TempDir, mostly through
 * make(), and passes their paths to the reading functions. Entries with a hand-set compression
 * method or flags go through Writer::add_raw instead, and finish() must succeed before such an
 * archive is read.
 */
#include <gtest/gtest.h>
#include <zstd.h>
#include <zlib.h>

#include "library/cbz.h"
#include "library/comicinfo.h"
#include "library/fixtures.h"
#include "library/summaries.h"
#include "support/temp.h"

namespace kobarin {
namespace {

using test::FixtureEntry;
using test::TempDir;
using zip::Writer;
constexpr auto Stored = Writer::Method::Stored;

// EXPECT rather than ASSERT, because ASSERT can only return from a void function. After a failed
// write the path still comes back, and the caller's own checks go on.
fs::path make(const TempDir& dir, const std::string& name, const std::vector<FixtureEntry>& entries) {
  fs::path p = dir / name;
  auto s = test::make_cbz(p, entries);
  EXPECT_TRUE(s) << (s ? "" : s.error());
  return p;
}

// An archive that won't open records a failure and gives an empty list. The names are copied out,
// so the result doesn't depend on the archive, which is destroyed on return.
std::vector<std::string> page_names(const fs::path& path) {
  auto archive = zip::Archive::open(path);
  EXPECT_TRUE(archive);
  std::vector<std::string> out;
  if (!archive) return out;
  for (const auto* e : page_entries(*archive)) out.push_back(e->name);
  return out;
}

TEST(PageEntries, PagesInPlainByteOrder) {
  TempDir dir;
  // Only cover.JPG is a page: the extension matches in either case, while the __MACOSX copy, the
  // folder entry and the text file are left out.
  auto a = make(dir, "a.cbz",
                {{"__MACOSX/._01.jpg", "x"}, {"cover.JPG", "x", Stored}, {"pages/", ""}, {"notes.txt", "x"}});
  EXPECT_EQ(page_names(a), std::vector<std::string>{"cover.JPG"});
  auto b = make(dir, "b.cbz",
                {{"10.jpg", "x"}, {"2.jpg", "x", Stored}, {"1.jpg", "x"}, {"a.png", "x"}, {"B.png", "x"},
                 {"sub/0.webp", "x"}, {"é.gif", "x"}, {"z.avif", "x"}});
  // Names compare byte by byte, not as numbers or letters: "10.jpg" precedes "2.jpg" since '1' <
  // '2', "B.png" precedes "a.png" since 0x42 < 0x61, and "é", which starts with 0xC3 in UTF-8,
  // follows every ASCII name.
  EXPECT_EQ(page_names(b),
            (std::vector<std::string>{"1.jpg", "10.jpg", "2.jpg", "B.png", "a.png", "sub/0.webp", "z.avif", "é.gif"}));
}

const char* kComicInfo =
    "<?xml version=\"1.0\"?>\n<ComicInfo>\n  <Title>T</Title>\n  <Series>&amp;lt;x&amp;gt;</Series>\n"
    "  <Writer>A, B,, C </Writer>\n  <Groups>G1,G2</Groups>\n  <Characters></Characters>\n"
    "  <GalleryId> 42 </GalleryId>\n  <LanguageISO>EN</LanguageISO>\n</ComicInfo>\n";

TEST(CbzSummary, CountsPagesAndReadsComicInfoOfEveryWriterMethod) {
  TempDir dir;
  for (auto method : {Writer::Method::Stored, Writer::Method::Deflate}) {
    auto p = make(dir, "m.cbz", {{"ComicInfo.xml", kComicInfo, method}, {"01.jpg", "x", method}, {"02.png", "y"},
                                 {"__MACOSX/._01.jpg", "z"}});
    Summary s = cbz_summary(p);
    // Neither ComicInfo.xml nor the __MACOSX entry counts, which leaves 01.jpg and 02.png.
    EXPECT_EQ(s.pages, 2u);
    EXPECT_EQ(s.iso, "en");
    // Series fills parodies, with entities decoded once: "&amp;lt;" becomes "&lt;", and a second
    // pass would wrongly give "<".
    EXPECT_EQ(s.meta.parodies, std::vector<std::string>{"&lt;x&gt;"});
    EXPECT_EQ(s.meta.writers, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(s.meta.groups, (std::vector<std::string>{"G1", "G2"}));
    EXPECT_TRUE(s.meta.characters.empty());
    EXPECT_EQ(s.meta.gallery, "42");
  }
}

TEST(CbzSummary, ComicInfoFromAnotherCompressionMethod) {
  TempDir dir;
  fs::path p = dir / "z.cbz";
  std::string xml = "<ComicInfo><LanguageISO>ja</LanguageISO></ComicInfo>";
  std::string packed(ZSTD_compressBound(xml.size()), '\0');
  // The buffer starts at the worst-case size, then shrinks to the bytes really written, so no
  // padding ends up in the entry.
  packed.resize(ZSTD_compress(packed.data(), packed.size(), xml.data(), xml.size(), 3));
  auto w = Writer::create(p);
  ASSERT_TRUE(w);
  Writer::RawEntry raw;
  raw.method = 93;
  // The entry is already packed, so its header values are set by hand. Checksum and uncompressed
  // size describe the plain XML, not the packed bytes.
  raw.crc32 = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(xml.data()), uInt(xml.size())));
  raw.uncompressed_size = xml.size();
  raw.compressed = packed;
  ASSERT_TRUE(w->add_raw("ComicInfo.xml", raw, {}));
  ASSERT_TRUE(w->add("1.jpg", "x"));
  ASSERT_TRUE(w->finish());
  EXPECT_EQ(cbz_summary(p).iso, "ja");
  EXPECT_EQ(cbz_summary(p).pages, 1u);
}

TEST(CbzSummary, UnreadableBooksHaveNoPagesAndNoMetadata) {
  TempDir dir;
  test::write_text(dir / "text.cbz", "this is not a zip archive");
  test::write_text(dir / "empty.cbz", "");
  fs::create_directory(dir / "folder.cbz");
  for (const char* name : {"text.cbz", "empty.cbz", "folder.cbz", "missing.cbz"}) {
    // Text, an empty file, a folder and a missing path all give the default Summary, so a caller
    // can't tell them apart by it.
    EXPECT_EQ(cbz_summary(dir / name), Summary{}) << name;
  }
}

TEST(ComicInfo, OnlyTheExactTopLevelNameAndValidTextWithinTheLimit) {
  TempDir dir;
  EXPECT_FALSE(comic_info(make(dir, "lower.cbz", {{"comicinfo.xml", "<Title>x</Title>"}})));
  EXPECT_FALSE(comic_info(make(dir, "nested.cbz", {{"meta/ComicInfo.xml", "<Title>x</Title>"}})));
  EXPECT_FALSE(comic_info(make(dir, "latin1.cbz", {{"ComicInfo.xml", "<Title>caf\xe9</Title>"}})));
  EXPECT_FALSE(comic_info(dir / "missing.cbz"));

  // The limit cuts "é" (two bytes) in half: only that half is dropped, the title within the
  // limit stays.
  std::string cut = "<Title>x</Title>" + std::string(kComicInfoLimit - 17, ' ') + "é";
  auto cut_text = comic_info(make(dir, "cut.cbz", {{"ComicInfo.xml", cut}}));
  ASSERT_TRUE(cut_text);
  // The title element takes 16 bytes and the spaces kComicInfoLimit - 17, so the first byte of "é"
  // is the last one within the limit. Dropping it leaves one byte less.
  EXPECT_EQ(cut_text->size(), kComicInfoLimit - 1);
  EXPECT_EQ(xml_tag(*cut_text, "Title"), "x");

  // A huge entry is read up to the limit only; what lies beyond doesn't count.
  std::string big = "<Title>first</Title>" + std::string(kComicInfoLimit, ' ') + "<Writer>late</Writer>";
  auto p = make(dir, "big.cbz", {{"ComicInfo.xml", big}});
  auto text = comic_info(p);
  ASSERT_TRUE(text);
  // Here the cut falls among the spaces, between whole characters, so nothing more is dropped. The
  // Writer element starts 20 bytes past the limit.
  EXPECT_EQ(text->size(), kComicInfoLimit);
  EXPECT_TRUE(cbz_summary(p).meta.writers.empty());

  // An encrypted entry can't be read without a password, which is never given.
  fs::path enc = dir / "enc.cbz";
  auto w = Writer::create(enc);
  ASSERT_TRUE(w);
  Writer::RawEntry raw;
  // Bit 0 of a zip entry's flags marks it as encrypted.
  raw.flags = 1;
  raw.compressed = "<Title>x</Title>";
  raw.uncompressed_size = raw.compressed.size();
  ASSERT_TRUE(w->add_raw("ComicInfo.xml", raw, {}));
  ASSERT_TRUE(w->finish());
  EXPECT_FALSE(comic_info(enc));
}

TEST(BookInfo, SetFieldsOnlyInByteOrder) {
  TempDir dir;
  auto p = make(dir, "Book [JP].cbz",
                {{"ComicInfo.xml",
                  "<ComicInfo><Title>Unknown</Title><Writer></Writer><Groups>G, H</Groups>"
                  "<LanguageISO>ja</LanguageISO><Translated>No</Translated></ComicInfo>"}});
  // The title "Unknown" and the empty writer count as unset. Groups stays one string here, whereas
  // cbz_summary splits it into a list.
  EXPECT_EQ(to_compact_json(book_info(p, true)),
            R"({"file":"Book [JP].cbz","groups":"G, H","languageISO":"ja","translated":"No"})");
  EXPECT_EQ(to_compact_json(book_info(p, false)), R"({"groups":"G, H","languageISO":"ja","translated":"No"})");
  EXPECT_EQ(to_compact_json(book_info(dir / "gone.cbz", true)), R"({"file":"gone.cbz"})");
  // A byte that isn't UTF-8 becomes U+FFFD, which keeps the JSON valid. As with gone.cbz, the file
  // name is given even though there is no book to read.
  EXPECT_EQ(to_compact_json(book_info(dir / "bad\xff.cbz", true)), "{\"file\":\"bad\xEF\xBF\xBD.cbz\"}");
  auto plain = make(dir, "plain.cbz", {{"ComicInfo.xml", "<ComicInfo><Title>T</Title><Writer>W</Writer></ComicInfo>"}});
  EXPECT_EQ(to_compact_json(book_info(plain, false)), R"({"title":"T","writer":"W"})");
}

}  // namespace
}  // namespace kobarin
