#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "core/workspace.h"
#include "core/workspace_lock.h"
#include "library/book_files.h"
#include "library/cbz.h"
#include "library/fixtures.h"
#include "library/page_support.h"
#include "library/tags.h"
#include "organizer/cover_check.h"
#include "organizer/covers.h"
#include "proc/proc.h"
#include "organizer/decisions.h"
#include "platform/linux/trash.h"
#include "platform/platform.h"
#include "support/temp.h"

namespace kobarin {
namespace {

using namespace organizer;

// A JPEG's first bytes up to its frame header: SOI, an APPn segment of `app_bytes`, then the
// frame marker with the size; the rest doesn't matter for reading the size.
std::string jpeg_header(uint8_t frame, uint16_t width, uint16_t height, std::size_t app_bytes) {
  std::string j = "\xFF\xD8";
  j += "\xFF\xE1";
  j += static_cast<char>((app_bytes + 2) >> 8);
  j += static_cast<char>((app_bytes + 2) & 0xFF);
  j += std::string(app_bytes, '\xFF');  // filler that looks like markers, skipped by the length
  j += '\xFF';
  j += static_cast<char>(frame);
  j += std::string("\x00\x11\x08", 3);
  j += static_cast<char>(height >> 8);
  j += static_cast<char>(height & 0xFF);
  j += static_cast<char>(width >> 8);
  j += static_cast<char>(width & 0xFF);
  j += std::string("\x03\x01\x22\x00", 4);
  return j;
}

TEST(JpegSize, FromTheFrameHeaderOnly) {
  EXPECT_EQ(jpeg_size(test::tiny_jpeg(37, 21)), (std::pair<uint32_t, uint32_t>{37, 21}));
  EXPECT_EQ(jpeg_size(jpeg_header(0xC0, 500, 400, 60000)), (std::pair<uint32_t, uint32_t>{500, 400}));
  EXPECT_EQ(jpeg_size(jpeg_header(0xC2, 640, 480, 10)), (std::pair<uint32_t, uint32_t>{640, 480}));
  // A Huffman table (C4) is no frame: the size comes from the frame after it.
  const std::string dht("\xFF\xD8\xFF\xC4\x00\x04\x01\x02"
                        "\xFF\xC1\x00\x11\x08\x00\x50\x00\x5A\x03\x01\x22\x00",
                        21);
  EXPECT_EQ(jpeg_size(dht), (std::pair<uint32_t, uint32_t>{90, 80}));
  EXPECT_FALSE(jpeg_size(test::tiny_png(4, 4)));
  EXPECT_FALSE(jpeg_size("\xFF\xD8\xFF\xE0"));
  EXPECT_FALSE(jpeg_size(jpeg_header(0xC0, 500, 400, 100).substr(0, 100)));  // cut inside the segment
}

TEST(JpegSize, WideMeansWiderThanOnePointOneFiveTimesTheHeight) {
  struct Case {
    uint32_t w, h;
    bool wide;
  };
  for (const Case& c : {Case{500, 400, true}, Case{460, 400, true}, Case{1150, 1000, false}, Case{400, 400, false},
                        Case{300, 400, false}})
    EXPECT_EQ(is_wide(c.w, c.h), c.wide) << c.w << "x" << c.h;
}

struct CoverLibrary : ::testing::Test {
  test::TempHome home;
  fs::path ws = home.path() / "ws";
  void SetUp() override { test::make_workspace(ws); }
  void book(const std::string& name, int width, int height) {
    test::write_book(ws / "library" / name, {{"01.jpg", test::cover_jpeg(1, width, height)}, {"02.jpg", test::tiny_jpeg()}});
  }
};

TEST_F(CoverLibrary, FindsWideCoversOnFourThreadsWithProgress) {
  for (int k = 0; k < 25; ++k) book("B" + std::to_string(100 + k) + ".cbz", k % 5 == 0 ? 500 : 300, 400);
  test::write_text(ws / "library" / "broken.cbz", "not a zip");
  ASSERT_TRUE(cover_keep(ws.string(), "B100.cbz"));
  ASSERT_TRUE(cover_keep(ws.string(), "B101.cbz"));
  std::mutex lock;
  std::vector<std::pair<uint64_t, uint64_t>> events;
  uint64_t unreadable_at_end = 0;
  auto found = wide_covers(ws.string(), [&](uint64_t done, uint64_t total, uint64_t unreadable) {
    std::lock_guard guard(lock);
    events.push_back({done, total});
    if (done == total) unreadable_at_end = unreadable;
  });
  std::vector<std::string> files;
  for (const auto& w : found) {
    files.push_back(w.file);
    EXPECT_EQ(w.width * 400, w.height * 500u) << w.file;
  }
  EXPECT_EQ(files, (std::vector<std::string>{"B105.cbz", "B110.cbz", "B115.cbz", "B120.cbz"}));
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::pair<uint64_t, uint64_t>>{{10, 24}, {20, 24}, {24, 24}}));
  // The archive that doesn't open is counted, not taken for a narrow cover.
  EXPECT_EQ(unreadable_at_end, 1u);
}

