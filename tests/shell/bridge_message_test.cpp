#include <gtest/gtest.h>

#include <algorithm>

#include "shell/bridge_message.h"
#include "support/command_table.h"

namespace kobarin::shell {
namespace {

// `depth` arrays around `inner`.
std::string arrays(std::size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// A message to the table whose `args` hold a member `value` nested so that the whole message
// (its own object, `args`, then `depth` arrays) is `depth + 2` levels deep.
std::string invoke_with_depth(std::size_t depth) {
  return R"({"op":"invoke","cmd":"echo","args":{"value":)" + arrays(depth) + "}}";
}

TEST(BridgeMessage, RefusesDeepMessagesAndTheTableStillAnswers) {
  test::TableHarness h;
  CommandTable& table = h.table;
  table.add("echo", Mode::Sync, [](Call& c) -> Result<Json> {
    auto value = c.args.get<Json>("value");
    if (c.args.failed()) return c.args.error();
    return value;
  });
  const std::string too_deep = "The bridge message nests deeper than " + std::to_string(kMaxJsonDepth) + " levels.";
  struct Case {
    std::size_t message_depth;
    bool answered;
  } cases[] = {{kMaxJsonDepth - 1, true}, {kMaxJsonDepth, true}, {kMaxJsonDepth + 1, false},
               {kMaxJsonDepth + 2, false}, {60000, false}, {1000000, false}};
  for (const auto& c : cases) {
    std::size_t depth = c.message_depth - 2;
    auto message = parse_bridge_message(invoke_with_depth(depth));
    if (!c.answered) {
      ASSERT_FALSE(message) << c.message_depth;
      EXPECT_EQ(message.error(), too_deep) << c.message_depth;
    } else {
      ASSERT_TRUE(message) << c.message_depth << ": " << message.error();
      EXPECT_EQ(message->name, "echo");
      auto answer = table.call(message->name, std::move(message->args));
      ASSERT_TRUE(answer && *answer) << c.message_depth;
      EXPECT_EQ(to_compact_json(**answer), arrays(depth)) << c.message_depth;
    }
    // Whatever came before, the next ordinary message is read and answered.
    auto next = parse_bridge_message(R"({"op":"invoke","cmd":"echo","args":{"value":"next"}})");
    ASSERT_TRUE(next);
    auto answer = table.call(next->name, std::move(next->args));
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(**answer, "next");
  }
  // A shell call is held to the same limit.
  auto shell_call = parse_bridge_message(R"({"op":"shell","call":"app.version","args":{"x":)" + arrays(60000) + "}}");
  ASSERT_FALSE(shell_call);
  EXPECT_EQ(shell_call.error(), too_deep);
}

TEST(BridgeMessage, ReadsTheOperationNameAndArguments) {
  struct Case {
    const char* text;
    const char* error;  // null: read
    BridgeMessage::Op op;
    const char* name;
    const char* args;
  } cases[] = {
      {R"({"op":"invoke","cmd":"load_config"})", nullptr, BridgeMessage::Op::Invoke, "load_config", "{}"},
      {R"({"op":"invoke","cmd":"x","args":{"a":[1]}})", nullptr, BridgeMessage::Op::Invoke, "x", R"({"a":[1]})"},
      // A command's arguments go to the table as sent; it answers what is wrong with them.
      {R"({"op":"invoke","cmd":"x","args":[1]})", nullptr, BridgeMessage::Op::Invoke, "x", "[1]"},
      {R"({"op":"shell","call":"app.name","args":{"a":1}})", nullptr, BridgeMessage::Op::Shell, "app.name",
       R"({"a":1})"},
      {R"({"op":"shell","call":"app.name","args":[1]})", nullptr, BridgeMessage::Op::Shell, "app.name", "{}"},
      {R"({"op":"shell"})", nullptr, BridgeMessage::Op::Shell, "", "{}"},
      {R"({"op":"invoke"})", "The command name is missing.", {}, "", ""},
      {R"({"op":"invoke","cmd":3})", "The command name is missing.", {}, "", ""},
      {R"({"op":"other","cmd":"x"})", "Unknown bridge operation.", {}, "", ""},
      {R"({"op":1})", "Unknown bridge operation.", {}, "", ""},
      {R"({"cmd":"x"})", "Unknown bridge operation.", {}, "", ""},
      {R"([1])", "The bridge message is not a JSON object.", {}, "", ""},
      {R"({"op":"invoke","cmd":"x"} x)", "The bridge message is not a JSON object.", {}, "", ""},
      {R"({"op":"invoke","op":"shell","cmd":"x"})", "The bridge message is not a JSON object.", {}, "", ""},
      {"", "The bridge message is not a JSON object.", {}, "", ""},
  };
  for (const auto& c : cases) {
    auto m = parse_bridge_message(c.text);
    if (c.error) {
      ASSERT_FALSE(m) << c.text;
      EXPECT_EQ(m.error(), c.error) << c.text;
      continue;
    }
    ASSERT_TRUE(m) << c.text << ": " << m.error();
    EXPECT_EQ(m->op, c.op) << c.text;
    EXPECT_EQ(m->name, c.name) << c.text;
    EXPECT_EQ(to_compact_json(m->args), c.args) << c.text;
  }
}

TEST(BridgeMessage, AsksForATextAnswerOnlyWithAnswerText) {
  struct Case {
    const char* text;
    bool text_answer;
  } cases[] = {
      {R"({"op":"invoke","cmd":"x","answer":"text"})", true},
      {R"({"op":"shell","call":"app.name","answer":"text","args":{}})", true},
      {R"({"op":"invoke","cmd":"x"})", false},
      {R"({"op":"invoke","cmd":"x","answer":"value"})", false},
      {R"({"op":"invoke","cmd":"x","answer":"TEXT"})", false},
      {R"({"op":"invoke","cmd":"x","answer":true})", false},
      {R"({"op":"invoke","cmd":"x","answer":["text"]})", false},
      // The command's own arguments never ask for it.
      {R"({"op":"invoke","cmd":"x","args":{"answer":"text"}})", false},
  };
  for (const auto& c : cases) {
    auto m = parse_bridge_message(c.text);
    ASSERT_TRUE(m) << c.text << ": " << m.error();
    EXPECT_EQ(m->text_answer, c.text_answer) << c.text;
  }
}

TEST(BridgeMessage, LongListsAreCutBetweenTheirElements) {
  // Elements whose texts hold every character the cut must not be fooled by.
  Json list = Json::array();
  for (int i = 0; i < 300; ++i)
    list.push_back(Json{{"file", "a,b]" + std::to_string(i) + "\\\"},[{"}, {"tags", Json::array({i, i + 1})},
                        {"deep", Json::array({Json::object({{"x", "}"}})})}});
  list.push_back(nullptr);
  list.push_back("\\");
  list.push_back(Json::array());
  const std::string text = to_compact_json(list);
  // The pieces are the lines of the text made of them.
  auto split = [](std::string_view text, std::size_t piece_bytes) {
    std::vector<std::string> pieces;
    std::string joined = json_array_pieces(text, piece_bytes);
    for (std::size_t at = 0; at < joined.size();) {
      std::size_t end = std::min(joined.find('\n', at), joined.size());
      pieces.emplace_back(joined, at, end - at);
      at = end + 1;
    }
    return pieces;
  };
  for (std::size_t piece_bytes : {std::size_t{1}, std::size_t{100}, std::size_t{4096}, text.size() - 1}) {
    auto pieces = split(text, piece_bytes);
    ASSERT_FALSE(pieces.empty()) << piece_bytes;
    Json joined = Json::array();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      auto piece = parse_json_strict(pieces[i]);
      ASSERT_TRUE(piece && piece->is_array()) << piece_bytes << ": " << pieces[i].substr(0, 80);
      EXPECT_FALSE(piece->empty());
      // Each but the last holds at least the asked-for bytes.
      if (i + 1 < pieces.size()) EXPECT_GE(pieces[i].size(), piece_bytes);
      for (auto& item : *piece) joined.push_back(std::move(item));
    }
    EXPECT_EQ(joined, list) << piece_bytes;
    if (piece_bytes == 1) EXPECT_EQ(pieces.size(), list.size());
  }
  // Short texts and other values stay whole.
  for (const char* whole : {R"({"a":[1,2,3,4,5,6,7,8,9]})", R"("[1,2,3,4,5,6,7,8,9]")", "[]", ""})
    EXPECT_EQ(json_array_pieces(whole, 2), "") << whole;
  EXPECT_EQ(json_array_pieces("[1,2,3]", 7), "");
  EXPECT_EQ(json_array_pieces("[1,2,3]", 2), "[1,2]\n[3]");
  // A line feed written in a text is escaped: the only ones are between pieces.
  EXPECT_EQ(json_array_pieces(to_compact_json(Json::array({"a\nb", "c"})), 1), "[\"a\\nb\"]\n[\"c\"]");
}

TEST(BridgeMessage, ListsThatKnowTheirElementsAreCutAsByReading) {
  // Elements whose texts hold commas and brackets, so that only the offsets tell where they begin.
  Json list = Json::array();
  std::string text = "[";
  std::vector<std::uint32_t> starts;
  for (int i = 0; i < 200; ++i) {
    Json item = i % 7 == 3 ? Json(nullptr) : Json{{"file", "a,b]" + std::to_string(i) + ",{"}, {"tags", Json::array({i})}};
    if (i) text += ',';
    starts.push_back(static_cast<std::uint32_t>(text.size()));
    text += to_compact_json(item);
    list.push_back(std::move(item));
  }
  text += ']';
  for (std::size_t piece_bytes : {std::size_t{1}, std::size_t{30}, std::size_t{100}, std::size_t{4096}, text.size() - 1})
    EXPECT_EQ(json_array_pieces(text, piece_bytes, starts), json_array_pieces(text, piece_bytes)) << piece_bytes;
  EXPECT_EQ(json_array_pieces("[1,22,3]", 2, {1, 3, 6}), "[1,22]\n[3]");
  EXPECT_EQ(json_array_pieces("[1,2,3]", 7, {1, 3, 5}), "");

  // Offsets that are not those of whole elements one after another cut nothing.
  auto with = [&](std::size_t k, std::uint32_t at) {
    auto changed = starts;
    changed[k] = at;
    return changed;
  };
  const std::vector<std::vector<std::uint32_t>> wrong = {
      {},
      with(0, 0),                         // the bracket
      with(0, 2),                         // inside the first element
      with(5, starts[5] + 1),             // not after a comma
      with(5, starts[4]),                 // the same element twice
      with(5, starts[3]),                 // going back
      with(199, static_cast<std::uint32_t>(text.size() - 1)),  // the closing bracket
      with(199, static_cast<std::uint32_t>(text.size() + 10)),  // past the end
  };
  for (std::size_t i = 0; i < wrong.size(); ++i) EXPECT_EQ(json_array_pieces(text, 100, wrong[i]), "") << i;
  // A comma inside a text is taken at its word: the offsets are the writer's to get right, and
  // the page then fails to read the answer rather than misread it.
  EXPECT_EQ(json_array_pieces(R"(["a,b",1])", 1, {1, 4}), "[\"a]\n[b\",1]");
}

}  // namespace
}  // namespace kobarin::shell
