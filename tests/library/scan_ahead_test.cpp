#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "library/fixtures.h"
#include "library/scan.h"
#include "library/scan_ahead.h"
#include "library/tags.h"
#include "support/temp.h"

namespace kobarin {
namespace {

// A workspace of a few books, a translation among them.
class LibraryAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ws_ = dir_.path() / "ws";
    for (const char* name : {"A - One [JP].cbz", "B - Two [CN].cbz", "[1][C][Three] [KR].cbz"})
      ASSERT_TRUE(book(ws_ / "library" / name, 2));
    ASSERT_TRUE(book(ws_ / "translated" / "A - One [EN (AI)].cbz", 3));
  }
  static Status book(const fs::path& path, int pages) {
    fs::create_directories(path.parent_path());
    std::vector<test::FixtureEntry> entries;
    for (int p = 0; p < pages; ++p) entries.push_back({"p" + std::to_string(p) + ".jpg", "img"});
    return test::make_cbz(path, entries);
  }
  // What a scan made now answers, as text.
  std::string fresh() const { return to_compact_json(read_library_json(ws_.string(), {})); }
  static std::string text(std::optional<EarlyLibrary> answer) {
    return answer ? to_compact_json(std::move(*answer).whole()) : "(none)";
  }
  static bool has_user_xattrs(const fs::path& file) {
    return ::setxattr(file.c_str(), "user.kobarin-probe", "1", 1, 0) == 0 || errno != ENOTSUP;
  }

  test::TempDir dir_;
  fs::path ws_;
};

TEST_F(LibraryAheadTest, AQuietLibraryGivesTheEarlyAnswerOnceAndOnlyForItsWorkspace) {
  LibraryAhead ahead;
  ahead.run(ws_.string());
  // Reading the books, as the page does next (covers, pages), changes nothing.
  for (const auto& entry : fs::directory_iterator(ws_ / "library")) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The system folder beside the books (the summary index saved) is written by every scan.
  test::write_text(ws_ / "system" / "other.json", "{}");
  EXPECT_EQ(text(ahead.take(ws_.string())), fresh());
  EXPECT_EQ(text(ahead.take(ws_.string())), "(none)") << "a second list scans anew";
  // Runs after the first list do nothing.
  ahead.run(ws_.string());
  EXPECT_EQ(text(ahead.take(ws_.string())), "(none)");

  LibraryAhead other;
  other.run(ws_.string());
  EXPECT_EQ(text(other.take((dir_.path() / "elsewhere").string())), "(none)");
}

// Every change that a fresh scan would answer differently for, made after the early scan began
// and before its answer is asked for: the answer is never given, so the list scans anew.
TEST_F(LibraryAheadTest, AnyChangeInTheLibrarySinceTheScanBeganMeansAFreshScan) {
  const fs::path lib = ws_ / "library";
  const fs::path out = ws_ / "translated";
  struct Case {
    const char* what;
    std::function<void()> change;
    bool needs_xattrs = false;
  };
  const std::vector<Case> cases = {
      {"a book added", [&] { ASSERT_TRUE(book(lib / "D - Four [JP].cbz", 1)); }},
      {"a book removed", [&] { fs::remove(lib / "B - Two [CN].cbz"); }},
      {"a book renamed", [&] { fs::rename(lib / "B - Two [CN].cbz", lib / "B - Two [JP].cbz"); }},
      {"a book written anew", [&] { ASSERT_TRUE(book(lib / "B - Two [CN].cbz", 5)); }},
      {"a book's time set back",
       [&] {
         timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, (lib / "B - Two [CN].cbz").c_str(), times, 0), 0);
       }},
      {"a book's tags", [&] { ASSERT_TRUE(set_tag_colors(lib / "B - Two [CN].cbz", {6})); }, true},
      {"a translation added", [&] { ASSERT_TRUE(book(out / "B - Two [EN (AI)].cbz", 2)); }},
      {"a translation removed", [&] { fs::remove(out / "A - One [EN (AI)].cbz"); }},
      {"the translations' folder removed", [&] { fs::remove_all(out); }},
      {"the library's folder moved away", [&] { fs::rename(lib, ws_ / "library-old"); }},
      {"the library's folder put in place of another",
       [&] {
         fs::rename(lib, ws_ / "library-old");
         fs::create_directories(lib);
         ASSERT_TRUE(book(lib / "Z.cbz", 1));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(ws_);
    SetUp();
    if (c.needs_xattrs && !has_user_xattrs(lib / "A - One [JP].cbz")) continue;
    LibraryAhead ahead;
    ahead.run(ws_.string());
    const std::string early = fresh();
    c.change();
    EXPECT_NE(fresh(), early) << "the change must be one a scan tells";
    EXPECT_EQ(text(ahead.take(ws_.string())), "(none)");
  }
}

