/*
 * Checks moving books and translations to the Trash and back, including moves that fail or are
 * killed half way. Every fixture test gets its own home folder, and so its own Trash, with a
 * workspace set up in it. trash_book answers with the place of the book in the Trash, and
 * restore_trashed takes that place together with the book's key. To break a move at a chosen file,
 * some tests pass trash_book their own move function, which hands other files on to move_to_trash.
 * A note in the workspace lets a later start finish an interrupted move.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/json.h"
#include "core/workspace.h"
#include "library/book_files.h"
#include "library/lang.h"
#include "platform/platform.h"
#include "support/temp.h"

namespace kobarin {
namespace {

using test::TempDir;
using test::TempHome;
using test::write_text;

// A marker text stands for a file that can't be read, so a comparison fails plainly instead of
// using a missing value.
std::string text_of(const fs::path& p) {
  auto r = read_file(p);
  return r ? *r : std::string("<unreadable>");
}

// A Trash keeps the moved file under files and its record under info, with the same name plus
// ".trashinfo": files/A.cbz belongs to info/A.cbz.trashinfo.
fs::path info_of(const fs::path& trashed) {
  return trashed.parent_path().parent_path() / "info" / (trashed.filename().string() + ".trashinfo");
}

struct TrashFixture : ::testing::Test {
  TempHome home;
  // Declared after home and before ws, as each of the three is built from the one above it.
  fs::path ws_path = home.path() / "ws";
  std::string ws = ws_path.string();

  // Creates the workspace's settings; without them trash_book takes the folder for no workspace
  // and refuses its books.
  void SetUp() override { ASSERT_TRUE(init_workspace(ws, std::nullopt)); }
  fs::path book(const std::string& name, const std::string& content = "book") {
    write_text(ws_path / "library" / name, content);
    return ws_path / "library" / name;
  }
  fs::path translation(const std::string& name, const std::string& content = "translation") {
    write_text(ws_path / "translated" / name, content);
    return ws_path / "translated" / name;
  }
  // The work folder carries the book's name without its ending, so "A [JP].cbz" has its pages in
  // jobs/A [JP].
  fs::path work_folder(const std::string& stem) {
    fs::path d = system_dir(ws) / "jobs" / stem;
    write_text(d / "page-1.png", "work");
    return d;
  }
};

TEST_F(TrashFixture, BookWithTranslationGoesAndComesBack) {
  fs::path b = book("A [JP].cbz", "mine");
  fs::path t = translation(translated_name("A [JP].cbz"));
  fs::path work = work_folder("A [JP]");

  auto r = trash_book(ws, "A [JP].cbz", true);
  ASSERT_TRUE(r) << r.error();
  // The answer has two layers: an error, or a success that may still hold no path. Both are
  // checked before the double dereference below.
  ASSERT_TRUE(*r);
  fs::path trashed = **r;
  EXPECT_TRUE(platform::is_in_trash(trashed)) << trashed;
  EXPECT_FALSE(fs::exists(b));
  EXPECT_FALSE(fs::exists(t));
  EXPECT_FALSE(fs::exists(work));
  EXPECT_TRUE(fs::exists(info_of(trashed)));

  EXPECT_EQ(restore_trashed(ws, {{trashed.string(), "A [JP].cbz"}}), 1u);
  EXPECT_EQ(text_of(b), "mine");
  EXPECT_FALSE(fs::exists(trashed));
  // A restore has to take the record away with the file, or the Trash would go on listing a book
  // it no longer holds.
  EXPECT_FALSE(fs::exists(info_of(trashed)));
}

TEST_F(TrashFixture, BookAloneWhenItsTranslationIsMissingOrNotWanted) {
  book("B.cbz");
  fs::path t = translation(translated_name("C.cbz"));
  book("C.cbz");
  // Asking for the translation to go along is no error when there is none.
  auto r = trash_book(ws, "B.cbz", true);
  ASSERT_TRUE(r && *r);
  auto c = trash_book(ws, "C.cbz", false);
  ASSERT_TRUE(c && *c);
  EXPECT_TRUE(fs::exists(t));
}

TEST_F(TrashFixture, OnlyBooksOfThisLibraryAreMoved) {
  book("notes.txt");
  write_text(ws_path / "x.cbz", "outside");
  write_text(ws_path / "library/sub/y.cbz", "deeper");
  // Some of these files do exist, in the wrong place or with the wrong ending, so the refusal
  // comes from the name and not just from a failed lookup. The last name has its length given so
  // that the NUL stays part of it.
  const std::string bad[] = {"missing.cbz", "notes.txt", "../x.cbz", "sub/y.cbz", "", "..", (ws_path / "x.cbz").string(),
                             std::string("x.cbz\0", 6)};
  for (const auto& name : bad) {
    auto r = trash_book(ws, name, true);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "That book isn't in this library.");
    auto t = trash_translation(ws, name, "");
    ASSERT_FALSE(t) << name;
    EXPECT_EQ(t.error(), "That translation isn't in this library.");
  }
  EXPECT_TRUE(fs::exists(ws_path / "library/notes.txt"));
  EXPECT_TRUE(fs::exists(ws_path / "x.cbz"));
  EXPECT_TRUE(fs::exists(ws_path / "library/sub/y.cbz"));

  // A folder that isn't a workspace (no settings file) holds no books.
  TempDir stray;
  write_text(stray / "library/A.cbz", "a");
  EXPECT_FALSE(trash_book(stray.path().string(), "A.cbz", false));
  EXPECT_TRUE(fs::exists(stray / "library/A.cbz"));
}

TEST_F(TrashFixture, TranslationClearsTheWorkFolderOfItsSource) {
  fs::path t = translation("D [EN (AI)].cbz");
  // The work folder belongs to the source book, so it is found by the name passed as the source,
  // not by the translation's own name.
  fs::path work = work_folder("D [JP]");
  fs::path other = work_folder("E");
  auto r = trash_translation(ws, "D [EN (AI)].cbz", "D [JP].cbz");
  ASSERT_TRUE(r && *r);
  EXPECT_FALSE(fs::exists(t));
  EXPECT_FALSE(fs::exists(work));
  // A source that isn't a plain name removes nothing, whatever its last part says.
  for (const std::string source : {"sub/E.cbz", "../E.cbz", "", ".", ".."}) {
    // Each round moves the translation away, so it is written again for the next.
    translation("F.cbz");
    ASSERT_TRUE(trash_translation(ws, "F.cbz", source)) << source;
    EXPECT_TRUE(fs::exists(other)) << source;
  }
  // An empty or dotted source joined to the jobs folder would mean that folder itself or its
  // parent, so this also checks that no such path was removed.
  EXPECT_TRUE(fs::exists(system_dir(ws) / "jobs"));
}

TEST_F(TrashFixture, FailedTranslationMovePutsTheBookBack) {
  fs::path b = book("G [JP].cbz", "g");
  fs::path t = translation(translated_name("G [JP].cbz"));
  fs::path work = work_folder("G [JP]");
  // Only the translation's move fails. The book has already been moved by then, so the test
  // reaches the step that puts it back.
  auto translation_fails = [&](const fs::path& p) -> Result<std::optional<fs::path>> {
    if (p == t) return fail(kTrashFailed);
    return move_to_trash(p);
  };
  auto r = trash_book(ws, "G [JP].cbz", true, translation_fails);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't move it to the Trash.");
  EXPECT_EQ(text_of(b), "g");
  EXPECT_TRUE(fs::exists(t));
  // The work folder goes only after the moves have succeeded, so a failed try costs no finished
  // work.
  EXPECT_TRUE(fs::exists(work));
  // is_empty throws for a missing folder, so the Trash was really created, and nothing remains in
  // it after the book went back.
  EXPECT_TRUE(fs::is_empty(home.path() / ".local/share/Trash/files"));
}

TEST_F(TrashFixture, WhenTheBookCantGoBackItsTrashPlaceIsAnswered) {
  fs::path b = book("H [JP].cbz", "h");
  fs::path t = translation(translated_name("H [JP].cbz"));
  // Something new takes the book's name while the translation's move fails.
  auto translation_fails = [&](const fs::path& p) -> Result<std::optional<fs::path>> {
    if (p != t) return move_to_trash(p);
    write_text(b, "newcomer");
    return fail(kTrashFailed);
  };
  auto r = trash_book(ws, "H [JP].cbz", true, translation_fails);
  // The book can't return without overwriting the newcomer, so it stays in the Trash and the call
  // succeeds with its place there. An error would leave the caller with no path to restore from.
  ASSERT_TRUE(r);
  ASSERT_TRUE(*r);
  EXPECT_EQ(text_of(b), "newcomer");
  EXPECT_EQ(text_of(**r), "h");
  EXPECT_TRUE(fs::exists(t));
}

TEST_F(TrashFixture, RestoreSkipsWhatItMustNotMove) {
  book("K.cbz", "k1");
  auto k = trash_book(ws, "K.cbz", false);
  ASSERT_TRUE(k && *k);
  book("K.cbz", "newer");  // appeared meanwhile
  fs::path loose = book("Loose.cbz", "loose");
  book("M.cbz", "m");
  auto m = trash_book(ws, "M.cbz", false);
  ASSERT_TRUE(m && *m);

  // M stays in the Trash until the last item, so if an earlier one wrongly moved it, the last
  // would find nothing and the checks on M below would fail.
  const std::vector<TrashedItem> items = {
      {**k, "K.cbz"},                          // the name is taken again
      {loose.string(), "Moved.cbz"},           // not in a Trash
      {**m, "../M.cbz"},                       // a key out of the library
      {**m, "translated/../M.cbz"},
      {**m, "M.txt"},                          // not a book name
      {std::string("/x\0") + **m, "M.cbz"},    // NUL in the source
      {(fs::path(**m).parent_path() / ".." / "info" / "M.cbz.trashinfo").string(), "M.cbz"},
      {**m, "M.cbz"},                          // the only one that goes back
  };
  // Items are judged one by one: a refused one doesn't stop those after it, and the count covers
  // only the books that were moved.
  EXPECT_EQ(restore_trashed(ws, items), 1u);
  EXPECT_EQ(text_of(ws_path / "library/K.cbz"), "newer");
  EXPECT_EQ(text_of(**k), "k1");
  EXPECT_EQ(text_of(loose), "loose");
  EXPECT_FALSE(fs::exists(ws_path / "library/Moved.cbz"));
  EXPECT_EQ(text_of(ws_path / "library/M.cbz"), "m");
  EXPECT_FALSE(fs::exists(ws_path / "M.cbz"));
  // An empty list is no error and restores nothing.
  EXPECT_EQ(restore_trashed(ws, {}), 0u);
}

// A folder that merely looks like a Trash (a download brought it, or another user made it) is
// no Trash: what it holds never moves into the library.
TEST_F(TrashFixture, RestoreTakesNothingFromALookAlikeTrash) {
  const std::string uid = std::to_string(::getuid());
  // Both paths follow the layouts used for a Trash outside the home folder, .Trash-uid and
  // .Trash/uid, with the user's real id, so their shape alone gives no reason to refuse them.
  const fs::path look_alikes[] = {ws_path / "downloads" / (".Trash-" + uid) / "files" / "Planted.cbz",
                                  ws_path / ("x/.Trash/" + uid) / "files" / "Planted.cbz"};
  fs::create_directories(ws_path / "x/.Trash");
  // A shared .Trash must carry the sticky bit, so it is set here; the refusal then can't be put
  // down to its absence.
  fs::permissions(ws_path / "x/.Trash", fs::perms::sticky_bit, fs::perm_options::add);
  for (const auto& planted : look_alikes) {
    test::write_text(planted, "planted");
    EXPECT_EQ(restore_trashed(ws, {{planted.string(), "Planted.cbz"}}), 0u) << planted;
    EXPECT_EQ(text_of(planted), "planted");
    EXPECT_FALSE(fs::exists(ws_path / "library/Planted.cbz"));
  }
}

// A trash_book run killed part-way (in a process of its own here) leaves no translation behind
// its book: the next start finishes the move, or finds both still in the library.
TEST_F(TrashFixture, AKilledMoveIsFinishedByTheNextStart) {
  // A kill before the book's move leaves both files in the library. One before the translation's
  // move finds the book already gone, and the next start must send the translation after it.
  struct Case {
    const char* killed_at;  // the file whose move the kill comes before
    bool both_in_trash;
  } cases[] = {{"book", false}, {"translation", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.killed_at);
    fs::path b = book("N [JP].cbz", "n");
    fs::path t = translation(translated_name("N [JP].cbz"), "n translated");
    const fs::path killed_at = std::string(c.killed_at) == "book" ? b : t;
    // The move runs in a forked child because _exit ends a process at once, without destructors or
    // other cleanup, much as a kill would.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)trash_book(ws, "N [JP].cbz", true, [&](const fs::path& p) -> Result<std::optional<fs::path>> {
        // Status 0 means that the chosen file was reached. If trash_book returns without getting
        // there, the child ends with 1 and the parent's check fails.
        if (p == killed_at) ::_exit(0);
        return move_to_trash(p);
      });
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(fs::exists(b), !c.both_in_trash);
    // Right after the kill the translation is still in place in both cases, so its later move is
    // the work of the next start.
    EXPECT_TRUE(fs::exists(t));

    // Listing the library in a process of its own plays the part of the next start, which finds
    // the note and completes the move.
    auto started = test::run_invoke({"list_library", to_compact_json(Json{{"workspace", ws}})});
    ASSERT_EQ(started.exit_code, 0) << started.err;
    const fs::path trash = home.path() / ".local/share/Trash/files";
    EXPECT_EQ(fs::exists(b), !c.both_in_trash);
    EXPECT_EQ(fs::exists(t), !c.both_in_trash);
    EXPECT_EQ(fs::exists(trash / b.filename()), c.both_in_trash);
    EXPECT_EQ(fs::exists(trash / t.filename()), c.both_in_trash);
    if (c.both_in_trash) {
      EXPECT_EQ(text_of(trash / t.filename()), "n translated");
    }
    EXPECT_FALSE(fs::exists(ws_path / kTrashNoteName));
    std::error_code ec;
    // Empties the Trash and the library for the next case, which uses the same names. The error
    // code keeps a missing file or folder from throwing, as after the first case, where nothing
    // was moved.
    fs::remove_all(trash, ec);
    fs::remove_all(home.path() / ".local/share/Trash/info", ec);
    fs::remove(b, ec);
    fs::remove(t, ec);
  }
}

// A note of an interrupted move whose book is still here, or that names nothing usable, moves
// nothing and goes.
TEST_F(TrashFixture, ANoteMovesOnlyATranslationWhoseBookWent) {
  fs::path b = book("P [JP].cbz");
  fs::path t = translation(translated_name("P [JP].cbz"));
  fs::path stray = translation("Q [EN (AI)].cbz");
  // The first note names a book that is still here, the second a translation outside its folder,
  // the third none, and the fourth can't be parsed. The last would be valid, as its book is gone
  // and its translation exists, but 20000 characters of padding make it too long to be accepted.
  const std::string notes[] = {
      R"({"book":"P [JP].cbz","translation":")" + t.filename().string() + R"("})",
      R"({"book":"Gone.cbz","translation":"../library/P [JP].cbz"})",
      R"({"book":"Gone.cbz"})",
      "not json",
      R"({"book":"Gone.cbz","translation":")" + t.filename().string() + R"(","pad":")" + std::string(20000, 'x') + R"("})",
  };
  for (const auto& note : notes) {
    write_text(ws_path / kTrashNoteName, note);
    finish_interrupted_trash(ws);
    // A refused note is removed as well, so it isn't tried again at every start.
    EXPECT_FALSE(fs::exists(ws_path / kTrashNoteName)) << note;
    EXPECT_TRUE(fs::exists(b) && fs::exists(t) && fs::exists(stray)) << note;
  }
  // And a trash_book run that ends normally leaves no note.
  ASSERT_TRUE(trash_book(ws, "P [JP].cbz", true));
  EXPECT_FALSE(fs::exists(ws_path / kTrashNoteName));
  // The same translation that the notes couldn't move goes with its book in a normal run, so it
  // was the notes that were refused and not the file.
  EXPECT_FALSE(fs::exists(t));
}

}  // namespace
}  // namespace kobarin
