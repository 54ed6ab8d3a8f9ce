/*
 * Runs the list_library command on temporary workspaces and checks the records, the progress
 * events and the summary index that lets a later scan skip opening the books. The cache tests scan
 * once, overwrite the books with junk of the same size and times, then scan again: an unchanged
 * answer can then come from the index alone. The scrambling must follow the first scan, as that
 * one has to read real archives. The last test covers a missing argument, a workspace that doesn't
 * exist and the plain file listing.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "core/workspace.h"
#include "library/fixtures.h"
#include "library/scan.h"
#include "support/temp.h"

namespace kobarin {
namespace {

using test::FixtureEntry;

// Overwrites a file with other bytes of the same length and puts its times back, so that
// only a reader who opens it can tell.
void scramble_keeping_size_and_time(const fs::path& p) {
  // The size and times are noted before the file is opened, since opening it with trunc empties
  // it.
  struct stat st;
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  {
    // The inner block closes the stream, and so flushes it, before the times are put back; a later
    // write would set a new modification time.
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << std::string(static_cast<std::size_t>(st.st_size), 'Z');
  }
  timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Keeps the payloads in the order they were sent; other events are passed over.
std::vector<Json> progress_events(const test::InvokeResult& r) {
  std::vector<Json> out;
  for (const auto& e : r.events)
    if (e["event"] == "library_progress") out.push_back(e["payload"]);
  return out;
}

TEST(ListLibraryCommand, AnswersRecordsReportsProgressAndScansFromTheCacheNextTime) {
  test::TempHome home;
  const fs::path ws = home.path() / "kobarin";
  ASSERT_TRUE(init_workspace(ws.string(), std::nullopt));

  // 21 library books (one of them not an archive) and 2 translations.
  Json expected_library = Json::object();
  // Book i has i % 4 + 1 pages, so Book 6 has 3: p0 and p2 deflated, p1 stored. Book 3 has a [JP]
  // tag besides the LanguageISO of ko that they share, which shows that the tag in the name wins.
  for (int i = 0; i < 20; ++i) {
    std::string name = "Book " + std::to_string(i) + (i == 3 ? " [JP]" : "") + ".cbz";
    std::vector<FixtureEntry> entries = {
        {"ComicInfo.xml", "<ComicInfo><Writer>W" + std::to_string(i) + "</Writer><GalleryId>" + std::to_string(i) +
                              "</GalleryId><LanguageISO>ko</LanguageISO></ComicInfo>"}};
    for (int p = 0; p <= i % 4; ++p)
      entries.push_back({"p" + std::to_string(p) + ".jpg", "img", p % 2 ? zip::Writer::Method::Stored
                                                                       : zip::Writer::Method::Deflate});
    ASSERT_TRUE(test::make_cbz(ws / "library" / name, entries));
    expected_library[name] = {{"pages", i % 4 + 1}, {"lang", i == 3 ? "JP" : "KR"}, {"gallery", std::to_string(i)},
                              {"writers", Json::array({"W" + std::to_string(i)})}};
  }
  test::write_text(ws / "library" / "Broken.cbz", "not a zip archive at all");
  // An unreadable book still gets a record, with no pages and a null language. It has no "writers"
  // key at all, which is why the loop below compares contains() before the value.
  expected_library["Broken.cbz"] = {{"pages", 0}, {"lang", nullptr}, {"gallery", ""}};
  ASSERT_TRUE(test::make_cbz(ws / "translated" / "Book 3 [EN (AI)].cbz", {{"a.png", "x"}, {"b.png", "y"}}));
  ASSERT_TRUE(test::make_cbz(ws / "translated" / "Lost [EN (AI)].cbz", {{"a.png", "x"}}));

  const std::string args = Json{{"workspace", ws.string()}}.dump();
  auto first = test::run_invoke({"list_library", args});
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  const Json& books = first.answer["ok"];
  // 20 numbered books, the broken one and 2 translations.
  ASSERT_EQ(books.size(), 23u);

  std::vector<std::string> listing;
  for (const auto& f : cbz_files(ws / "library")) listing.push_back(f.name);
  for (const auto& f : cbz_files(ws / "translated")) listing.push_back("translated/" + f.name);
  // The records must come in the order of cbz_files, the library first and the translations after
  // it.
  for (std::size_t i = 0; i < books.size(); ++i) {
    const Json& b = books[i];
    EXPECT_EQ(b["file"], listing[i]);
    std::string file = b["file"];
    // The "file" of a translation already starts with "translated/", so it is joined to the
    // workspace itself and not to a folder in it.
    fs::path path = ws / (b["out"].get<bool>() ? "" : "library") / file;
    EXPECT_EQ(b["size"], fs::file_size(path)) << file;
    if (b["out"].get<bool>()) {
      EXPECT_EQ(b["lang"], "EN");
      // Source and translation point at each other: Book 3 [JP] and Book 3 [EN (AI)] are a pair,
      // while "Lost" has no book to come from and gets null.
      EXPECT_EQ(b["source"], file == "translated/Book 3 [EN (AI)].cbz" ? Json("Book 3 [JP].cbz") : Json(nullptr));
      EXPECT_EQ(b["pages"], file == "translated/Book 3 [EN (AI)].cbz" ? 2 : 1);
      continue;
    }
    const Json& want = expected_library[file];
    EXPECT_EQ(b["pages"], want["pages"]) << file;
    EXPECT_EQ(b["lang"], want["lang"]) << file;
    EXPECT_EQ(b["gallery"], want["gallery"]) << file;
    EXPECT_EQ(b.contains("writers"), want.contains("writers")) << file;
    if (want.contains("writers")) {
      EXPECT_EQ(b["writers"], want["writers"]) << file;
    }
    EXPECT_EQ(b["translated"], file == "Book 3 [JP].cbz" ? Json("Book 3 [EN (AI)].cbz") : Json(nullptr)) << file;
  }
  // The total counts both folders, yet the last event stands at 21, the number of library files;
  // none follows for the 2 translations.
  EXPECT_EQ(progress_events(first), (std::vector<Json>{Json::array({0, 23}), Json::array({20, 23}), Json::array({21, 23})}));

  const fs::path index = ws / "system" / kSummaryIndexName;
  auto saved = parse_summary_index(read_file(index).value());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->size(), 23u);

  // Nothing but the cache can know the books now.
  for (const auto& dir : {ws / "library", ws / "translated"})
    for (const auto& f : cbz_files(dir)) scramble_keeping_size_and_time(f.path);
  // An index replaced by a new file would have another inode, so the number is noted before the
  // second scan.
  struct stat before;
  ASSERT_EQ(::stat(index.c_str(), &before), 0);
  auto second = test::run_invoke({"list_library", args});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.answer, first.answer);
  EXPECT_EQ(progress_events(second), progress_events(first));
  struct stat after;
  ASSERT_EQ(::stat(index.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // nothing changed, so nothing was written

  // Without the index file the scrambled books really are unreadable.
  fs::remove(index);
  auto cold = test::run_invoke({"list_library", args});
  ASSERT_EQ(cold.exit_code, 0) << cold.err;
  // Junk costs a book its pages but not its record, and the scan writes the index anew.
  for (const auto& b : cold.answer["ok"]) EXPECT_EQ(b["pages"], 0) << b["file"];
  EXPECT_TRUE(fs::exists(index));
}

// A warm scan copies the cached texts into its answer: whatever escapes the index file holds,
// the answer's bytes are those of the scan that read the books.
TEST(ListLibraryCommand, AWarmAnswerIsTheColdOneWhateverTheIndexEscapes) {
  test::TempHome home;
  const fs::path ws = home.path() / "kobarin";
  ASSERT_TRUE(init_workspace(ws.string(), std::nullopt));
  ASSERT_TRUE(test::make_cbz(ws / "library" / "A.cbz",
                             {{"ComicInfo.xml", "<ComicInfo><Writer>Q&quot;uote \\ 漫画</Writer><Groups>G/H</Groups>"
                                                "<GalleryId>7</GalleryId><LanguageISO>ja</LanguageISO></ComicInfo>"},
                              {"1.jpg", "x"}}));
  ASSERT_TRUE(test::make_cbz(ws / "library" / "B [CN].cbz", {{"1.jpg", "x"}, {"2.jpg", "y"}}));
  ASSERT_TRUE(test::make_cbz(ws / "translated" / "B [EN (AI)].cbz", {{"1.jpg", "x"}}));
  const std::string args = Json{{"workspace", ws.string()}}.dump();
  auto cold = test::run_invoke({"list_library", args});
  ASSERT_EQ(cold.exit_code, 0) << cold.err;
  // Looks at the raw output: the quote and the backslash are escaped, the Japanese text stays as
  // UTF-8, and the keys stand in this order.
  ASSERT_NE(cold.out.find(R"("groups":["G/H"],"writers":["Q\"uote \\ 漫画"],"gallery":"7")"), std::string::npos)
      << cold.out;

  const fs::path index = ws / "system" / kSummaryIndexName;
  std::string text = read_file(index).value();
  // Replaces the first match. The assertion stops the test's edit when the index is not spelled as
  // expected, since an edit that changed nothing would prove nothing.
  auto swap = [&text](const std::string& from, const std::string& to) {
    auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from << " in " << text;
    text.replace(at, from.size(), to);
  };
  // Escapes the writer never makes in the metadata of one book; the other rows stay as written.
  swap(R"("gallery":"7")", R"("gallery":"\u0037")");
  swap(R"(["G/H"])", R"(["G\/H"])");
  test::write_text(index, text);
  for (const auto& dir : {ws / "library", ws / "translated"})
    for (const auto& f : cbz_files(dir)) scramble_keeping_size_and_time(f.path);

  auto warm = test::run_invoke({"list_library", args});
  ASSERT_EQ(warm.exit_code, 0) << warm.err;
  // Compares bytes and not parsed answers, because parsing would hide two spellings of one string.
  EXPECT_EQ(warm.out, cold.out);
}

TEST(ListLibraryCommand, ArgumentsAndTheFileListing) {
  test::TempHome home;
  auto missing = test::run_invoke({"list_library", "{}"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(missing.answer.contains("error"));

  // A workspace that isn't there is an empty library, not an error, and sends no progress.
  auto none = test::run_invoke({"list_library", Json{{"workspace", (home.path() / "nowhere").string()}}.dump()});
  EXPECT_EQ(none.answer, Json::parse(R"({"ok":[]})"));
  EXPECT_TRUE(progress_events(none).empty());

  test::write_text(home.path() / "w" / "library" / "b.cbz", "x");
  test::write_text(home.path() / "w" / "library" / ".a.cbz", "x");
  // The tilde stands for the temporary home. The listing is sorted, takes in names that start with
  // a dot, and doesn't mind that "x" is no archive.
  auto files = test::run_invoke({"list_library_files", R"({"workspace":"~/w"})"});
  EXPECT_EQ(files.answer, Json::parse(R"({"ok":[".a.cbz","b.cbz"]})"));
}

}  // namespace
}  // namespace kobarin
