/*
 * Checks that dropped books are copied into the right folder of a workspace, and that book names
 * can't be turned into paths outside it. The import tests fill one temporary folder, pass full
 * paths from it to import_books with a second one as the workspace, then compare both the answer
 * and what lies on disk. The name tests at the end use a workspace path that needs no files, since
 * they look only at refusals and at the paths returned.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "library/book_files.h"
#include "library/tags.h"
#include "support/temp.h"

namespace kobarin {
namespace {

using test::TempDir;
using test::TempHome;
using test::write_text;
using Names = std::vector<std::string>;

// An unreadable file gives a marker text, so a missing copy fails the comparison with a clear
// message instead of ending the test run.
std::string text_of(const fs::path& p) {
  auto r = read_file(p);
  return r ? *r : std::string("<unreadable>");
}

// Directory order isn't fixed, so the names are sorted. A missing folder gives an empty list, and
// hidden files are listed too, which lets the tests notice leftovers of a copy.
Names entries_of(const fs::path& dir) {
  Names out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct ImportFixture : ::testing::Test {
  TempDir drop, ws;
  fs::path dropped(const std::string& name, const std::string& content) {
    write_text(drop / name, content);
    return drop / name;
  }
};

TEST_F(ImportFixture, CopiesBooksSortsTranslationsAndLeavesOthersOut) {
  fs::create_directory(drop / "Folder.cbz");
  // The ending matches in either case, so "A.CBZ" is a book, while a folder is none even with a
  // book's name. The translation mark must match exactly: "[EN (AI)]" goes to translated, "[en
  // (ai)]" to library.
  std::vector<std::string> paths = {
      dropped("A.CBZ", "a").string(),
      (drop / "Folder.cbz").string(),
      dropped("notes.txt", "n").string(),
      (drop / "missing.cbz").string(),
      dropped("C [EN (AI)].cbz", "c").string(),
      dropped("D [en (ai)].cbz", "d").string(),
      (drop.path() / "trailing/").string(),
      std::string("/"),
      (drop / "bad\xff.cbz").string(),
  };
  // This file does exist, so it is left out for its name, which isn't valid UTF-8, and not because
  // it is missing.
  write_text(drop / "bad\xff.cbz", "x");
  auto r = import_books(ws.path().string(), paths);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->added, (Names{"A.CBZ", "C [EN (AI)].cbz", "D [en (ai)].cbz"}));
  // Paths that aren't books are dropped without a word; skipped is for books whose name is already
  // taken.
  EXPECT_TRUE(r->skipped.empty());
  EXPECT_EQ(entries_of(ws / "library"), (Names{"A.CBZ", "D [en (ai)].cbz"}));
  EXPECT_EQ(entries_of(ws / "translated"), (Names{"C [EN (AI)].cbz"}));
  EXPECT_EQ(text_of(ws / "library/A.CBZ"), "a");
  EXPECT_EQ(to_json(*r).dump(), R"([["A.CBZ","C [EN (AI)].cbz","D [en (ai)].cbz"],[]])");
}

// A dropped book keeps its colour tags, as a copy in the file manager does.
TEST_F(ImportFixture, TagsComeAlong) {
  struct Case {
    std::string name;
    std::vector<uint8_t> colors;
  } cases[] = {{"Tagged.cbz", {6, 2}}, {"Plain.cbz", {}}, {"T [EN (AI)].cbz", {4}}};
  std::vector<std::string> paths;
  for (const auto& c : cases) {
    paths.push_back(dropped(c.name, "book").string());
    if (!c.colors.empty()) ASSERT_TRUE(set_tag_colors(drop / c.name, c.colors));
  }
  auto r = import_books(ws.path().string(), paths);
  ASSERT_TRUE(r) << r.error();
  for (const auto& c : cases) {
    fs::path copy = ws / (c.name.find("[EN (AI)]") != std::string::npos ? "translated" : "library") / c.name;
    // A book without tags must read back as an empty list, and the originals keep their tags as
    // well.
    EXPECT_EQ(tag_colors(copy), c.colors) << c.name;
    EXPECT_EQ(tag_colors(drop / c.name), c.colors) << c.name;
  }
}

// A copy cut short by a kill stays under its hidden name; the next import clears what ended
// processes left, and nothing else.
TEST_F(ImportFixture, CopiesOfKilledImportsGoAtTheNextImport) {
  // The first number in a hidden name is the pid of the importing process. 99999999 is above the
  // highest pid Linux can give out, so it can't belong to a running process, while the test's own
  // pid surely does.
  const std::string dead = "99999999", alive = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool kept;
  } cases[] = {
      {".kobarin-import-" + dead + "-12.part", false},
      {".kobarin-import-" + alive + "-12.part", true},  // this process: a copy under way
      {".kobarin-import-" + dead + "-x.part", true},    // not a name imports write
      {".kobarin-import-" + dead + "-12.tmp", true},
      {"Book.cbz", true},
  };
  for (const auto& c : cases) write_text(ws / "library" / c.name, "partial");
  ASSERT_TRUE(import_books(ws.path().string(), {dropped("New.cbz", "n").string()}));
  for (const auto& c : cases) EXPECT_EQ(fs::exists(ws / "library" / c.name), c.kept) << c.name;
}

TEST_F(ImportFixture, ExistingNamesAreSkippedAndNeitherFileTouched) {
  write_text(ws / "library/B.cbz", "old");
  fs::create_symlink(ws / "nowhere", ws / "library/L.cbz");  // a dangling link counts as taken
  // The two taken names don't end the import: the book after them is still copied.
  auto r = import_books(ws.path().string(), {dropped("B.cbz", "new").string(), dropped("L.cbz", "l").string(),
                                             dropped("E.cbz", "e").string()});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->added, Names{"E.cbz"});
  EXPECT_EQ(r->skipped, (Names{"B.cbz", "L.cbz"}));
  EXPECT_EQ(text_of(ws / "library/B.cbz"), "old");
  EXPECT_EQ(text_of(drop / "B.cbz"), "new");
  // Writing through the dangling link would have created its target, so the target's absence shows
  // that the link wasn't followed.
  EXPECT_FALSE(fs::exists(ws / "nowhere"));
}

TEST_F(ImportFixture, WorkspaceFollowsHome) {
  TempHome home;
  auto r = import_books("~/ws", {dropped("A.cbz", "a").string()});
  ASSERT_TRUE(r);
  EXPECT_EQ(text_of(home.path() / "ws/library/A.cbz"), "a");
}

TEST_F(ImportFixture, AFailedCopyLeavesNothingAndKeepsEarlierCopies) {
  // /proc/self/mem passes as a regular file yet fails on the first read.
  fs::create_symlink("/proc/self/mem", drop / "Broken.cbz");
  auto r = import_books(ws.path().string(),
                        {dropped("First.cbz", "1").string(), (drop / "Broken.cbz").string(), dropped("Last.cbz", "3").string()});
  ASSERT_FALSE(r);
  // The failed read gives EIO, and the message names the book it happened to.
  EXPECT_EQ(r.error(), "Couldn't copy Broken.cbz: " + os_error_text(EIO));
  // The import stops at the first failure: First.cbz stays, Last.cbz is never reached, and no
  // hidden partial copy of the broken book is left.
  EXPECT_EQ(entries_of(ws / "library"), Names{"First.cbz"});

  // Nothing half-made stands in the way of the next try.
  fs::remove(drop / "Broken.cbz");
  dropped("Broken.cbz", "2");
  auto again = import_books(ws.path().string(), {(drop / "Broken.cbz").string()});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->added, Names{"Broken.cbz"});
}

TEST_F(ImportFixture, TargetFolderThatCantBeMadeEndsTheCommand) {
  // A plain file named library keeps the folder from being created, which fails the whole import
  // instead of counting the book as skipped.
  write_text(ws / "library", "a file where the folder should be");
  auto r = import_books(ws.path().string(), {dropped("A.cbz", "a").string()});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("os error"), std::string::npos) << r.error();
}

TEST(BookFileNames, UnsafeNamesNeverBecomePaths) {
  const std::string ws = "/w";
  // The length 7 is given because a string built from the literal alone would end at the NUL and
  // become the name "a".
  const std::string bad[] = {"", ".", "..", "../x.cbz", "a/b.cbz", "/etc/passwd", std::string("a\0b.cbz", 7)};
  for (const auto& name : bad) {
    EXPECT_FALSE(book_file_path(ws, name, false)) << name;
    EXPECT_FALSE(book_file_path(ws, name, true)) << name;
    // One bad name refuses the whole list, even next to a good one, so nothing is half done.
    EXPECT_FALSE(reveal_targets(ws, {"A.cbz", name}, false)) << name;
    EXPECT_FALSE(open_book(ws, name, false)) << name;
    EXPECT_FALSE(reveal_in_finder(ws, {name}, true)) << name;
  }
  auto p = book_file_path(ws, "A b.cbz", true);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, fs::path("/w/translated/A b.cbz"));
}

TEST(BookFileNames, RevealOpensTheFolderOrSelectsEveryFile) {
  // An empty list stands for the folder itself; the last argument picks library or translated.
  auto folder = reveal_targets("/w", {}, false);
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, std::vector<fs::path>{"/w/library"});
  auto three = reveal_targets("/w", {"A.cbz", "B.cbz", "C.cbz"}, true);
  ASSERT_TRUE(three);
  EXPECT_EQ(*three, (std::vector<fs::path>{"/w/translated/A.cbz", "/w/translated/B.cbz", "/w/translated/C.cbz"}));
}

}  // namespace
}  // namespace kobarin
