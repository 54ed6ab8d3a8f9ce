#include <gtest/gtest.h>

#include "library/tags.h"
#include "support/temp.h"

namespace kobarin {
namespace {

using test::run_invoke;
using test::TempHome;
using test::write_text;

Json args(std::initializer_list<std::pair<const std::string, Json>> kv) {
  Json j = Json::object();
  for (const auto& [k, v] : kv) j[k] = v;
  return j;
}

TEST(BookFileCommands, ImportAnswersAddedThenSkipped) {
  TempHome home;
  const std::string ws = (home.path() / "ws").string();
  write_text(home.path() / "drop/A.cbz", "a");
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
  auto big = run_invoke({"set_tag", R"({"workspace":")" + ws + R"(","files":["A.cbz"],"color":300,"on":true})"});
  EXPECT_EQ(big.answer["error"],
            "invalid args `color` for command `set_tag`: invalid value: integer `300`, expected u8");
  auto missing = run_invoke({"set_tag", R"({"workspace":")" + ws + R"(","color":4})"});
  EXPECT_EQ(missing.answer["error"], "command set_tag missing required key files");

  auto on = run_invoke({"set_tag", R"({"workspace":")" + ws + R"(","files":["A.cbz"],"color":4,"on":true})"});
  EXPECT_EQ(on.out, "{\"ok\":null}\n") << on.err;
  if (tag_colors(fs::path(ws) / "library/A.cbz").empty()) GTEST_SKIP() << "no user extended attributes here";
  EXPECT_EQ(tag_colors(fs::path(ws) / "library/A.cbz"), std::vector<uint8_t>{4});

  auto copy = run_invoke({"copy_tags", R"({"workspace":")" + ws + R"(","from":"A.cbz","to":"../A.cbz"})"});
  EXPECT_EQ(copy.exit_code, 1);
  EXPECT_TRUE(copy.answer["error"].is_string());
}

TEST(BookFileCommands, OpenAndRevealRefuseUnsafeNames) {
  TempHome home;
  auto open = run_invoke({"open_book", R"({"workspace":"/w","file":"../secret","translated":false})"});
  EXPECT_EQ(open.answer["error"], "That file name isn't allowed.");
  auto reveal = run_invoke({"reveal_in_finder", R"({"workspace":"/w","files":["A.cbz","/etc/passwd"],"translated":true})"});
  EXPECT_EQ(reveal.answer["error"], "That file name isn't allowed.");
}

}  // namespace
}  // namespace kobarin