// The repair made before the early scan runs under its watch: the answer is kept only when the
// repair could be made, and given only when the repair changed nothing a scan would tell.
TEST_F(LibraryAheadTest, TheRepairBeforeTheScanIsWatchedToo) {
  const fs::path lib = ws_ / "library";
  struct Case {
    const char* what;
    std::function<bool()> repair;
    bool given;
  };
  const std::vector<Case> cases = {
      {"nothing to put right", [] { return true; }, true},
      {"another move holds the workspace", [] { return false; }, false},
      {"a cut file takes its book's name",
       [&] {
         fs::rename(lib / "B - Two [CN].cbz", lib / ".C - Cut [JP].cbz.cut");
         fs::rename(lib / ".C - Cut [JP].cbz.cut", lib / "C - Cut [JP].cbz");
         return true;
       },
       false},
      {"a translation goes to the Trash after its book",
       [&] {
         fs::remove(ws_ / "translated" / "A - One [EN (AI)].cbz");
         return true;
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(ws_);
    SetUp();
    LibraryAhead ahead;
    int repairs = 0;
    ahead.run(ws_.string(), {}, [&] {
      ++repairs;
      return c.repair();
    });
    EXPECT_EQ(repairs, 1);
    EXPECT_EQ(text(ahead.take(ws_.string())), c.given ? fresh() : "(none)");
  }
}

TEST_F(LibraryAheadTest, ATranslationsFolderMadeAfterTheScanBeganIsSeen) {
  fs::remove_all(ws_ / "translated");
  LibraryAhead ahead;
  ahead.run(ws_.string());
  ASSERT_TRUE(book(ws_ / "translated" / "A - One [EN (AI)].cbz", 3));
  EXPECT_EQ(text(ahead.take(ws_.string())), "(none)");
}

TEST_F(LibraryAheadTest, AChangeMadeWhileTheEarlyScanRunsIsSeen) {
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(book(ws_ / "library" / ("Many " + std::to_string(i) + ".cbz"), 1));
  LibraryAhead ahead;
  bool changed = false;
  // The scan reports its progress from its first book on: the change is made in the middle of it.
  ahead.run(ws_.string(), [&](uint64_t done, uint64_t) {
    if (done < 20 || changed) return;
    changed = true;
    fs::remove(ws_ / "library" / "Many 3.cbz");
  });
  ASSERT_TRUE(changed);
  EXPECT_EQ(text(ahead.take(ws_.string())), "(none)");
}

// A list of many pieces: each is an array of whole records, and they and the rest are the
// list in order.
TEST_F(LibraryAheadTest, TheEarlyPiecesAreTheListInOrder) {
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(book(ws_ / "library" / ("Many " + std::to_string(i) + ".cbz"), 1));
  LibraryAhead ahead(600);
  ahead.run(ws_.string());
  auto answer = ahead.take(ws_.string());
  ASSERT_TRUE(answer);
  ASSERT_GE(answer->pieces.size(), 3u);
  Json all = Json::array();
  for (const auto& piece : answer->pieces) {
    Json part = Json::parse(piece, nullptr, false);
    ASSERT_TRUE(part.is_array()) << piece;
    ASSERT_FALSE(part.empty());
    for (auto& record : part) all.push_back(record);
  }
  for (auto& record : Json::parse(to_compact_json(answer->rest))) all.push_back(record);
  const std::string whole = fresh();
  EXPECT_EQ(to_compact_json(all), whole);
  EXPECT_EQ(to_compact_json(std::move(*answer).whole()), whole);
}

TEST_F(LibraryAheadTest, TheFirstListWaitsForAnEarlyScanStillAtWork) {
  LibraryAhead ahead;
  std::mutex m;
  std::condition_variable cv;
  bool scanning = false, release = false;
  std::thread early([&] {
    ahead.run(ws_.string(), [&](uint64_t, uint64_t) {
      std::unique_lock lock(m);
      scanning = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    });
  });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return scanning; });
  }
  std::optional<EarlyLibrary> answer;
  std::thread list([&] { answer = ahead.take(ws_.string()); });
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  early.join();
  list.join();
  EXPECT_EQ(text(std::move(answer)), fresh());
}

}  // namespace
}  // namespace kobarin
