/*
 * Tests how a workspace's books are listed, read into records, written as JSON and remembered
 * between scans. Most tests make small books in a temporary folder, scan them, and compare the
 * records or their exact text with a second way of getting the same answer. The cache tests watch
 * summaries_computed(), a counter shared by the whole process, so they compare differences and
 * never its absolute value. The last tests check that lookups from several threads, and books read
 * ahead by threads, give the same results as reading each book directly.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <thread>

#include "core/json.h"
#include "core/workspace.h"
#include "library/fixtures.h"
#include "library/scan.h"
#include "library/scan_prefetch.h"
#include "library/tags.h"
#include "support/temp.h"

namespace kobarin {
namespace {

using test::FixtureEntry;
using test::TempDir;

// Sets access and modification time to whole seconds, and on a link changes the link itself, not
// its target. Seconds may be negative, for a time before 1970.
void set_mtime(const fs::path& p, int64_t seconds) {
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// A book of `pages` stored or Deflate pages, with ComicInfo text when given.
void make_book(const fs::path& p, int pages, const std::string& xml = "") {
  std::vector<FixtureEntry> entries;
  if (!xml.empty()) entries.push_back({"ComicInfo.xml", xml});
  // Pages alternate between Deflate (even) and Stored (odd), so both kinds of entry are met in any
  // book of two pages or more. Each holds 16 copies of one letter, which is enough because
  // scanning counts pages and doesn't decode them.
  for (int i = 0; i < pages; ++i)
    entries.push_back({std::to_string(i) + ".jpg", std::string(16, char('a' + i % 26)),
                       i % 2 ? zip::Writer::Method::Stored : zip::Writer::Method::Deflate});
  auto s = test::make_cbz(p, entries);
  ASSERT_TRUE(s) << p;
}

// Keeps the order of the listing, which some tests compare; a test that needs a fixed order sorts
// the result itself.
std::vector<std::string> names_of(const std::vector<CbzFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.name);
  return out;
}

TEST(CbzFiles, KeepsVisibleCbzNamesAndDescribesLinksThemselves) {
  TempDir dir;
  for (const char* name : {"A.cbz", "Book.CBZ", "c.Cbz", "x.cbz.part", ".hidden.cbz", "cbz", "x.cb", "y.cbzz"})
    test::write_text(dir / name, "12345");
  // The byte FF can't occur in UTF-8. Such a name can't be given as JSON text unchanged, and the
  // listing is expected to leave it out.
  test::write_text(dir / "bad\xff.cbz", "x");
  // A folder with a fitting name is listed like a file: the listing goes by name and doesn't check
  // what kind of entry it is.
  fs::create_directory(dir / "folder.cbz");
  fs::create_symlink("A.cbz", dir / "link.cbz");
  set_mtime(dir / "A.cbz", 1700000000);
  // Five seconds before 1970. The record's time is unsigned, so it must come out as 0 and not wrap
  // round to a huge number.
  set_mtime(dir / "c.Cbz", -5);

  auto files = cbz_files(dir.path());
  auto names = names_of(files);
  // The system gives directory entries in no fixed order, so the names are sorted before
  // comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"A.cbz", "Book.CBZ", "c.Cbz", "folder.cbz", "link.cbz"}));
  std::map<std::string, CbzFile> by_name;
  for (const auto& f : files) by_name[f.name] = f;
  EXPECT_EQ(by_name["A.cbz"].size, 5u);
  EXPECT_EQ(by_name["A.cbz"].mtime, 1700000000u);
  EXPECT_EQ(by_name["A.cbz"].path, dir / "A.cbz");
  EXPECT_EQ(by_name["c.Cbz"].mtime, 0u);
  EXPECT_EQ(by_name["link.cbz"].size, 5u);  // the link's own length: "A.cbz"

  // A folder that is missing and a path that isn't a folder both give an empty list, not an error.
  EXPECT_TRUE(cbz_files(dir / "missing").empty());
  EXPECT_TRUE(cbz_files(dir / "A.cbz").empty());
}

TEST(ListLibraryFiles, SortedByBytesHiddenIncluded) {
  TempDir ws;
  // The workspace has no library folder yet, which counts as an empty library.
  EXPECT_EQ(list_library_files(ws.path().string()).value(), std::vector<std::string>{});
  for (const char* name : {"b.cbz", "B.cbz", "a.CBZ", ".hidden.cbz", "10.cbz", "2.cbz", "note.txt", ".cbz"})
    test::write_text(ws / "library" / name, "x");
  // Plain byte order: "." comes before digits, digits before capitals, capitals before small
  // letters, and "10" before "2". Hidden books are in this list, unlike in cbz_files, but a bare
  // ".cbz" has no name before its ending and is left out.
  EXPECT_EQ(list_library_files(ws.path().string()).value(),
            (std::vector<std::string>{".hidden.cbz", "10.cbz", "2.cbz", "B.cbz", "a.CBZ", "b.cbz"}));

  // Only a missing folder is taken as empty. A file in its place is a real error, reported with
  // the system's own text.
  TempDir file_ws;
  test::write_text(file_ws / "library", "not a folder");
  auto r = list_library_files(file_ws.path().string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), os_error_text(ENOTDIR));
}

// Gives each test a temporary home with a freshly made workspace in it. Paths are built from home_
// on each call, so nothing has to be kept in step.
class ReadLibrary : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(init_workspace(ws(), std::nullopt)); }
  std::string ws() const { return (home_.path() / "kobarin").string(); }
  // With an empty name the path ends in a slash, so lib("").parent_path() is the library folder
  // itself; tr works the same way.
  fs::path lib(const std::string& name) const { return home_.path() / "kobarin" / "library" / name; }
  fs::path tr(const std::string& name) const { return home_.path() / "kobarin" / "translated" / name; }
  fs::path index_file() const { return home_.path() / "kobarin" / "system" / kSummaryIndexName; }

  test::TempHome home_;
};

TEST_F(ReadLibrary, RecordsForLibraryAndTranslatedBooks) {
  // The name says JP and the ComicInfo says zh; the record must have JP, so the name's tag goes
  // before the metadata.
  make_book(lib("X [JP].cbz"), 3,
            "<ComicInfo><Series>S</Series><Characters>C1, C2</Characters><Groups>G</Groups><Writer>W</Writer>"
            "<GalleryId>7</GalleryId><LanguageISO>zh</LanguageISO></ComicInfo>");
  // Two language tags in one name: the last one counts, giving JP.
  make_book(lib("A [en] [jp].cbz"), 1);
  // The metadata's language is used when the name has none, with spaces trimmed and case ignored.
  // The next book shows the limit: "ja-JP" isn't recognised and gives null.
  make_book(lib("N.cbz"), 2, "<ComicInfo><LanguageISO> JA </LanguageISO></ComicInfo>");
  make_book(lib("M.cbz"), 2, "<ComicInfo><LanguageISO>ja-JP</LanguageISO></ComicInfo>");
  test::write_text(lib("Broken.cbz"), "not an archive");
  test::write_text(lib(".hidden.cbz"), "x");
  make_book(tr("X [EN (AI)].cbz"), 3);
  // A translation without its original in the library is still listed, with a null source.
  make_book(tr("Gone [EN (AI)].cbz"), 4);
  set_mtime(lib("X [JP].cbz"), 1600000000);
  ASSERT_TRUE(set_tag_colors(lib("N.cbz"), {4, 6}));

  std::vector<std::pair<uint64_t, uint64_t>> calls;
  auto books = read_library(ws(), [&](uint64_t d, uint64_t t) { calls.emplace_back(d, t); });
  // Seven books: five visible ones in the library and two translations, the hidden file not
  // counted. Progress comes before the first book of each folder, at 0 and at 5.
  EXPECT_EQ(calls, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 7}, {5, 7}}));

  // Library books first, each folder in its listing order.
  std::vector<std::string> order;
  for (const auto& b : books) order.push_back(b.file);
  // The expected order comes from listing the folders again, which works because nothing in them
  // changed since the scan.
  std::vector<std::string> expected = names_of(cbz_files(lib("").parent_path()));
  for (const auto& n : names_of(cbz_files(tr("").parent_path()))) expected.push_back("translated/" + n);
  EXPECT_EQ(order, expected);

  std::map<std::string, std::string> got;
  // Comparing the written text, not parsed values, also checks the order of the keys and which of
  // them are left out.
  for (const auto& b : books) got[b.file] = to_compact_json(book_info_json(b));
  auto size = [](const fs::path& p) { return std::to_string(fs::file_size(p)); };
  auto mtime = [](const fs::path& p) {
    struct stat st;
    ::stat(p.c_str(), &st);
    return std::to_string(st.st_mtim.tv_sec);
  };
  // The translation is found by the name without its language tag, so "X [JP]" and "X [EN (AI)]"
  // belong together and point at each other. Comma-separated characters become a list, and the
  // gallery number stays text.
  EXPECT_EQ(got["X [JP].cbz"], R"({"file":"X [JP].cbz","pages":3,"added":1600000000,"size":)" + size(lib("X [JP].cbz")) +
                                   R"(,"lang":"JP","translated":"X [EN (AI)].cbz","out":false,"source":null,"tags":[],)"
                                   R"("parodies":["S"],"characters":["C1","C2"],"groups":["G"],"writers":["W"],"gallery":"7"})");
  // Without credits the four lists are absent from the record, while the gallery stays as an empty
  // text.
  EXPECT_EQ(got["A [en] [jp].cbz"], R"({"file":"A [en] [jp].cbz","pages":1,"added":)" + mtime(lib("A [en] [jp].cbz")) +
                                        ",\"size\":" + size(lib("A [en] [jp].cbz")) +
                                        R"(,"lang":"JP","translated":null,"out":false,"source":null,"tags":[],"gallery":""})");
  EXPECT_EQ(Json::parse(got["N.cbz"])["lang"], "JP");
  // The colours were set as 4, 6 and come back as 6, 4; the test holds on to that order.
  EXPECT_EQ(Json::parse(got["N.cbz"])["tags"], Json::parse("[6,4]"));
  EXPECT_EQ(Json::parse(got["M.cbz"])["lang"], nullptr);
  // A file that can't be read as an archive keeps its record, with 0 pages and its real size: "not
  // an archive" is 14 bytes.
  EXPECT_EQ(got["Broken.cbz"], R"({"file":"Broken.cbz","pages":0,"added":)" + mtime(lib("Broken.cbz")) +
                                   R"(,"size":14,"lang":null,"translated":null,"out":false,"source":null,"tags":[],"gallery":""})");
  EXPECT_EQ(got["translated/X [EN (AI)].cbz"],
            R"({"file":"translated/X [EN (AI)].cbz","pages":3,"added":)" + mtime(tr("X [EN (AI)].cbz")) + ",\"size\":" +
                size(tr("X [EN (AI)].cbz")) + R"(,"lang":"EN","translated":null,"out":true,"source":"X [JP].cbz","tags":[],"gallery":""})");
  EXPECT_EQ(Json::parse(got["translated/Gone [EN (AI)].cbz"])["source"], nullptr);
  EXPECT_FALSE(got.count(".hidden.cbz"));
}

// Compares the directly written text with what the JSON tree gives for the same records. The two
// must agree byte for byte, so a change to one writer needs the same change in the other.
TEST(LibraryJson, IsTheTextOfTheRecords) {
  BookInfo plain;
  // Quotes, a backslash, a tab and characters beyond ASCII, each of which a hand-made writer could
  // escape differently.
  plain.file = "A \"quoted\" \\ name\t漫画.cbz";
  plain.pages = 12;
  plain.added = 1600000000;
  // The largest 64-bit number. It would lose digits if it passed through a floating-point value on
  // the way.
  plain.size = 18446744073709551615ull;
  BookInfo full = plain;
  full.file = "X [JP].cbz";
  full.lang = "JP";
  full.translated = "X [EN (AI)].cbz";
  full.tags = {0, 6, 255};
  full.meta.parodies = {"P"};
  full.meta.characters = {"C1", "C\n2"};
  full.meta.groups = {"G"};
  // The empty name must stay in the list: the list isn't empty, so its key is written and both
  // items are in it.
  full.meta.writers = {"W", ""};
  full.meta.gallery = "123";
  BookInfo out;
  out.file = "translated/X [EN (AI)].cbz";
  out.lang = "EN";
  out.out = true;
  out.source = "X [JP].cbz";
  out.meta.writers = {"only writers"};
  // Bytes that are not UTF-8 come out replaced, as the tree's writer does it.
  BookInfo bad = plain;
  bad.meta.groups = {"bad \xff\xfe"};
  BookInfo bad_name = plain;
  // C3 begins a two-byte character, but "(" can't continue one. The broken byte must be replaced
  // and the "(" kept.
  bad_name.file = "\xc3(.cbz";
  const std::vector<std::vector<BookInfo>> cases = {{}, {plain}, {full, out}, {plain, bad, full, bad_name}};
  for (const auto& books : cases) {
    Json tree = Json::array();
    for (const auto& b : books) tree.push_back(book_info_json(b));
    EXPECT_EQ(library_json(books), to_compact_json(tree)) << books.size();
    // Equal text could still be equally wrong, so it must also parse as JSON.
    EXPECT_EQ(Json::parse(library_json(books)), Json::parse(to_compact_json(tree)));
  }
}

TEST_F(ReadLibrary, TheWrittenAnswerKnowsWhereEachRecordBegins) {
  // An empty library knows no records.
  Json none = read_library_json(ws(), nullptr);
  EXPECT_EQ(prewritten_text(none), "[]");
  EXPECT_EQ(prewritten_element_starts(none), std::nullopt);

  // The name holds quotes and the very characters that separate records. Offsets found by
  // searching the text for "},{" or similar would go wrong here, so they have to be noted while
  // writing.
  make_book(lib("A, \"b\" ],{ [JP].cbz"), 1);
  make_book(lib("C.cbz"), 2, "<ComicInfo><Writer>W, X</Writer></ComicInfo>");
  make_book(lib("D.cbz"), 1);
  make_book(tr("A, \"b\" ],{ [EN (AI)].cbz"), 1);
  Json answer = read_library_json(ws(), nullptr);
  auto text = prewritten_text(answer);
  auto starts = prewritten_element_starts(answer);
  ASSERT_TRUE(text && starts);
  const std::vector<BookInfo> books = read_library(ws(), nullptr);
  EXPECT_EQ(*text, library_json(books));
  ASSERT_EQ(starts->size(), books.size());
  // Each record's text runs from its offset to the comma before the next one (or the end).
  for (std::size_t k = 0; k < books.size(); ++k) {
    // If the first record has 100 characters, it starts at 1 after the bracket, its comma is at
    // 101 and the next record starts at 102. The last record ends before the closing bracket
    // instead.
    std::size_t end = k + 1 < books.size() ? (*starts)[k + 1] - 1 : text->size() - 1;
    EXPECT_EQ(text->substr((*starts)[k], end - (*starts)[k]), to_compact_json(book_info_json(books[k]))) << k;
  }
}

TEST_F(ReadLibrary, TheRecordsHandedOutWhileScanningAreTheAnswerInOrder) {
  for (int i = 0; i < 30; ++i) make_book(lib("L" + std::to_string(i) + " \"q\" ],{.cbz"), 1 + i % 3);
  for (int i = 0; i < 4; ++i) make_book(tr("L" + std::to_string(i) + " \"q\" ],{ [EN (AI)].cbz"), 1);
  // The whole answer from a scan that hands out no pieces is the measure for all the cases below.
  const std::string whole(*prewritten_text(read_library_json(ws(), nullptr)));
  const Json expected = Json::parse(whole);
  ASSERT_EQ(expected.size(), 34u);
  // Pieces of every size: smaller than a record (one a piece), a few records, more than all;
  // and due by time: at once (one a piece again, whatever the size), or at once but never
  // smaller than a few records.
  using std::chrono::microseconds;
  const LibraryPieces cases[] = {{1}, {700}, {std::size_t(1) << 20}, {std::size_t(1) << 20, microseconds(0)},
                                 {std::size_t(1) << 20, microseconds(0), 900}};
  for (const LibraryPieces& sizes : cases) {
    const std::size_t piece_bytes = sizes.bytes;
    const microseconds wait = sizes.wait;
    std::vector<std::string> pieces;
    // The callback gets the finished pieces during the scan, and the return value holds just the
    // records not yet handed out. Putting the pieces first and the rest after them must give the
    // full list, without gaps or repeats.
    Json rest = read_library_json(ws(), nullptr, [&](std::string p) { pieces.push_back(std::move(p)); }, sizes);
    Json all = Json::array();
    for (const auto& p : pieces) {
      Json part = Json::parse(p);  // each a whole array
      ASSERT_TRUE(part.is_array()) << p;
      EXPECT_FALSE(part.empty()) << piece_bytes;
      for (auto& r : part) all.push_back(r);
    }
    auto text = prewritten_text(rest);
    ASSERT_TRUE(text);
    for (auto& r : Json::parse(*text)) all.push_back(r);
    EXPECT_EQ(all, expected) << piece_bytes;
    // Each record closes its own piece here, so 34 records give 34 pieces and the rest is an empty
    // array.
    if (piece_bytes == 1 || (wait == microseconds(0) && sizes.least_bytes == 0)) {
      EXPECT_EQ(pieces.size(), 34u);
    } else if (wait == microseconds(0)) {
      // Several records a piece (a record is some 300 bytes here), handed out all the same.
      ASSERT_GT(pieces.size(), 1u);
      for (const auto& p : pieces) {
        // A time limit of zero makes a piece due at once, but the minimum of 900 bytes holds it
        // back. Two records of some 300 bytes don't reach it, so a piece has to gather more.
        EXPECT_GE(p.size() - 1, sizes.least_bytes) << p;
        EXPECT_GE(Json::parse(p).size(), 2u) << p;
      }
    } else if (piece_bytes == (std::size_t(1) << 20)) {
      // All 34 records come to roughly 10 KB, far below 1 MiB, so no piece fills up and everything
      // is in the rest.
      EXPECT_TRUE(pieces.empty());
    }
    // The records after the last piece still know where each begins.
    auto starts = prewritten_element_starts(rest);
    // When the pieces took every record, the rest is "[]" and there are no offsets to check.
    if (!Json::parse(*text).empty()) {
      ASSERT_TRUE(starts);
      EXPECT_EQ(starts->size(), Json::parse(*text).size());
      // The first record follows directly after the opening bracket, so offsets count within the
      // rest and not within the whole answer.
      EXPECT_EQ((*starts)[0], 1u);
    }
  }
}

// The step of twenty starts again in each folder. With 45 books and then 7, calls come at 0, 20
// and 40, then at 45 for the first translation; the seven translations never reach another step.
TEST_F(ReadLibrary, ProgressBeforeEveryTwentiethBookOfEachFolder) {
  for (int i = 0; i < 45; ++i) test::write_text(lib("L" + std::to_string(i) + ".cbz"), "x");
  for (int i = 0; i < 7; ++i) test::write_text(tr("T" + std::to_string(i) + ".cbz"), "x");
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  auto books = read_library(ws(), [&](uint64_t d, uint64_t t) {
    calls.emplace_back(d, t);
    // The callback throws on every call, and the scan must still return all 52 books and go on
    // reporting.
    throw std::runtime_error("the window is gone");  // never stops the scan
  });
  EXPECT_EQ(books.size(), 52u);
  EXPECT_EQ(calls, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 52}, {20, 52}, {40, 52}, {45, 52}}));
}

// Without a library folder the translations aren't listed either, although one exists. No progress
// is reported and no index is written.
TEST_F(ReadLibrary, MissingLibraryGivesNothingAndTouchesNoCache) {
  fs::remove_all(lib("").parent_path());
  make_book(tr("T [EN (AI)].cbz"), 1);
  int calls = 0;
  EXPECT_TRUE(read_library(ws(), [&](uint64_t, uint64_t) { ++calls; }).empty());
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(fs::exists(index_file()));
}

// Tells whether the index was replaced: a new file put in its place has another number than the
// one still there. A missing file gives 0.
ino_t inode_of(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(ReadLibrary, UnchangedBooksComeFromTheCache) {
  for (int i = 0; i < 5; ++i) make_book(lib("B" + std::to_string(i) + ".cbz"), i + 1);
  // Other tests in the same process move this counter too, so only the difference from here on
  // means anything.
  uint64_t before = summaries_computed();
  auto first = read_library(ws(), {});
  EXPECT_EQ(summaries_computed() - before, 5u);
  ASSERT_TRUE(fs::exists(index_file()));
  ino_t written = inode_of(index_file());

  // Same answer without opening a book, and nothing new to save.
  auto second = read_library(ws(), {});
  EXPECT_EQ(summaries_computed() - before, 5u);
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t i = 0; i < first.size(); ++i)
    EXPECT_EQ(to_compact_json(book_info_json(first[i])), to_compact_json(book_info_json(second[i])));
  // The same inode shows that a scan which learned nothing new left the index file alone.
  EXPECT_EQ(inode_of(index_file()), written);

  // A renamed book is read again and its old path leaves the index; a book rewritten with
  // another size gets a second entry beside the old one.
  fs::rename(lib("B0.cbz"), lib("Renamed.cbz"));
  // Nine pages instead of two change the file's size, and with it the key under which the summary
  // is remembered.
  make_book(lib("B1.cbz"), 9);
  read_library(ws(), {});
  // Five books from the first scan plus the renamed and the rewritten one; the other three still
  // come from the cache.
  EXPECT_EQ(summaries_computed() - before, 7u);
  auto index = parse_summary_index(read_file(index_file()).value());
  ASSERT_TRUE(index);
  int b0 = 0, b1 = 0, renamed = 0;
  for (const auto& [key, summary] : *index) {
    b0 += key.path == lib("B0.cbz").string();
    b1 += key.path == lib("B1.cbz").string();
    renamed += key.path == lib("Renamed.cbz").string();
  }
  EXPECT_EQ(b0, 0);
  // Old entries go when their path is gone, as with B0. B1's path is still there, so its outdated
  // entry stays beside the new one.
  EXPECT_EQ(b1, 2);
  EXPECT_EQ(renamed, 1);
}

// Two workspaces in one process: each scan reads its own workspace's index, and each index
// keeps its own books only.
TEST_F(ReadLibrary, EachWorkspaceHasItsOwnIndex) {
  const std::string other = (home_.path() / "other").string();
  ASSERT_TRUE(init_workspace(other, std::nullopt));
  const fs::path other_index = home_.path() / "other" / "system" / kSummaryIndexName;
  for (int i = 0; i < 3; ++i) make_book(lib("A" + std::to_string(i) + ".cbz"), 2);
  for (int i = 0; i < 4; ++i) make_book(home_.path() / "other" / "library" / ("B" + std::to_string(i) + ".cbz"), 3);
  // The other workspace's index, written by another run of the application.
  auto run = test::run_invoke({"list_library", to_compact_json(Json{{"workspace", other}})});
  // Because a separate process wrote this index, nothing about these books is in this process's
  // memory. The count of 0 below can then only come from reading the file.
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_TRUE(fs::exists(other_index));

  read_library(ws(), {});
  // Taken after the first workspace's scan, so that its three books don't count here.
  uint64_t before = summaries_computed();
  auto books = read_library(other, {});
  EXPECT_EQ(summaries_computed() - before, 0u) << "the other workspace's index was not read";
  ASSERT_EQ(books.size(), 4u);
  // Every book there has three pages, so the first will do in whatever order they were listed.
  EXPECT_EQ(books[0].pages, 3u);
  make_book(home_.path() / "other" / "library" / "B9.cbz", 1);  // something new to save
  read_library(other, {});

  struct Case {
    fs::path index;
    char prefix;
    std::size_t rows;
  } cases[] = {{index_file(), 'A', 3}, {other_index, 'B', 5}};
  for (const auto& c : cases) {
    auto index = parse_summary_index(read_file(c.index).value_or(""));
    ASSERT_TRUE(index) << c.index;
    EXPECT_EQ(index->size(), c.rows) << c.index;
    // Books are called A in one workspace and B in the other, so a row that strayed into the wrong
    // index shows by its first letter. The second index has five rows: four books and the added
    // B9.
    for (const auto& [key, summary] : *index) EXPECT_EQ(fs::path(key.path).filename().string()[0], c.prefix) << key.path;
  }
  // Back to the first: its books come from its own index again.
  before = summaries_computed();
  read_library(ws(), {});
  EXPECT_EQ(summaries_computed() - before, 0u);
}

// A leftover goes when its name has the form process id, dash, number, and either that process is
// gone or the file is old. The cases change one condition at a time, so each kept file shows what
// protects it.
TEST_F(ReadLibrary, ASaveRemovesTheTemporaryFilesOfDeadWriters) {
  // No process has this id: ids stop well below it.
  const std::string dead = "99999999", alive = std::to_string(::getpid());
  const std::string base = std::string(kSummaryIndexName) + ".tmp-";
  struct Case {
    std::string name;
    bool old;   // last written two hours ago
    bool kept;
  } cases[] = {
      {base + dead + "-12345", false, false},
      {base + alive + "-777", false, true},  // a save in progress
      {base + alive + "-778", true, false},  // the id may be another program's by now
      {base + dead + "-x1", false, true},    // not a name we write
      {base + dead, false, true},
      {base + "-1", false, true},
      {std::string(kSummaryIndexName) + ".tmp", false, true},
      {"other.json.tmp-" + dead + "-1", false, true},
  };
  const fs::path dir = index_file().parent_path();
  for (const auto& c : cases) {
    test::write_text(dir / c.name, "[");
    // 7200 seconds are the two hours of the table. Files without this mark have just been written
    // and count as fresh.
    if (c.old) set_mtime(dir / c.name, ::time(nullptr) - 7200);
  }
  fs::create_directory(dir / (base + dead + "-5"));  // only files are ours

  // A scan with nothing new doesn't save, and so removes nothing.
  read_library(ws(), {});
  // Checked before the saving scan, so that the removals below can be put down to the save and not
  // to scanning as such.
  for (const auto& c : cases) EXPECT_TRUE(fs::exists(dir / c.name)) << c.name;

  // A new book gives the scan something to save, and the save is what clears the leftovers.
  make_book(lib("A.cbz"), 1);
  read_library(ws(), {});
  ASSERT_TRUE(fs::exists(index_file()));
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), c.kept) << c.name;
  EXPECT_TRUE(fs::is_directory(dir / (base + dead + "-5")));
}

// A book whose folder was away when it was looked up is read again when it is back; one that
// was read and found not to be an archive is remembered as such.
TEST(SummaryCache, OnlyWhatWasReadIsRemembered) {
  TempDir dir;
  struct Case {
    const char* name;
    bool away;     // renamed away while looked up, then back under the same key
    bool archive;  // a real book, or plain text
    std::size_t pages_after;
    uint64_t reads;  // archives opened for the two lookups
  } cases[] = {
      {"away.cbz", true, true, 3, 2},
      {"here.cbz", false, true, 3, 1},
      {"text.cbz", false, false, 0, 1},
  };
  for (const auto& c : cases) {
    fs::path book = dir / c.name, aside = dir / "aside";
    if (c.archive) make_book(book, 3);
    else test::write_text(book, "not an archive");
    // Listed before the book is moved away, so both lookups use the key of the real file. Books of
    // earlier cases are still in the folder, hence the search by name.
    auto f = cbz_files(dir.path());
    auto it = std::find_if(f.begin(), f.end(), [&](const CbzFile& x) { return x.name == c.name; });
    ASSERT_NE(it, f.end());
    uint64_t before = summaries_computed();
    // The failed lookup counts as a read too, which is why this case expects two reads. If its
    // empty result were remembered, the second lookup would give 0 pages instead of 3.
    if (c.away) fs::rename(book, aside);
    Summary first = cbz_summary_cached(it->path, it->size, it->mtime);
    if (c.away) {
      EXPECT_EQ(first.pages, 0u) << c.name;
      fs::rename(aside, book);  // a rename keeps size and time: the same key
    }
    Summary second = cbz_summary_cached(it->path, it->size, it->mtime);
    // The plain text file also gives 0 pages, but after one read: that it isn't an archive is a
    // lasting answer for this key.
    EXPECT_EQ(second.pages, c.pages_after) << c.name;
    EXPECT_EQ(summaries_computed() - before, c.reads) << c.name;
  }
}

TEST(SummaryCache, ConcurrentLookupsAgree) {
  TempDir dir;
  std::vector<CbzFile> files;
  // Between 0 and 6 pages, so archives without any page are looked up as well.
  for (int i = 0; i < 30; ++i) make_book(dir / ("c" + std::to_string(i) + ".cbz"), i % 7);
  files = cbz_files(dir.path());
  // Sized before the threads start, since each keeps a reference to its own element. Growing the
  // outer vector later would leave those references dangling.
  std::vector<std::vector<Summary>> seen(4);
  std::vector<std::thread> threads;
  for (auto& out : seen)
    threads.emplace_back([&files, &out] {
      for (const auto& f : files) out.push_back(cbz_summary_cached(f.path, f.size, f.mtime));
    });
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Compared with the uncached summary too, as the threads could otherwise all agree on a wrong
    // answer.
    EXPECT_EQ(seen[0][i], cbz_summary(files[i].path));
    for (const auto& s : seen) EXPECT_EQ(s[i], seen[0][i]);
  }
}

}  // namespace
}  // namespace kobarin

namespace kobarin {
namespace {

TEST(BookPrefetch, ReadsAheadInAnyThreadCountWithTheSameResult) {
  TempDir dir;
  for (int i = 0; i < 40; ++i) {
    fs::path p = dir / ("r" + std::to_string(i) + ".cbz");
    // Damaged files are 4, 13, 22 and 31, spread among good ones, so a failed read mustn't upset
    // the books after it.
    if (i % 9 == 4) {
      test::write_text(p, "damaged");
    } else {
      make_book(p, i % 5, i % 3 ? "<ComicInfo><GalleryId>" + std::to_string(i) + "</GalleryId></ComicInfo>" : "");
    }
    // Every fourth book gets a colour from 1 to 7, whether its archive is good or not: number 4 is
    // damaged and still has colour 1 + 4 % 7 = 5.
    if (i % 4 == 0) {
      ASSERT_TRUE(set_tag_colors(p, {uint8_t(1 + i % 7)}));
    }
  }
  auto listed = cbz_files(dir.path());
  std::map<std::string, CbzFile> described;
  for (const auto& f : listed) described[f.name] = f;
  // Stands in for the check for a translation. It holds for r1 and r10 to r19, so there are names
  // on both sides of the answer.
  auto has_r1 = [](const std::string& name) { return name.starts_with("r1"); };
  EXPECT_GT(BookPrefetch::threads_for(listed.size()), 0u);
  // With 0 threads nobody reads ahead, so take has to do the reading itself and must give the same
  // result.
  for (unsigned threads : {0u, 1u, 3u, 8u}) {
    auto files = cbz_names(dir.path());
    // The reader fills in size and time through these pointers, so `files` must neither grow nor
    // go away while it is at work.
    std::vector<CbzFile*> ptrs;
    for (auto& f : files) ptrs.push_back(&f);
    BookPrefetch reads(ptrs, 20, has_r1, threads);
    for (std::size_t i = 0; i < ptrs.size(); ++i) {
      auto r = reads.take(i);
      // Looked at after take, because only then are this book's size and time sure to be filled
      // in.
      const CbzFile& f = *ptrs[i];
      EXPECT_EQ(f.size, described[f.name].size) << f.name;
      EXPECT_EQ(f.mtime, described[f.name].mtime) << f.name;
      EXPECT_EQ(r.summary, cbz_summary(f.path)) << f.name;
      EXPECT_EQ(r.tags, tag_colors(f.path)) << f.name;
      // The check for a translation applies to the first 20 places alone; a fitting name further
      // down must still give false.
      EXPECT_EQ(r.translation, i < 20 && f.name.starts_with("r1")) << f.name;
    }
  }
  // Threads started before their books are known read the same.
  for (unsigned threads : {1u, 4u}) {
    // The threads exist before there is a list. The books are handed over by start, and
    // summaries_ready follows before the first take.
    BookPrefetch early(threads);
    auto files = cbz_names(dir.path());
    std::vector<CbzFile*> ptrs;
    for (auto& f : files) ptrs.push_back(&f);
    early.start(ptrs, 20, has_r1, true);
    early.summaries_ready();
    for (std::size_t i = 0; i < ptrs.size(); ++i) {
      auto r = early.take(i);
      EXPECT_EQ(r.summary, cbz_summary(ptrs[i]->path)) << ptrs[i]->name;
      EXPECT_EQ(r.tags, tag_colors(ptrs[i]->path)) << ptrs[i]->name;
      EXPECT_EQ(r.translation, i < 20 && ptrs[i]->name.starts_with("r1")) << ptrs[i]->name;
    }
  }
  // Never given their books: the threads stop and are joined.
  { BookPrefetch unused(5); }
  // Given up half way: the threads stop and are joined.
  auto files = cbz_names(dir.path());
  std::vector<CbzFile*> ptrs;
  for (auto& f : files) ptrs.push_back(&f);
  // Declared after the books, so it is destroyed first and its threads are joined while the
  // entries they may be filling still exist. Just one of the 40 books is taken, and the test
  // passes if leaving the scope neither hangs nor crashes.
  BookPrefetch partial(ptrs, 0, {}, 4);
  (void)partial.take(0);
}

}  // namespace
}  // namespace kobarin
