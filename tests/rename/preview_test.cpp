/*
 * Checks the path behind the rename preview: titled books are taken from a library folder, their
 * ComicInfo.xml data goes to a model, and the answers come back as rows. The fixture builds real
 * .cbz files in a temporary folder, and a local ChatService answers as the model and keeps the
 * request for inspection. The seeded shuffle is also tested alone.
 */
#include <gtest/gtest.h>

#include "library/fixtures.h"
#include "rename/chat_service.h"
#include "rename/rename.h"
#include "support/temp.h"

namespace kobarin {
namespace {

using test::ChatService;
using test::ScopedEnv;
using test::TempDir;

TEST(RenamePreview, ShuffleFollowsItsOwnGenerator) {
  std::vector<std::string> books = {"b0", "b1", "b2", "b3", "b4"};
  // The expected order is fixed for seed 1, so a change to the generator or to how its numbers are
  // used shows here.
  shuffle_with_seed(books, 1);
  EXPECT_EQ(books, (std::vector<std::string>{"b3", "b2", "b0", "b1", "b4"}));
  std::vector<std::string> one = {"only"};
  shuffle_with_seed(one, 1);
  EXPECT_EQ(one, std::vector<std::string>{"only"});
}

class Preview : public ::testing::Test {
 protected:
  TempDir dir;
  // Uses dir, so it must be declared after it; the same goes for library.
  ScopedEnv tmp{"TMPDIR", dir.path().string()};
  fs::path library = dir / "library";

  void titled(const std::string& name, const std::string& title) {
    // A failed ASSERT leaves just this helper, and the calling test runs on. The title goes into
    // the XML unescaped, so it can't contain "&" or "<".
    ASSERT_TRUE(test::make_cbz(library / name, {{"ComicInfo.xml", "<ComicInfo><Title>" + title +
                                                                     "</Title><LanguageISO>ja</LanguageISO></ComicInfo>"}})
                    .ok());
  }
  void SetUp() override { fs::create_directories(library); }
};

TEST_F(Preview, TitledBooksAreNamedFromTheirComicInfoAlone) {
  titled("a.cbz", "Alpha");
  titled("X.CBZ", "Ex");
  titled(".hidden.cbz", "Hidden");
  ASSERT_TRUE(test::make_cbz(library / "untitled.cbz", {{"01.jpg", "x"}}).ok());
  test::write_text(library / "notes.txt", "x");
  ChatService service(Json{{"default", {{"echo", "Someone - "}}}}, dir.path());
  KobarinConfig config = service.config();
  config.renameModel = "m";

  auto rows = preview(library, 5, config);
  ASSERT_TRUE(rows.ok()) << rows.error();
  // The count of 5 is an upper limit. Three books qualify: untitled.cbz has no ComicInfo.xml and
  // notes.txt isn't a book.
  ASSERT_EQ(rows->size(), 3u);
  // Looking rows up by name keeps the test independent of their order.
  std::map<std::string, PreviewRow> by_current;
  for (auto& r : *rows) by_current[r.current] = r;
  ASSERT_TRUE(by_current.contains("X"));
  EXPECT_EQ(by_current["X"].from, "Ex");
  EXPECT_EQ(by_current["X"].name, "Someone - Ex");
  EXPECT_TRUE(by_current.contains(".hidden"));
  EXPECT_EQ(to_json(by_current["a"]).dump(), R"({"current":"a","from":"Alpha","name":"Someone - Alpha","alts":[],"check":false})");

  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The second message's content is itself JSON text, hence the two parses. One request carries
  // all three books.
  Json sent = Json::parse(Json::parse(requests[0].body)["messages"][1]["content"].get<std::string>());
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& book : sent) {
    EXPECT_FALSE(book.contains("file")) << book.dump();
    EXPECT_EQ(book["languageISO"], "ja");
  }

  auto two = preview(library, 2, config);
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->size(), 2u);
}

TEST_F(Preview, NothingToTryOn) {
  ASSERT_TRUE(test::make_cbz(library / "untitled.cbz", {{"01.jpg", "x"}}).ok());
  KobarinConfig config = KobarinConfig::defaults();
  config.openaiApiKey = "k";
  EXPECT_EQ(preview(library, 5, config).error(), "None of your books have a ComicInfo.xml title to try this on.");
  titled("a.cbz", "Alpha");
  EXPECT_EQ(preview(library, 0, config).error(), "None of your books have a ComicInfo.xml title to try this on.");
  // With a titled book present, the missing key is what gets reported. The unreadable folder below
  // is reported even without a key, so the folder is read first.
  config.openaiApiKey = "";
  EXPECT_EQ(preview(library, 5, config).error(), "Add your OpenRouter key in Settings → AI.");
  auto missing = preview(dir / "nowhere", 5, config);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().starts_with("No such file or directory")) << missing.error();
}

TEST_F(Preview, CommandAnswersRows) {
  test::TempHome home;
  const fs::path ws = home.path() / "ws";
  fs::create_directories(ws / "library");
  ASSERT_TRUE(test::make_cbz(ws / "library/a.cbz", {{"ComicInfo.xml", "<ComicInfo><Title>Alpha</Title></ComicInfo>"}}).ok());
  // The scripted answer is keyed by the book's number in the request, which starts at 1.
  ChatService service(Json{{"default", {{"names", {{"1", "A - Alpha [JP]"}}}}}}, dir.path());
  auto r = test::run_invoke({"rename_preview", Json{{"workspace", ws.string()}, {"count", 5}, {"config", to_json(service.config())}}.dump()});
  EXPECT_EQ(r.out, R"({"ok":[{"current":"a","from":"Alpha","name":"A - Alpha [JP]","alts":[],"check":false}]})"
                   "\n")
      << r.err;
}

}  // namespace
}  // namespace kobarin