// With no room for thumbnails (a full disk, a read-only system folder) the covers are
// measured from the pages already read, never taken as narrow.
TEST_F(CoverLibrary, CoversAreMeasuredWithoutTheirThumbnails) {
  struct Case {
    std::string name, page_name, page;
    bool wide;
  } cases[] = {
      {"jpeg.cbz", "01.jpg", test::cover_jpeg(1, 500, 400), true},
      {"narrow.cbz", "01.jpg", test::cover_jpeg(2, 300, 400), false},
      {"png.cbz", "01.png", test::tiny_png(60, 40), true},
      {"gif.cbz", "01.gif", std::string("GIF89a\x3c\x00\x28\x00", 10) + std::string(20, '\0'), true},
  };
  for (const auto& c : cases) test::write_book(ws / "library" / c.name, {{c.page_name, c.page}});
  const fs::path thumbs = system_dir(ws.string()) / "thumbs";
  fs::remove_all(thumbs);
  test::write_text(thumbs, "a file where the folder would go");
  std::vector<std::string> files;
  for (const auto& w : wide_covers(ws.string(), {})) files.push_back(w.file);
  std::vector<std::string> expected;
  for (const auto& c : cases)
    if (c.wide) expected.push_back(c.name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);
}

TEST_F(CoverLibrary, NothingToLookAtSendsNothing) {
  int calls = 0;
  EXPECT_TRUE(wide_covers(ws.string(), [&](uint64_t, uint64_t, uint64_t) { ++calls; }).empty());
  book("A.cbz", 600, 400);
  ASSERT_TRUE(cover_keep(ws.string(), "A.cbz"));
  EXPECT_TRUE(wide_covers(ws.string(), [&](uint64_t, uint64_t, uint64_t) { ++calls; }).empty());
  EXPECT_TRUE(wide_covers((ws / "nowhere").string(), [&](uint64_t, uint64_t, uint64_t) { ++calls; }).empty());
  EXPECT_EQ(calls, 0);
}

class EngineApp : public App {
 public:
  explicit EngineApp(fs::path resources) : resources_(std::move(resources)) {}
  void emit(std::string_view, const Json&) override {}
  std::optional<fs::path> resource_dir() const override { return resources_; }

 private:
  fs::path resources_;
};

struct Split : CoverLibrary {
  fs::path resources = home.path() / "resources";
  EngineApp app{resources};
  fs::path book_path = ws / "library" / "Wide [JP].cbz";
  fs::path cut_file = ws / "library" / ".Wide [JP].cbz.cut";
  fs::path args_file = home.path() / "args.json";
  test::ScopedEnv record{"KOBARIN_FAKE_COVER_ARGS", args_file.string()};

  void SetUp() override {
    CoverLibrary::SetUp();
    fs::path venv = system_dir(ws.string()) / "venv-translator" / "bin";
    fs::create_directories(venv);
    fs::create_symlink("/usr/bin/python3", venv / "python");
    fs::create_directories(resources / "engine");
    fs::copy_file(std::string(KOBARIN_TEST_FAKES) + "/organizer/cover_split.py", resources / "engine" / "cover_split.py");
    test::write_book(book_path, {{"01.jpg", test::cover_jpeg(2, 600, 400)}, {"02.jpg", test::tiny_jpeg()},
                                 {"03.jpg", test::tiny_jpeg()}});
    ASSERT_TRUE(set_tag_colors(book_path, {6, 4}));
  }
  std::string original() const { return read_file(book_path).value_or("<gone>"); }
  Status run(double cut = 0.5, const std::string& first = "left", const std::string& other = "second",
             const std::string& file = "Wide [JP].cbz") {
    return split_cover(app, ws.string(), file, cut, first, other);
  }
  std::vector<std::string> library_names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(ws / "library")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::size_t pages_of(const fs::path& p) const {
    auto a = zip::Archive::open(p);
    return a ? page_entries(*a).size() : 0;
  }
};

