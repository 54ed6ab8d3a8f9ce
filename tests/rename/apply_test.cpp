/*
 * Exercises rename_books and the apply_renames command against real files in temporary folders. In
 * the tests built on Workspace a book's content is the key it was created under, so a listing
 * shows both which names exist and which book ended up where. Those tests cover what moves along
 * with a book, which batches are refused with nothing moved, and what remains when a move fails
 * part way. Two tests near the end go through the command table instead: one dispatches two
 * batches for the same books at once, the other checks how JSON rows and arguments are decoded.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <set>
#include <sstream>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "rename/rename.h"
#include "support/command_table.h"
#include "support/temp.h"

namespace kobarin {
namespace {

using test::TempDir;
using test::write_text;

// A workspace whose every book holds its own name, so a test can tell where each one went.
class Workspace {
 public:
  Workspace() : folders_{dir_ / "library", dir_ / "translated", dir_ / "system/jobs"} {
    fs::create_directories(folders_.library);
    fs::create_directories(folders_.translated);
    fs::create_directories(folders_.jobs);
  }
  const RenameFolders& folders() const { return folders_; }
  const fs::path& root() const { return dir_.path(); }

  // The content is the whole key, prefix included: "translated/X.cbz" holds that text, so a book
  // that strayed between the two folders would still show its origin.
  void book(const std::string& key) { write_text(path(key), key); }
  // The prefix picks the folder and is cut off by its length, 11 characters for "translated/" and
  // 5 for "jobs/"; a key with neither prefix lands in library/. The numbers must change together
  // with the prefixes.
  fs::path path(const std::string& key) const {
    if (key.starts_with("translated/")) return folders_.translated / key.substr(11);
    if (key.starts_with("jobs/")) return folders_.jobs / key.substr(5);
    return folders_.library / key;
  }
  // Every file of library/ and translated/ as "key=content", sorted.
  std::set<std::string> contents() const {
    // Directory iteration has no defined order, so a set is what makes two listings comparable.
    // Work folders are left out and need their own checks.
    std::set<std::string> out;
    for (auto [folder, prefix] : {std::pair{folders_.library, ""}, std::pair{folders_.translated, "translated/"}})
      for (const auto& e : fs::directory_iterator(folder)) {
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream ss;
        // For an empty file this insertion sets failbit on ss, but str() still gives the empty
        // text, and ss is new for the next file.
        ss << in.rdbuf();
        out.insert(std::string(prefix) + e.path().filename().string() + "=" + ss.str());
      }
    return out;
  }

 private:
  // Has to stay above folders_: members are initialised in declaration order, and the three folder
  // paths are built from this one.
  TempDir dir_;
  RenameFolders folders_;
};

using Lines = std::vector<std::string>;

// One request changes the base "Old - Title" to "New - Title", and the files sharing that base
// follow with their own tags kept. The [CN] edition matches although its letter case differs, and
// takes the new base as the request spells it. "Other [JP].cbz" has a different base and stays.
TEST(ApplyRenames, EditionsTranslationsAndWorkFolderFollowTheBook) {
  Workspace ws;
  ws.book("Old - Title [JP].cbz");
  ws.book("old - title [CN].cbz");
  ws.book("Other [JP].cbz");
  ws.book("translated/Old - Title [EN (AI)].cbz");
  fs::create_directories(ws.path("jobs/Old - Title [JP]"));
  write_text(ws.path("jobs/Old - Title [JP]/page.json"), "{}");

  auto done = rename_books(ws.folders(), {{"Old - Title [JP].cbz", "New - Title [JP].cbz"}}, true);
  ASSERT_TRUE(done.ok()) << done.error();
  // The requested book comes first, then its library editions, then its translations. A
  // translation's line carries no folder prefix.
  EXPECT_EQ(*done, (Lines{"Old - Title [JP].cbz → New - Title [JP].cbz", "old - title [CN].cbz → New - Title [CN].cbz",
                          "Old - Title [EN (AI)].cbz → New - Title [EN (AI)].cbz"}));
  EXPECT_EQ(ws.contents(), (std::set<std::string>{"New - Title [JP].cbz=Old - Title [JP].cbz",
                                                  "New - Title [CN].cbz=old - title [CN].cbz", "Other [JP].cbz=Other [JP].cbz",
                                                  "translated/New - Title [EN (AI)].cbz=translated/Old - Title [EN (AI)].cbz"}));
  // The work folder is named after the book without ".cbz". It moves with its content, yet the
  // returned lines don't mention it.
  EXPECT_TRUE(fs::exists(ws.path("jobs/New - Title [JP]/page.json")));
  EXPECT_FALSE(fs::exists(ws.path("jobs/Old - Title [JP]")));
}

// Each case gets a fresh workspace and must succeed, even when nothing is left to move. A pair
// that keeps the base, as X [JP] to X [CN], leaves X [KR] alone. A book with its own pair goes
// where that pair says: Old [CN] becomes Else [CN], not New [CN]. When one original is listed
// twice the first pair wins, so A becomes B and the pair for C is dropped.
TEST(ApplyRenames, WhatEachRequestMoves) {
  struct Case {
    const char* what;
    std::vector<std::string> books;
    // An original starting with "translated/" names a book in that folder, and the new name may
    // repeat the prefix without creating a subfolder.
    std::vector<RenamePair> pairs;
    bool all_editions;
    // The exact lines expected back, in order; an empty list means success with no move.
    Lines done;
  } cases[] = {
      {"without all editions only the book moves",
       {"Old - Title [JP].cbz", "Old - Title [CN].cbz"},
       {{"Old - Title [JP].cbz", "New - Title [JP].cbz"}},
       false,
       {"Old - Title [JP].cbz → New - Title [JP].cbz"}},
      {"a change of tag looks for no editions",
       {"X [JP].cbz", "X [KR].cbz"},
       {{"X [JP].cbz", "X [CN].cbz"}},
       true,
       {"X [JP].cbz → X [CN].cbz"}},
      {"a translation stays in translated/",
       {"translated/X [EN (AI)].cbz"},
       {{"translated/X [EN (AI)].cbz", "translated/Y [EN (AI)].cbz"}},
       true,
       {"X [EN (AI)].cbz → Y [EN (AI)].cbz"}},
      {"a book that is gone is skipped without a word", {"A.cbz"}, {{"Gone.cbz", "B.cbz"}}, true, {}},
      {"empty and unchanged pairs are dropped", {"A.cbz"}, {{"", "B.cbz"}, {"A.cbz", ""}, {"A.cbz", "A.cbz"}}, true, {}},
      {"a case-only change passes the check", {"abc.cbz"}, {{"abc.cbz", "ABC.cbz"}}, false, {"abc.cbz → ABC.cbz"}},
      {"an edition that is in the batch moves by its own request",
       {"Old [JP].cbz", "Old [CN].cbz"},
       {{"Old [JP].cbz", "New [JP].cbz"}, {"Old [CN].cbz", "Else [CN].cbz"}},
       true,
       {"Old [JP].cbz → New [JP].cbz", "Old [CN].cbz → Else [CN].cbz"}},
      {"a translation that is in the batch moves by its own request",
       {"Old [JP].cbz", "translated/Old [EN (AI)].cbz"},
       {{"Old [JP].cbz", "New [JP].cbz"}, {"translated/Old [EN (AI)].cbz", "Else [EN (AI)].cbz"}},
       true,
       {"Old [JP].cbz → New [JP].cbz", "Old [EN (AI)].cbz → Else [EN (AI)].cbz"}},
      {"the same book asked twice moves once",
       {"A.cbz"},
       {{"A.cbz", "B.cbz"}, {"A.cbz", "C.cbz"}},
       false,
       {"A.cbz → B.cbz"}},
  };
  for (const auto& c : cases) {
    Workspace ws;
    for (const auto& b : c.books) ws.book(b);
    auto before = ws.contents();
    auto done = rename_books(ws.folders(), c.pairs, c.all_editions);
    // The value is dereferenced below, so a refused batch has to end the test here instead of
    // going on to the next case.
    ASSERT_TRUE(done.ok()) << c.what << ": " << done.error();
    EXPECT_EQ(*done, c.done) << c.what;
    // Names may change but the number of files may not: a move that overwrote another book would
    // leave one file fewer.
    EXPECT_EQ(ws.contents().size(), before.size()) << c.what;
  }
}

// The whole batch is checked against the files as they are before the first move. So A to B is
// refused while B exists, even if an earlier pair would move B to C. Targets are compared without
// regard to letter case, which makes A.cbz and a.cbz collide. One bad name, even one derived for
// an edition or translation, refuses the batch.
TEST(ApplyRenames, RefusedBatchesTouchNothing) {
  // Long enough that only the translation breaks the 255-byte limit: with " [JP].cbz" the name has
  // 244 + 9 = 253 bytes, with " [EN (AI)].cbz" it has 244 + 14 = 258.
  std::string long_base(244, 'n');
  struct Case {
    const char* what;
    std::vector<std::string> books;
    std::vector<RenamePair> pairs;
    // The full message, compared exactly. It quotes the target even where the original is at fault
    // ("../A.cbz"), shows control characters as "?", and cuts a long name after 80 characters with
    // "…". The NUL case gives its length, 6, because a string built from a plain literal would end
    // at the NUL.
    std::string error;
  } cases[] = {
      {"a name with a slash", {"A.cbz"}, {{"A.cbz", "a/b.cbz"}}, "“a/b.cbz” isn't a valid book name."},
      {"a parent folder", {"A.cbz"}, {{"A.cbz", ".."}}, "“..” isn't a valid book name."},
      {"an original that reaches out", {"A.cbz"}, {{"../A.cbz", "B.cbz"}}, "“B.cbz” isn't a valid book name."},
      {"a NUL in the name", {"A.cbz"}, {{"A.cbz", std::string("B\0.cbz", 6)}}, "“B?.cbz” isn't a valid book name."},
      {"a blank name", {"A.cbz"}, {{"A.cbz", " \t.cbz"}}, "“ ?.cbz” isn't a valid book name."},
      {"a name too long for the file system",
       {"A.cbz"},
       {{"A.cbz", std::string(252, 'x') + ".cbz"}},
       "“" + std::string(80, 'x') + "…” isn't a valid book name. A file name can have at most 255 bytes."},
      {"an edition's name too long for the file system",
       {"Old [JP].cbz", "translated/Old [EN (AI)].cbz"},
       {{"Old [JP].cbz", long_base + " [JP].cbz"}},
       "“" + std::string(80, 'n') + "…” isn't a valid book name. A file name can have at most 255 bytes."},
      {"an edition left with no name", {"Old [JP].cbz", "Old.cbz"}, {{"Old [JP].cbz", "[JP].cbz"}}, "“.cbz” isn't a valid book name."},
      {"the target exists", {"A.cbz", "B.cbz"}, {{"A.cbz", "B.cbz"}}, "“B.cbz” already exists in library/. Pick a different name."},
      {"the target is being renamed away in the same batch",
       {"A.cbz", "B.cbz"},
       {{"B.cbz", "C.cbz"}, {"A.cbz", "B.cbz"}},
       "“B.cbz” already exists in library/. Pick a different name."},
      {"two targets that differ in case",
       {"A1.cbz", "A2.cbz"},
       {{"A1.cbz", "A.cbz"}, {"A2.cbz", "a.cbz"}},
       "“a.cbz” already exists in library/. Pick a different name."},
      {"another book under the other letter case",
       {"abc.cbz", "ABC.cbz"},
       {{"abc.cbz", "ABC.cbz"}},
       "“ABC.cbz” already exists in library/. Pick a different name."},
      {"an existing translation",
       {"translated/X [EN (AI)].cbz", "translated/Y [EN (AI)].cbz"},
       {{"translated/X [EN (AI)].cbz", "Y [EN (AI)].cbz"}},
       "“Y [EN (AI)].cbz” already exists in translated/. Pick a different name."},
  };
  for (const auto& c : cases) {
    Workspace ws;
    for (const auto& b : c.books) ws.book(b);
    auto before = ws.contents();
    auto done = rename_books(ws.folders(), c.pairs, true);
    ASSERT_FALSE(done.ok()) << c.what;
    EXPECT_EQ(done.error(), c.error) << c.what;
    // Compares names and contents, not just the count, so a move that was made before the refusal
    // would show.
    EXPECT_EQ(ws.contents(), before) << c.what;
  }
}

// Names that would make a book vanish from every view (hidden, not a book), read as another
// name, or cost seconds and megabytes of error text, are refused before anything moves.
TEST(ApplyRenames, NamesThatHideOrDisguiseABookAreRefused) {
  // These endings follow the common "isn't a valid book name." sentence, hence the leading space.
  // The names "." and ".." get the bare sentence although they start with a dot, and so does a
  // name with a byte that isn't valid UTF-8.
  const std::string hidden = " A name that starts with “.” would hide the book.";
  const std::string not_cbz = " A book's name ends in “.cbz”.";
  const std::string control = " Line breaks, tabs and other invisible control characters can't be in it.";
  // A control character is shown as one "?" however many bytes it takes: U+0085 has two and U+202E
  // three, while an invalid byte becomes U+FFFD. The last target is 10 MiB long and also lacks
  // ".cbz"; the length is the reason reported, and the message still quotes just 80 characters.
  struct Case {
    std::string target;
    std::string error;
  } cases[] = {
      {".", "“.” isn't a valid book name."},
      {"..", "“..” isn't a valid book name."},
      {".A.cbz", "“.A.cbz” isn't a valid book name." + hidden},
      {"..cbz", "“..cbz” isn't a valid book name." + hidden},
      {"A", "“A” isn't a valid book name." + not_cbz},
      {"A.zip", "“A.zip” isn't a valid book name." + not_cbz},
      {"A.cbz ", "“A.cbz ” isn't a valid book name." + not_cbz},
      {"A\nB.cbz", "“A?B.cbz” isn't a valid book name." + control},
      {"A\tB.cbz", "“A?B.cbz” isn't a valid book name." + control},
      {"A\x01.cbz", "“A?.cbz” isn't a valid book name." + control},
      {"A\x7f.cbz", "“A?.cbz” isn't a valid book name." + control},
      {"A\xc2\x85.cbz", "“A?.cbz” isn't a valid book name." + control},
      {"A\u202egpj.cbz", "“A?gpj.cbz” isn't a valid book name." + control},
      {"A\u2066B\u2069.cbz", "“A?B?.cbz” isn't a valid book name." + control},
      {"A\xff.cbz", "“A\ufffd.cbz” isn't a valid book name."},
      {std::string(10u << 20, 'x'),
       "“" + std::string(80, 'x') + "…” isn't a valid book name. A file name can have at most 255 bytes."},
  };
  for (const auto& c : cases) {
    // The check on the requested name must not depend on whether editions are looked up, so both
    // settings have to give the same message.
    for (bool all_editions : {false, true}) {
      Workspace ws;
      ws.book("A.cbz");
      auto before = ws.contents();
      auto done = rename_books(ws.folders(), {{"A.cbz", c.target}}, all_editions);
      // The label is cut to 40 bytes so that a failure on the 10 MiB name doesn't print all of it.
      ASSERT_FALSE(done.ok()) << c.target.substr(0, 40);
      EXPECT_EQ(done.error(), c.error) << c.target.substr(0, 40);
      EXPECT_EQ(ws.contents(), before) << c.target.substr(0, 40);
    }
  }
  // What stays allowed: any letter case of the extension, marks inside a name, other scripts.
  for (std::string fine : {"B.CBZ", "B. C.cbz", "Ｂ – 日本語 [JP].cbz", "عربي.cbz"}) {
    // A successful rename uses up A.cbz, so the next name needs a new workspace.
    Workspace ws;
    ws.book("A.cbz");
    EXPECT_TRUE(rename_books(ws.folders(), {{"A.cbz", fine}}, false).ok()) << fine;
  }
}

TEST(ApplyRenames, SameFileUnderBothNamesIsNeverLost) {
  // Two links of one file: the check lets the case change through (it is one book), the move
  // itself must not swallow either name.
  Workspace ws;
  ws.book("abc.cbz");
  // POSIX rename() does nothing and reports success when both names are links to the same file, so
  // a plain rename would claim a move that didn't happen. The test expects a "File exists" error
  // instead. It needs a file system that tells letter case apart; elsewhere ABC.cbz would already
  // exist and creating the link would throw.
  fs::create_hard_link(ws.path("abc.cbz"), ws.path("ABC.cbz"));
  auto done = rename_books(ws.folders(), {{"abc.cbz", "ABC.cbz"}}, false);
  ASSERT_FALSE(done.ok());
  EXPECT_TRUE(done.error().starts_with("Couldn't rename “abc.cbz”: File exists")) << done.error();
  // Both names hold "abc.cbz", the text written through the first one.
  EXPECT_EQ(ws.contents(), (std::set<std::string>{"abc.cbz=abc.cbz", "ABC.cbz=abc.cbz"}));
}

TEST(ApplyRenames, TargetAppearingBeforeItsMoveStopsThereAndLosesNothing) {
  Workspace ws;
  ws.book("Old [JP].cbz");
  ws.book("Old [CN].cbz");
  ws.book("translated/Old [EN (AI)].cbz");
  ws.book("Z.cbz");
  // Another program drops a file where the second move goes, after the check.
  auto hook = [&](std::size_t index, const fs::path&, const fs::path& to) {
    // The hook runs just before a move, with the move's index counted from 0 and its target path.
    // Index 0 is the requested Old [JP], so index 1 is its edition Old [CN], and the file written
    // here occupies New [CN].
    if (index == 1) write_text(to, "newcomer");
  };
  auto done = rename_books(ws.folders(), {{"Old [JP].cbz", "New [JP].cbz"}, {"Z.cbz", "Y.cbz"}}, true, hook);
  ASSERT_FALSE(done.ok());
  EXPECT_TRUE(done.error().starts_with("Couldn't rename “Old [CN].cbz”: File exists")) << done.error();
  EXPECT_TRUE(done.error().ends_with("\nAlready renamed: Old [JP].cbz → New [JP].cbz")) << done.error();
  // The batch stops at the failed move and doesn't undo the one before it. The newcomer keeps its
  // content, and the translation and Z.cbz, which were still waiting, keep their names.
  EXPECT_EQ(ws.contents(), (std::set<std::string>{"New [JP].cbz=Old [JP].cbz", "Old [CN].cbz=Old [CN].cbz",
                                                  "New [CN].cbz=newcomer", "translated/Old [EN (AI)].cbz=translated/Old [EN (AI)].cbz",
                                                  "Z.cbz=Z.cbz"}));
}

// Fifteen moves with the thirteenth blocked: twelve are done by then, so the message names A01 to
// A10 and adds "and 2 more". The books that weren't moved, A13 to A15, aren't part of that count.
TEST(ApplyRenames, FailureAfterManyMovesNamesTheFirstTenAndCountsTheRest) {
  Workspace ws;
  std::vector<RenamePair> pairs;
  for (int i = 1; i <= 15; ++i) {
    std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    ws.book("A" + n + ".cbz");
    pairs.push_back({"A" + n + ".cbz", "B" + n + ".cbz"});
  }
  auto hook = [&](std::size_t index, const fs::path&, const fs::path& to) {
    // Index 12 is the thirteenth move, A13 to B13, since the index starts at 0.
    if (index == 12) write_text(to, "newcomer");
  };
  auto done = rename_books(ws.folders(), pairs, false, hook);
  ASSERT_FALSE(done.ok());
  std::string first_ten;
  for (int i = 1; i <= 10; ++i) {
    std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    // The separator goes between entries, so the first one gets none.
    first_ten += (i > 1 ? " · " : "") + ("A" + n + ".cbz → B" + n + ".cbz");
  }
  EXPECT_EQ(done.error(), "Couldn't rename “A13.cbz”: File exists (os error 17)\nAlready renamed: " + first_ten +
                              " and 2 more");
}

// Makes a folder refuse every change, also to root (whom permission bits don't stop): the
// immutable flag where the file system has one. False when neither way is open.
bool freeze(const fs::path& folder, bool on) {
  if (::geteuid() != 0) {
    // Read and execute still allow listing the folder and reaching its files, while creating,
    // renaming or removing entries needs write permission. Thawing sets the mode to owner-only
    // access, whatever it was before.
    fs::permissions(folder, on ? fs::perms::owner_read | fs::perms::owner_exec : fs::perms::owner_all);
    return true;
  }
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  // Setting the flags replaces the whole set, so the current ones are read first and just the
  // immutable bit is changed. If reading fails, ok is false and the && below skips the write.
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

// The book in library/ can move, but its translation sits in the frozen folder, so the batch fails
// at its second move with the first already done.
TEST(ApplyRenames, FolderThatRefusesChangesHalfWayLosesNothing) {
  Workspace ws;
  ws.book("Old [JP].cbz");
  ws.book("translated/Old [EN (AI)].cbz");
  if (!freeze(ws.folders().translated, true)) GTEST_SKIP() << "no way to make a folder refuse changes here";
  auto done = rename_books(ws.folders(), {{"Old [JP].cbz", "New [JP].cbz"}}, true);
  // Thaw before the first assertion: a failing ASSERT returns at once, and the temporary folder
  // couldn't be emptied while its subfolder is frozen.
  freeze(ws.folders().translated, false);
  ASSERT_FALSE(done.ok());
  // The system's reason is left out of the comparison because it depends on how the folder was
  // frozen: missing write permission and the immutable flag give different errors.
  EXPECT_TRUE(done.error().starts_with("Couldn't rename “Old [EN (AI)].cbz”: ")) << done.error();
  EXPECT_TRUE(done.error().ends_with("\nAlready renamed: Old [JP].cbz → New [JP].cbz")) << done.error();
  EXPECT_EQ(ws.contents(), (std::set<std::string>{"New [JP].cbz=Old [JP].cbz",
                                                  "translated/Old [EN (AI)].cbz=translated/Old [EN (AI)].cbz"}));
}

// A work folder name that is already taken isn't an error: the book is renamed and the call
// succeeds, while jobs/A keeps its old name and jobs/B its content.
TEST(ApplyRenames, WorkFolderNeverReplacesAnother) {
  Workspace ws;
  ws.book("A.cbz");
  fs::create_directories(ws.path("jobs/A"));
  fs::create_directories(ws.path("jobs/B"));
  write_text(ws.path("jobs/B/keep"), "b");
  auto done = rename_books(ws.folders(), {{"A.cbz", "B.cbz"}}, false);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_TRUE(fs::exists(ws.path("jobs/A")));
  EXPECT_TRUE(fs::exists(ws.path("jobs/B/keep")));
}

TEST(ApplyRenames, OverlappingBatchesRunOneAfterTheOther) {
  // Two batches for the same books sent at once (two sheets, or a double click): one renames
  // every book, the other finds them gone and renames none, so no work is left half renamed.
  test::TempHome home;
  const fs::path ws = home.path() / "ws";
  constexpr int kBooks = 400;
  Json first = Json::array(), second = Json::array();
  for (int i = 0; i < kBooks; ++i) {
    std::string name = "Book " + std::to_string(i) + ".cbz";
    write_text(ws / "library" / name, name);
    first.push_back(Json{{"original", name}, {"suggested", "First " + std::to_string(i) + ".cbz"}});
    second.push_back(Json{{"original", name}, {"suggested", "Second " + std::to_string(i) + ".cbz"}});
  }
  test::TableHarness h;
  register_all_commands(h.table);
  std::mutex mutex;
  std::condition_variable answered;
  std::vector<Result<Json>> answers;
  for (const Json& batch : {first, second}) {
    // The callback captures locals by reference, so the test can't return before both answers are
    // in. Answers are stored in order of arrival, which needn't be the order of dispatch.
    h.table.dispatch("apply_renames", Json{{"workspace", ws.string()}, {"renames", batch}}, [&](Result<Json> r) {
      std::lock_guard lock(mutex);
      answers.push_back(std::move(r));
      // Notifying with the mutex held keeps the waiting test from going on, and destroying the
      // condition variable, while this call is still running.
      answered.notify_all();
    });
  }
  {
    std::unique_lock lock(mutex);
    // The predicate covers answers that came before the wait began as well as spurious wake-ups.
    answered.wait(lock, [&] { return answers.size() == 2; });
  }
  ASSERT_TRUE(answers[0]) << answers[0].error();
  ASSERT_TRUE(answers[1]) << answers[1].error();
  EXPECT_EQ(answers[0]->size() + answers[1]->size(), static_cast<std::size_t>(kBooks));
  // The sum alone would accept a split such as 250 and 150; one empty answer shows that a single
  // batch did all the renaming.
  EXPECT_TRUE(answers[0]->empty() || answers[1]->empty());
  std::set<std::string> prefixes;
  std::size_t books = 0;
  for (const auto& e : fs::directory_iterator(ws / "library")) {
    // The text before the first space tells who renamed a book: "First 12.cbz" gives "First", and
    // an untouched one would give "Book". A single prefix over all files means no mix.
    prefixes.insert(e.path().filename().string().substr(0, e.path().filename().string().find(' ')));
    ++books;
  }
  EXPECT_EQ(books, static_cast<std::size_t>(kBooks));
  EXPECT_EQ(prefixes.size(), 1u) << "a work half renamed by each batch";
}

TEST(ApplyRenames, CommandDecodesRowsAndFindsTheWorkFolders) {
  test::TempHome home;
  const std::string ws = (home.path() / "ws").string();
  write_text(fs::path(ws) / "library/Old [JP].cbz", "a");
  write_text(fs::path(ws) / "library/Old [CN].cbz", "b");
  write_text(fs::path(ws) / "translated/Old [EN (AI)].cbz", "c");
  fs::create_directories(fs::path(ws) / "system/jobs/Old [JP]");
  // The number 7 and the row whose original isn't a string are dropped without failing the
  // command, and the extra "check" key doesn't matter.
  Json rows = Json::array({Json{{"original", "Old [JP].cbz"}, {"suggested", "New [JP].cbz"}, {"check", true}}, 7,
                           Json{{"original", 1}, {"suggested", "X.cbz"}}});
  auto r = test::run_invoke({"apply_renames", Json{{"workspace", ws}, {"renames", rows}}.dump()});
  // Without "allEditions" the requested book moves alone; Old [CN] and the translation keep their
  // names for the next call.
  EXPECT_EQ(r.out, "{\"ok\":[\"Old [JP].cbz → New [JP].cbz\"]}\n") << r.err;
  EXPECT_TRUE(fs::exists(fs::path(ws) / "system/jobs/New [JP]"));

  auto all = test::run_invoke(
      {"apply_renames",
       Json{{"workspace", ws}, {"renames", Json::array({Json{{"original", "Old [CN].cbz"}, {"suggested", "Newer [CN].cbz"}}})},
            {"allEditions", true}}
           .dump()});
  EXPECT_EQ(all.out, "{\"ok\":[\"Old [CN].cbz → Newer [CN].cbz\",\"Old [EN (AI)].cbz → Newer [EN (AI)].cbz\"]}\n") << all.err;
  // Odd rows are skipped, but a "renames" value that isn't a list fails the whole command.
  auto bad = test::run_invoke({"apply_renames", Json{{"workspace", ws}, {"renames", "x"}}.dump()});
  EXPECT_TRUE(bad.answer["error"].get<std::string>().starts_with("invalid args `renames` for command `apply_renames`"));
}

}  // namespace
}  // namespace kobarin
