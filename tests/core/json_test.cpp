#include <gtest/gtest.h>

#include <algorithm>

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
  // Whatever follows a NUL is never seen by the lexer, so the NUL itself makes the text bad.
  using namespace std::string_view_literals;
  for (std::string_view bad : {"{}\0"sv, "{}\0 {\"a\":1}"sv, "[\"a\0b\"]"sv, "\0{}"sv}) {
    EXPECT_FALSE(parse_json_tracking(bad)) << bad.size();
  }
}

// `depth` containers, arrays and objects in turn, the innermost holding `inner`.
std::string nested(std::size_t depth, const std::string& inner = "1") {
  std::string open, close;
  for (std::size_t i = 0; i < depth; ++i) {
    bool object = i % 2 == 1;
    open += object ? "{\"k\":" : "[";
    close += object ? "}" : "]";
  }
  std::reverse(close.begin(), close.end());
  return open + inner + close;
}

TEST(Json, RefusesTextsNestedDeeperThanTheLimit) {
  struct Case {
    std::size_t depth;
    bool ok;
  } cases[] = {{1, true}, {kMaxJsonDepth - 1, true}, {kMaxJsonDepth, true}, {kMaxJsonDepth + 1, false},
               {60000, false}, {1000000, false}};
  for (const auto& c : cases) {
    std::string text = nested(c.depth);
    auto r = parse_json_strict(text);
    EXPECT_EQ(bool(r), c.ok) << c.depth;
    if (c.ok) {
      // The value is whole: copying and printing it gives the text back.
      Json copy = *r;
      EXPECT_EQ(to_compact_json(copy), text) << c.depth;
    } else {
      EXPECT_EQ(r.error(), json_too_deep_error()) << c.depth;
    }
    EXPECT_EQ(bool(parse_json_tracking(text)), c.ok) << c.depth;
  }
  // Brackets inside a string are text, not nesting.
  std::string brackets(100000, '[');
  auto r = parse_json_strict(nested(kMaxJsonDepth, "\"" + brackets + "\""));
  ASSERT_TRUE(r) << r.error();
  // A deep value in a member that nobody reads still fails the whole text.
  EXPECT_FALSE(parse_json_strict("{\"a\":1,\"unused\":" + nested(kMaxJsonDepth) + "}"));
  EXPECT_TRUE(parse_json_strict("{\"a\":1,\"unused\":" + nested(kMaxJsonDepth - 1) + "}"));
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

TEST(Json, HandWrittenStringsAreTheBytesTheWriterGives) {
  std::string every_ascii;
  for (int c = 0; c < 0x80; ++c) every_ascii += static_cast<char>(c);
  const std::string cases[] = {"", "plain", "a\"b\\c/d", "ü 漫画 🙂", every_ascii, std::string("nul\0in", 6),
                               "\x7f\x1f\t\n"};
  for (const auto& s : cases) {
    std::string out = "x";
    append_json_string(out, s);
    EXPECT_EQ(out, "x" + to_compact_json(Json(s))) << s;
  }
}

TEST(Json, PrewrittenTextStandsForItsValue) {
  const std::string text = R"([{"file":"a ü","tags":[]},null])";
  Json v = prewritten_json(text);
  ASSERT_TRUE(prewritten_text(v));
  EXPECT_EQ(*prewritten_text(v), text);
  EXPECT_EQ(to_compact_json(v), text);
  Json copy = v;
  EXPECT_EQ(to_compact_json(copy), text);
  // Nothing else is taken for one: not text, not other binary values.
  EXPECT_FALSE(prewritten_text(Json(text)));
  EXPECT_FALSE(prewritten_text(Json::binary({1, 2, 3})));
  EXPECT_FALSE(prewritten_text(Json::binary({1, 2, 3}, 7)));
  EXPECT_FALSE(prewritten_text(Json::parse(text)));
}

TEST(Json, PrewrittenArrayKeepsItsTextAndWhereItsElementsBegin) {
  const std::string text = R"([{"file":"a, ü"},null,[1,2]])";
  auto bytes = [&] { return std::vector<std::uint8_t>(text.begin(), text.end()); };
  const std::vector<std::uint32_t> starts = {1, 18, 23};
  Json v = prewritten_array(bytes(), starts);
  ASSERT_TRUE(prewritten_text(v));
  EXPECT_EQ(*prewritten_text(v), text);
  EXPECT_EQ(to_compact_json(v), text);
  EXPECT_EQ(prewritten_element_starts(v), starts);
  Json copy = v;
  EXPECT_EQ(to_compact_json(copy), text);
  EXPECT_EQ(prewritten_element_starts(copy), starts);
  // Without offsets it is a plain prewritten text; a plain one knows none.
  Json plain = prewritten_array(bytes(), {});
  EXPECT_EQ(prewritten_text(plain), text);
  EXPECT_EQ(prewritten_element_starts(plain), std::nullopt);
  EXPECT_EQ(prewritten_element_starts(prewritten_json(text)), std::nullopt);
  EXPECT_EQ(prewritten_element_starts(Json(text)), std::nullopt);
  // Bytes of the array's subtype that don't hold a text of the size they give are no value.
  for (std::vector<std::uint8_t> odd : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{1, 2, 3},
                                        std::vector<std::uint8_t>{'[', ']', 200, 0, 0, 0, 0, 0, 0, 0},
                                        std::vector<std::uint8_t>{'[', ']', 1, 1, 0, 0, 0, 0, 0, 0, 0}}) {
    Json b = Json::binary(odd, 0x4b4b);
    EXPECT_EQ(prewritten_text(b), std::nullopt) << odd.size();
    EXPECT_EQ(prewritten_element_starts(b), std::nullopt) << odd.size();
  }
}

}  // namespace
}  // namespace kobarin