TEST_F(Split, ChecksTheBookThenTheChoicesBeforeRunningAnything) {
  const std::string before = original();
  struct Case {
    std::string file;
    double cut;
    std::string first, other, error;
  };
  const Case cases[] = {
      {"Missing.cbz", 9, "x", "y", kNotALibraryBook},
      {"../library/Wide [JP].cbz", 0.5, "left", "second", kNotALibraryBook},
      {"a/b.cbz", 0.5, "left", "second", kNotALibraryBook},
      {"Wide [JP].cbz", 0.19, "left", "second", kBadCut},
      {"Wide [JP].cbz", 0.81, "left", "second", kBadCut},
      {"Wide [JP].cbz", std::nan(""), "left", "second", kBadCut},
      {"Wide [JP].cbz", 0.5, "Left", "second", kBadCut},
      {"Wide [JP].cbz", 0.5, "left", "first", kBadCut},
  };
  for (const auto& c : cases) {
    Status s = run(c.cut, c.first, c.other, c.file);
    ASSERT_FALSE(s) << c.file << " " << c.cut;
    EXPECT_EQ(s.error(), c.error) << c.file << " " << c.cut << " " << c.first;
  }
  EXPECT_FALSE(fs::exists(args_file));
  EXPECT_EQ(original(), before);
}

TEST_F(Split, PassesTheToolItsArgumentsAndReplacesTheBook) {
  fs::path work = system_dir(ws.string()) / "jobs" / "Wide [JP]";
  test::write_text(work / "page.png", "old work");
  ASSERT_TRUE(run(0.2, "right", "last"));
  auto args = Json::parse(read_file(args_file).value_or("null"));
  EXPECT_EQ(args, Json::array({book_path.string(), cut_file.string(), "0.2000", "right", "last"}));
  EXPECT_EQ(pages_of(book_path), 4u);
  EXPECT_EQ(tag_colors(book_path), (std::vector<uint8_t>{6, 4}));
  EXPECT_EQ(library_names(), std::vector<std::string>{"Wide [JP].cbz"});
  EXPECT_FALSE(fs::exists(work));
  EXPECT_TRUE(fs::exists(home.path() / ".local/share/Trash/files/Wide [JP].cbz"));
  // The Trash puts it back as the book, not under the hidden name it left from.
  auto info = read_file(home.path() / ".local/share/Trash/info/Wide [JP].cbz.trashinfo").value_or("");
  EXPECT_NE(info.find("\nPath=" + platform::linux_trash::encode_path(book_path.string()) + "\n"), std::string::npos)
      << info;
  EXPECT_TRUE(fs::exists(system_dir(ws.string()) / "jobs"));
}

TEST_F(Split, EveryFailureLeavesTheBookWholeAndNoCutFile) {
  const std::string before = original();
  struct Case {
    const char* mode;
    std::string error;
  };
  const Case cases[] = {
      {"fail-lines", "The cover is too narrow to cut."},
      {"fail-silent", kCoverToolFailed},
      {"fail-long", std::string(kMaxLineBytes, 'x') + std::string(kLineCutMark)},
      {"same-pages", kCutBookBroken},
      {"not-a-zip", kCutBookBroken},
      {"nothing", kCutBookBroken},
  };
  for (const auto& c : cases) {
    test::ScopedEnv mode("KOBARIN_FAKE_COVER", c.mode);
    Status s = run(0.8);
    ASSERT_FALSE(s) << c.mode;
    EXPECT_EQ(s.error(), c.error) << c.mode;
    EXPECT_EQ(original(), before) << c.mode;
    EXPECT_EQ(library_names(), std::vector<std::string>{"Wide [JP].cbz"}) << c.mode;
    EXPECT_EQ(tag_colors(book_path), (std::vector<uint8_t>{6, 4})) << c.mode;
  }
  EXPECT_FALSE(fs::exists(home.path() / ".local/share/Trash/files/Wide [JP].cbz"));
}

