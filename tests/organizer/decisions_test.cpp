/*
 * Exercises the saved-decisions file of a workspace, a JSON object whose members are named lists
 * of texts. The tests put content into the file, call a save, count or reset function with the
 * folder as workspace, and often compare the raw text afterwards, so key order, indentation and
 * the absent final newline are checked too. Each test gets a temporary folder of its own, and the
 * file exists there only after put() or a successful save or reset. The later tests cover a file
 * that can't be parsed, can't grow, or is really a folder.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <sys/resource.h>
#include <vector>

#include "organizer/decisions.h"
#include "support/temp.h"

namespace kobarin {
namespace {

struct Decisions : ::testing::Test {
  // Declared first because ws and file are built from it, and members are initialised in
  // declaration order.
  test::TempDir dir;
  std::string ws = dir.path().string();
  fs::path file = dir.path() / kDecisionsFileName;

  // Answers a marker when the file can't be read, so a missing file shows up as an ordinary
  // mismatch in EXPECT_EQ.
  std::string text() const {
    auto r = read_file(file);
    return r ? *r : std::string("<missing>");
  }
  void put(const std::string& content) { test::write_text(file, content); }
};

TEST_F(Decisions, PairKeyIsTheSameWhicheverWayRoundAndIsStoredOnce) {
  EXPECT_EQ(pair_key("B.cbz", "A.cbz"), "A.cbz\nB.cbz");
  EXPECT_EQ(pair_key("A.cbz", "B.cbz"), "A.cbz\nB.cbz");
  // A prefix is the smaller; bytes, not letters: "Z" (0x5A) comes before "a" (0x61).
  EXPECT_EQ(pair_key("ab.cbz", "a.cbz"), "a.cbz\nab.cbz");
  EXPECT_EQ(pair_key("a.cbz", "Z.cbz"), "Z.cbz\na.cbz");
  EXPECT_EQ(pair_key("X.cbz", "X.cbz"), "X.cbz\nX.cbz");

  // Both calls form the same key, so the second save adds nothing and the list keeps one entry.
  ASSERT_TRUE(organizer_dismiss(ws, "B.cbz", "A.cbz"));
  ASSERT_TRUE(organizer_dismiss(ws, "A.cbz", "B.cbz"));
  EXPECT_EQ(text(), "{\n  \"different\": [\n    \"A.cbz\\nB.cbz\"\n  ]\n}");
  EXPECT_EQ(saved_list(ws, kListDifferent), std::set<std::string>{"A.cbz\nB.cbz"});
}

TEST_F(Decisions, FirstSaveCreatesTheFileWithOneMember) {
  ASSERT_TRUE(organizer_keep_lang(ws, "X [JP].cbz"));
  EXPECT_EQ(text(), "{\n  \"langOk\": [\n    \"X [JP].cbz\"\n  ]\n}");
}

TEST_F(Decisions, RewriteSortsKeysAndTheTouchedListOnlyAndKeepsUnknownMembers) {
  // Saving "w" rewrites coverOk: the 7 is dropped, the two "x" become one, and the result is
  // sorted to w, x, y. nameOk isn't touched, so it keeps its order and its second "b". Sorting
  // stops at the top level: inside zeta, "b" still comes before "a".
  put(R"({"zeta": {"b": 1, "a": [3, 1]}, "nameOk": ["b", "a", "b"], "coverOk": ["y", 7, "x", "x"]})");
  ASSERT_TRUE(cover_keep(ws, "w"));
  EXPECT_EQ(text(),
            "{\n"
            "  \"coverOk\": [\n    \"w\",\n    \"x\",\n    \"y\"\n  ],\n"
            "  \"nameOk\": [\n    \"b\",\n    \"a\",\n    \"b\"\n  ],\n"
            "  \"zeta\": {\n    \"b\": 1,\n    \"a\": [\n      3,\n      1\n    ]\n  }\n"
            "}");
}

TEST_F(Decisions, BrokenShapesReadAsEmpty) {
  struct Case {
    const char* content;
    uint64_t count;
  };
  const Case cases[] = {
      {R"([1, 2])", 0},
      {R"("text")", 0},
      {R"(null)", 0},
      {"{\"langOk\": [\"a\"", 0},                 // cut short
      {"{\"langOk\": [\"\xff\"]}", 0},            // not UTF-8
      {R"({"langOk": "a"})", 0},                  // not an array
      {R"({"langOk": ["a", 1, null, "b"]})", 2},  // only texts count
      {R"({"langOk": ["a"], "langOk": ["b", "c"]})", 2},  // the last of a repeated member
  };
  // A wrong root, a syntax error and a wrong member type all end as a count, not as an error.
  for (const auto& c : cases) {
    put(c.content);
    EXPECT_EQ(ignored_count(ws, {kListLangOk}), c.count) << c.content;
  }
}

TEST_F(Decisions, ASavedArrayIsReplacedByAnObjectOnSave) {
  // This is valid JSON but has no members to carry over, so the result holds only the new list.
  put("[1, 2]");
  ASSERT_TRUE(organizer_keep_lang(ws, "a.cbz"));
  EXPECT_EQ(text(), "{\n  \"langOk\": [\n    \"a.cbz\"\n  ]\n}");
}

TEST_F(Decisions, CountAddsTheNamedStandardListsInOrder) {
  put(R"({"different": ["a\nb", "c\nd", "c\nd"], "langOk": ["x"], "other": ["1", "2", "3"]})");
  // "different" gives 2 because the repeated "c\nd" counts once; "other" isn't a standard list, so
  // its three texts add nothing.
  EXPECT_EQ(ignored_count(ws, {"different", "other"}), 2u);
  // A list named twice is added twice, 1 + 1.
  EXPECT_EQ(ignored_count(ws, {"langOk", "langOk"}), 2u);
  // 2 + 1, with 0 for each of the two lists the file doesn't have.
  EXPECT_EQ(ignored_count(ws, {"different", "langOk", "coverOk", "nameOk"}), 3u);
  EXPECT_EQ(ignored_count((dir / "nowhere").string(), {"langOk"}), 0u);
}

TEST_F(Decisions, ResetRemovesTheNamedListsAndLeavesTheRest) {
  // The empty coverOk must go as well: a reset removes the member itself and doesn't leave an
  // empty list behind.
  put(R"({"nameOk": ["n"], "different": ["a\nb"], "mine": {"x": true}, "langOk": ["l"], "coverOk": []})");
  ASSERT_TRUE(ignored_reset(ws, {"different", "langOk", "coverOk", "nameOk"}));
  EXPECT_EQ(text(), "{\n  \"mine\": {\n    \"x\": true\n  }\n}");
}

TEST_F(Decisions, ResetWithoutAFileWritesAnEmptyObject) {
  ASSERT_TRUE(ignored_reset(ws, {"langOk"}));
  EXPECT_EQ(text(), "{}");
}

TEST_F(Decisions, AnUnreadableFileIsKeptAsideBeforeTheFirstWrite) {
  // One trailing comma must not cost the user every saved pair.
  const std::string broken = "{\"different\": [\"a\\nb\"], \"langOk\": [\"x\"],}";
  // Maps the name of each kept-aside copy to its content. Only the start of the name is matched,
  // so the tests don't depend on what follows ".unreadable-".
  auto aside_copies = [&] {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      std::string name = e.path().filename();
      if (name.starts_with(std::string(kDecisionsFileName) + ".unreadable-")) out[name] = *read_file(e.path());
    }
    return out;
  };
  put(broken);
  // The save starts from an empty object because the old text doesn't parse, so the copy is the
  // only place where the old pairs survive.
  ASSERT_TRUE(organizer_keep_lang(ws, "y.cbz"));
  EXPECT_EQ(text(), "{\n  \"langOk\": [\n    \"y.cbz\"\n  ]\n}");
  auto copies = aside_copies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies.begin()->second, broken);

  // Reset says where the unreadable file went; a second one never replaces the first copy.
  put("not json");
  // The answer has two layers: the outer one says whether the reset worked, the inner one holds
  // the copy's file name, relative to the workspace, if one was made.
  auto reset = ignored_reset(ws, {"langOk"});
  ASSERT_TRUE(reset) << reset.error();
  ASSERT_TRUE(reset->has_value());
  EXPECT_TRUE(fs::exists(dir.path() / **reset));
  EXPECT_EQ(text(), "{}");
  copies = aside_copies();
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[**reset], "not json");
  // With the second copy taken out of the map, the one left must be the first, with its content
  // unchanged.
  EXPECT_EQ(copies.erase(**reset), 1u);
  EXPECT_EQ(copies.begin()->second, broken);

  // A readable file: nothing kept aside, nothing to report.
  reset = ignored_reset(ws, {"langOk"});
  ASSERT_TRUE(reset);
  EXPECT_FALSE(reset->has_value());
  EXPECT_EQ(aside_copies().size(), 2u);
}

TEST_F(Decisions, TidyKeepStopsAtTheFirstFailureKeepingWhatWasSaved) {
  // With no keys there is nothing to save, and the call succeeds without creating the file.
  ASSERT_TRUE(tidy_keep(ws, {}));
  EXPECT_FALSE(fs::exists(file));
  ASSERT_TRUE(tidy_keep(ws, {"spacing:b", "leftover:a"}));
  EXPECT_EQ(saved_list(ws, kListNameOk), (std::set<std::string>{"leftover:a", "spacing:b"}));

  // The next write fails part way: no file may grow past the saved one's size (this binds the
  // superuser too, unlike permissions), and the signal a write past the limit sends is ignored.
  const auto saved_size = static_cast<rlim_t>(fs::file_size(file));
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // Only the soft limit is lowered; an unprivileged process couldn't raise a lowered hard limit
  // again.
  rlimit small = before;
  small.rlim_cur = saved_size;
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // One more key makes the text longer than the saved file, so the write crosses the limit. Limit
  // and signal handler belong to the whole process, so both are put back before the result is
  // asserted on: a failing ASSERT returns from the test at once.
  Status s = tidy_keep(ws, {"c", "d"});
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("File too large"), std::string::npos) << s.error();
  EXPECT_EQ(saved_list(ws, kListNameOk), (std::set<std::string>{"leftover:a", "spacing:b"}));
  // Nothing half-written is left beside the file.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{kDecisionsFileName}) << ::testing::PrintToString(names);
}

TEST_F(Decisions, AFailedWriteAnswersTheSystemsReason) {
  // A folder with something in it takes the file's place: a file can't be renamed over it, and it
  // can't be removed as an empty folder.
  fs::create_directories(file / "in-the-way");
  Status s = tidy_keep(ws, {"a", "b"});
  ASSERT_FALSE(s);
  EXPECT_FALSE(s.error().empty());
  // Not a file of decisions: a reset doesn't move it and fails as the write does.
  EXPECT_FALSE(ignored_reset(ws, {"langOk"}));
  EXPECT_TRUE(fs::is_directory(file / "in-the-way"));
}

TEST_F(Decisions, TildeIsTheHomeFolder) {
  // HOME is the test folder, so saving and counting must both expand "~" to reach the file the
  // fixture names.
  test::ScopedEnv home("HOME", dir.path().string());
  ASSERT_TRUE(organizer_keep_lang("~", "a.cbz"));
  EXPECT_EQ(ignored_count("~", {"langOk"}), 1u);
  EXPECT_TRUE(fs::exists(file));
}

}  // namespace
}  // namespace kobarin
