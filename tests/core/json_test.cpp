#include <gtest/gtest.h>

#include "core/json.h"

namespace kobarin {
namespace {

TEST(Json, TracksObjectsWithRepeatedKeys) {
  auto r = parse_json_tracking(R"({"a":1,"b":{"x":1,"x":2},"a":3,"l":[{"k":1,"k":2}]})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value["a"], 3);
  EXPECT_EQ(r->value["b"]["x"], 2);
  EXPECT_EQ(r->duplicate_keys_in, (std::vector<std::string>{"/b", "", "/l/0"}));
}

TEST(Json, RejectsTrailingTextAndComments) {
  for (const char* bad : {"{} x", "{}{}", "", "  ", "{/*c*/}", "[1,]"}) {
    EXPECT_FALSE(parse_json_tracking(bad)) << bad;
  }
  EXPECT_TRUE(parse_json_tracking(" \t\r\n{}\n "));
}

TEST(Json, PrettyWritingKeepsUtf8AndOrder) {
  Json v = Json::object();
  v["z"] = "a/b \"q\" ü\n";
  v["a"] = Json::array();
  v["m"] = Json::object();
  auto text = to_pretty_json(v);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\n  \"z\": \"a/b \\\"q\\\" ü\\n\",\n  \"a\": [],\n  \"m\": {}\n}");
  EXPECT_EQ(to_compact_json(sorted(v)), R"({"a":[],"m":{},"z":"a/b \"q\" ü\n"})");
}

}  // namespace
}  // namespace kobarin