// A book split meanwhile (two windows, two clicks) has a narrow cover: it isn't cut again.
TEST_F(Split, ACoverNoLongerWideIsNotCutAgain) {
  test::write_book(book_path, {{"01.jpg", test::cover_jpeg(2, 300, 400)}, {"01~.jpg", test::cover_jpeg(3, 300, 400)}});
  const std::string once = original();
  Status again = run();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), kCoverNotWide);
  EXPECT_FALSE(fs::exists(args_file));
  EXPECT_EQ(original(), once);
}

TEST_F(Split, AToolThatCantStartIsReported) {
  // An interpreter that exists but can't be run.
  fs::remove(system_dir(ws.string()) / "venv-translator" / "bin" / "python");
  test::write_text(system_dir(ws.string()) / "venv-translator" / "bin" / "python", "not a program");
  Status s = run();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().rfind("Couldn't start the cover tool: ", 0), 0u) << s.error();
  EXPECT_EQ(library_names(), std::vector<std::string>{"Wide [JP].cbz"});
}

TEST_F(Split, AStemOfDotsNamesNoWorkFolder) {
  const fs::path dots = ws / "library" / "..cbz";
  fs::copy_file(book_path, dots);
  const fs::path jobs = system_dir(ws.string()) / "jobs";
  test::write_text(jobs / "keep" / "file", "keep");
  ASSERT_TRUE(split_cover(app, ws.string(), "..cbz", 0.5, "left", "second"));
  EXPECT_EQ(pages_of(dots), 4u);
  EXPECT_TRUE(fs::exists(jobs / "keep" / "file"));
}

// The engine's own cover tool on a real wide cover, when the Python imaging library is here.
TEST_F(Split, TheEnginesCoverToolEndToEnd) {
  const fs::path engine = fs::path(KOBARIN_TEST_FAKES).parent_path().parent_path() / "packages" / "engine";
  if (!fs::exists(engine / "cover_split.py")) GTEST_SKIP() << "no engine folder";
  fs::remove_all(resources / "engine");
  fs::create_directory_symlink(engine, resources / "engine");
  ASSERT_TRUE(run(0.5, "right", "second"));
  EXPECT_EQ(pages_of(book_path), 4u);
  EXPECT_EQ(tag_colors(book_path), (std::vector<uint8_t>{6, 4}));
  EXPECT_EQ(library_names(), std::vector<std::string>{"Wide [JP].cbz"});
  auto archive = zip::Archive::open(book_path);
  ASSERT_TRUE(archive);
  auto pages = page_entries(*archive);
  auto front = archive->read(*pages[0]);
  ASSERT_TRUE(front);
  EXPECT_EQ(jpeg_size(*front), (std::pair<uint32_t, uint32_t>{300, 400}));
  EXPECT_TRUE(fs::exists(home.path() / ".local/share/Trash/files/Wide [JP].cbz"));
}

}  // namespace
}  // namespace kobarin

namespace kobarin {
namespace {

TEST_F(Split, ATrashThatRefusesTheBookKeepsItInPlace) {
  // The new book is ready and checked; only the move of the old one fails.
  const std::string before = original();
  Status s = split_cover(app, ws.string(), "Wide [JP].cbz", 0.5, "left", "second",
                         [](const fs::path&) -> Result<std::optional<fs::path>> { return fail(kTrashFailed); });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), kTrashFailed);
  EXPECT_EQ(original(), before);
  EXPECT_EQ(library_names(), std::vector<std::string>{"Wide [JP].cbz"});
}

}  // namespace
}  // namespace kobarin

namespace kobarin {
namespace {

// The new book takes the name in one exchange, before the old one goes: a run cut short at
// any step leaves a whole book under the name, never only a hidden one beside the Trash.
TEST_F(Split, AWholeBookHasTheNameAtEveryStep) {
  const std::string before = original();
  const fs::path aside = home.path() / "trashed.cbz";
  bool moved = false;
  Status s = split_cover(app, ws.string(), "Wide [JP].cbz", 0.5, "left", "second",
                         [&](const fs::path& p) -> Result<std::optional<fs::path>> {
                           // What a kill here would leave: the new book under its name, with its
                           // tags, and the old one whole under the hidden name.
                           EXPECT_EQ(p, cut_file);
                           EXPECT_EQ(pages_of(book_path), 4u);
                           EXPECT_EQ(tag_colors(book_path), (std::vector<uint8_t>{6, 4}));
                           EXPECT_EQ(read_file(p).value_or(""), before);
                           fs::rename(p, aside);
                           moved = true;
                           return std::optional<fs::path>(aside);
                         });
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(moved);
  EXPECT_EQ(pages_of(book_path), 4u);
  EXPECT_EQ(read_file(aside).value_or(""), before);
  EXPECT_EQ(library_names(), std::vector<std::string>{"Wide [JP].cbz"});
}

}  // namespace
}  // namespace kobarin

