/*
 * Sends book commands through run_invoke and compares the printed envelope, the exit code and the
 * files left on disk. Each test makes its own TempHome; the ones that touch files put their
 * workspace below it, so nothing carries over between tests. Most error texts are matched in full,
 * so rewording such a message in a command means changing it here too.
 */
#include <gtest/gtest.h>

#include "library/tags.h"
#include "support/temp.h"

namespace kobarin {
namespace {

using test::run_invoke;
using test::TempHome;
using test::write_text;

// Builds a payload object whose dump() escapes the values, which payloads pasted together from raw
// strings don't get. A key given twice keeps its last value.
Json args(std::initializer_list<std::pair<const std::string, Json>> kv) {
  Json j = Json::object();
  for (const auto& [k, v] : kv) j[k] = v;
  return j;
}

TEST(BookFileCommands, ImportAnswersAddedThenSkipped) {
  TempHome home;
  const std::string ws = (home.path() / "ws").string();
  write_text(home.path() / "drop/A.cbz", "a");
  // B.cbz already lies in the library under the same name, so the import must list it as skipped;
  // A.cbz meets nothing there.
  write_text(fs::path(ws) / "library/B.cbz", "old");
  write_text(home.path() / "drop/B.cbz", "new");
  auto r = run_invoke({"import_books", args({{"workspace", ws},
                                             {"paths", {(home.path() / "drop/A.cbz").string(),
                                                        (home.path() / "drop/B.cbz").string()}}})
                                           .dump()});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "{\"ok\":[[\"A.cbz\"],[\"B.cbz\"]]}\n");
}

TEST(BookFileCommands, SetTagDecodesInOrderAndTagsByKey) {
  TempHome home;
  const std::string ws = (home.path() / "ws").string();
  write_text(fs::path(ws) / "library/A.cbz", "a");
  // 300 is above 255, the largest u8, while the other arguments are well formed.
  auto big = run_invoke({"set_tag", R"({"workspace":")" + ws + R"(","files":["A.cbz"],"color":300,"on":true})"});
  EXPECT_EQ(big.answer["error"],
            "invalid args `color` for command `set_tag`: invalid value: integer `300`, expected u8");
  // Both `files` and `on` are absent; the error names `files` because it is decoded first.
  auto missing = run_invoke({"set_tag", R"({"workspace":")" + ws + R"(","color":4})"});
  EXPECT_EQ(missing.answer["error"], "command set_tag missing required key files");

  auto on = run_invoke({"set_tag", R"({"workspace":")" + ws + R"(","files":["A.cbz"],"color":4,"on":true})"});
  EXPECT_EQ(on.out, "{\"ok\":null}\n") << on.err;
  // set_tag answers ok even where no tag can be read back, so an empty list skips the rest of the
  // test, copy_tags included.
  if (tag_colors(fs::path(ws) / "library/A.cbz").empty()) GTEST_SKIP() << "no user extended attributes here";
  EXPECT_EQ(tag_colors(fs::path(ws) / "library/A.cbz"), std::vector<uint8_t>{4});

  auto copy = run_invoke({"copy_tags", R"({"workspace":")" + ws + R"(","from":"A.cbz","to":"../A.cbz"})"});
  EXPECT_EQ(copy.exit_code, 1);
  EXPECT_TRUE(copy.answer["error"].is_string());
}

TEST(BookFileCommands, TrashAnswersThePlaceAndRestoreCounts) {
  TempHome home;
  const std::string ws = (home.path() / "ws").string();
  ASSERT_EQ(run_invoke({"init_workspace", args({{"workspace", ws}}).dump()}).exit_code, 0);
  write_text(fs::path(ws) / "library/A.cbz", "a");
  auto trashed = run_invoke({"trash_book", args({{"workspace", ws}, {"file", "A.cbz"}, {"withTranslation", true}}).dump()});
  ASSERT_TRUE(trashed.answer["ok"].is_string()) << trashed.out << trashed.err;
  // The place is an opaque string to the caller: it goes back unchanged as the first half of a
  // restore pair.
  const std::string place = trashed.answer["ok"];
  EXPECT_FALSE(fs::exists(fs::path(ws) / "library/A.cbz"));

  auto not_here = run_invoke({"trash_translation", args({{"workspace", ws}, {"file", "A.cbz"}, {"source", "A.cbz"}}).dump()});
  EXPECT_EQ(not_here.answer["error"], "That translation isn't in this library.");
  // The inner array has one element instead of two, so decoding fails and the trashed book stays
  // available for the restore below.
  auto bad_items = run_invoke({"restore_trashed", args({{"workspace", ws}, {"items", Json::array({Json::array({place})})}}).dump()});
  EXPECT_EQ(bad_items.answer["error"],
            "invalid args `items` for command `restore_trashed`: invalid length 1, expected a tuple of size 2");

  // The same pair is sent twice: the first brings the book back, the second adds nothing, so the
  // count is 1 and the call still succeeds.
  Json pair = Json::array({place, "A.cbz"});
  auto restored =
      run_invoke({"restore_trashed", args({{"workspace", ws}, {"items", Json::array({pair, pair})}}).dump()});
  EXPECT_EQ(restored.out, "{\"ok\":1}\n") << restored.err;
  EXPECT_TRUE(fs::exists(fs::path(ws) / "library/A.cbz"));
}

TEST(BookFileCommands, OpenAndRevealRefuseUnsafeNames) {
  TempHome home;
  auto open = run_invoke({"open_book", R"({"workspace":"/w","file":"../secret","translated":false})"});
  EXPECT_EQ(open.answer["error"], "That file name isn't allowed.");
  // A.cbz alone would be acceptable; one absolute path in the list refuses the whole call.
  auto reveal = run_invoke({"reveal_in_finder", R"({"workspace":"/w","files":["A.cbz","/etc/passwd"],"translated":true})"});
  EXPECT_EQ(reveal.answer["error"], "That file name isn't allowed.");
}

}  // namespace
}  // namespace kobarin
