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

}  // namespace
}  // namespace kobarin::shell