namespace kobarin {
namespace {

TEST_F(CoverLibrary, CommandsAnswerAndReport) {
  book("Wide.cbz", 600, 400);
  book("Tall.cbz", 300, 400);
  auto r = test::run_invoke({"cover_scan", to_compact_json(Json{{"workspace", ws.string()}})});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.answer["ok"], Json::parse(R"([{"file": "Wide.cbz", "width": 360, "height": 240}])")) << r.out;
  std::vector<Json> progress;
  for (const auto& e : r.events)
    if (e["event"] == "cover_progress") progress.push_back(e["payload"]);
  EXPECT_EQ(progress, std::vector<Json>{Json::parse(R"({"done":2,"total":2})")});

  // Books that couldn't be looked at are counted in the progress, the last event holding all.
  test::write_text(ws / "library" / "Broken.cbz", "not a zip");
  test::write_book(ws / "library" / "Damaged.cbz", {{"01.jpg", test::cover_jpeg(1, 600, 400)}});
  {
    // The cover page's stored checksum no longer matches its bytes.
    std::string bytes = read_file(ws / "library" / "Damaged.cbz").value_or("");
    bytes[40] = static_cast<char>(bytes[40] ^ 0x55);
    test::write_text(ws / "library" / "Damaged.cbz", bytes);
  }
  auto counted = test::run_invoke({"cover_scan", to_compact_json(Json{{"workspace", ws.string()}})});
  ASSERT_EQ(counted.exit_code, 0) << counted.err;
  progress.clear();
  for (const auto& e : counted.events)
    if (e["event"] == "cover_progress") progress.push_back(e["payload"]);
  EXPECT_EQ(progress, std::vector<Json>{Json::parse(R"({"done":4,"total":4,"unreadable":2})")});

  // A whole number is a number too; the choices are checked before anything runs.
  auto split = test::run_invoke({"split_cover", to_compact_json(Json{{"workspace", ws.string()}, {"file", "Wide.cbz"},
                                                                     {"cut", 1}, {"first", "left"}, {"other", "last"}})});
  EXPECT_EQ(split.answer, Json::parse(R"({"error": "Choose where to cut and where each half goes."})")) << split.out;
  auto keep = test::run_invoke({"cover_keep", to_compact_json(Json{{"workspace", ws.string()}, {"file", "Wide.cbz"}})});
  EXPECT_EQ(keep.answer, Json::parse(R"({"ok": null})"));
  EXPECT_EQ(test::run_invoke({"cover_scan", to_compact_json(Json{{"workspace", ws.string()}})}).answer["ok"], Json::array());
}

}  // namespace
}  // namespace kobarin

namespace kobarin {
namespace {

// A colour tag set (or taken off) while the tool works is what the new book wears.
TEST_F(Split, ATagSetWhileTheToolWorksIsKept) {
  struct Case {
    uint8_t color;
    bool on;
    std::vector<uint8_t> kept;
  } cases[] = {{2, true, {2, 4, 6}}, {6, false, {4}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.color));
    ASSERT_TRUE(set_tag_colors(book_path, {6, 4}));
    Json tag = {{"workspace", ws.string()}, {"files", {"Wide [JP].cbz"}}, {"color", c.color}, {"on", c.on}};
    test::ScopedEnv meanwhile("KOBARIN_FAKE_COVER_MEANWHILE",
                              to_compact_json(Json::array({KOBARIN_INVOKE_PATH, "set_tag", to_compact_json(tag)})));
    ASSERT_TRUE(run()) << "split";
    std::vector<uint8_t> kept = tag_colors(book_path);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, c.kept);
    // The next split starts from a wide cover again.
    test::write_book(book_path, {{"01.jpg", test::cover_jpeg(2, 600, 400)}, {"02.jpg", test::tiny_jpeg()}});
  }
}

std::vector<fs::path> trash_files(const fs::path& home) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(home / ".local/share/Trash/files", ec)) out.push_back(e.path());
  return out;
}

// What a split cut short leaves, seen at the next start (or by the next split of the book):
// the cut file is never deleted, since after the exchange it is the only copy of the old book.
TEST_F(Split, ALeftoverCutFileIsSetAsideAtTheNextStart) {
  const std::string whole = original();
  struct Case {
    const char* what;
    bool book_there;
    std::string cut;
    bool trashed;  // else the cut file took the book's name
  } cases[] = {
      {"beside its book", true, "the old book", true},
      {"without its book", false, whole, false},
      {"without its book, no book itself", false, "half", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_text(book_path, whole);
    if (!c.book_there) fs::remove(book_path);
    test::write_text(cut_file, c.cut);
    auto started = test::run_invoke({"list_library", to_compact_json(Json{{"workspace", ws.string()}})});
    ASSERT_EQ(started.exit_code, 0) << started.err;
    EXPECT_FALSE(fs::exists(cut_file));
    EXPECT_EQ(read_file(book_path).value_or("<none>"), c.book_there || !c.trashed ? whole : "<none>");
    auto trashed = trash_files(home.path());
    ASSERT_EQ(trashed.size(), c.trashed ? 1u : 0u);
    if (c.trashed) {
      EXPECT_EQ(read_file(trashed[0]).value_or(""), c.cut);
      auto info = read_file(home.path() / ".local/share/Trash/info" / (trashed[0].filename().string() + ".trashinfo"));
      EXPECT_NE(info.value_or("").find("\nPath=" + platform::linux_trash::encode_path(book_path.string()) + "\n"),
                std::string::npos);
      fs::remove_all(home.path() / ".local/share/Trash");
    }
  }
  test::write_text(book_path, whole);

  // The next split of the book sets a leftover aside before the tool writes there.
  test::write_text(cut_file, "the older book");
  ASSERT_TRUE(run());
  std::vector<std::string> kept;
  for (const auto& f : trash_files(home.path())) kept.push_back(read_file(f).value_or(""));
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{whole, "the older book"}));
  EXPECT_EQ(library_names(), std::vector<std::string>{"Wide [JP].cbz"});
}

// A start while another copy moves the workspace's books leaves the cut file to that move.
TEST_F(Split, NoRepairWhileAnotherMoveRuns) {
  test::write_text(cut_file, "being made");
  const std::string list = to_compact_json(Json{{"workspace", ws.string()}});
  {
    WorkspaceLock held = WorkspaceLock::take(ws.string(), WorkspaceLock::Wait::Block);
    ASSERT_TRUE(held.held());
    ASSERT_EQ(test::run_invoke({"list_library", list}).exit_code, 0);
    EXPECT_EQ(read_file(cut_file).value_or(""), "being made");
  }
  ASSERT_EQ(test::run_invoke({"list_library", list}).exit_code, 0);
  EXPECT_FALSE(fs::exists(cut_file));
}

// Two copies of the application split one book at once: the second waits for the first and
// then finds the cover no longer wide, so the new front page is never cut again.
TEST_F(Split, TwoCopiesSplitOneBookOnce) {
  fs::copy_file(resources / "engine" / "cover_split.py", system_dir(ws.string()) / "cover_split.py");
  test::ScopedEnv slow("KOBARIN_FAKE_COVER", "slow");
  const std::string call = to_compact_json(
      Json{{"workspace", ws.string()}, {"file", "Wide [JP].cbz"}, {"cut", 0.5}, {"first", "left"}, {"other", "second"}});
  test::InvokeResult runs[2];
  std::thread second([&] { runs[1] = test::run_invoke({"split_cover", call}); });
  runs[0] = test::run_invoke({"split_cover", call});
  second.join();
  std::vector<Json> answers = {runs[0].answer, runs[1].answer};
  std::sort(answers.begin(), answers.end(), [](const Json& a, const Json& b) { return a.dump() < b.dump(); });
  EXPECT_EQ(answers, (std::vector<Json>{Json{{"error", kCoverNotWide}}, Json{{"ok", nullptr}}}))
      << runs[0].out << runs[1].out;
  EXPECT_EQ(pages_of(book_path), 4u);
  EXPECT_EQ(trash_files(home.path()).size(), 1u);
  EXPECT_EQ(library_names(), std::vector<std::string>{"Wide [JP].cbz"});
}

}  // namespace
}  // namespace kobarin
