#pragma once
// One message from the page's bridge object, read from its JSON text: a command of the table
// or a call of the shell, with its arguments. Plain C++, so the reading is tested without a window.

#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace kobarin::shell {

struct BridgeMessage {
  enum class Op { Invoke, Shell };
  Op op = Op::Invoke;
  std::string name;  // the command, or the shell call
  // A command's arguments as sent ({} when there are none); a shell call's object ({} otherwise).
  Json args = Json::object();
};

// {"op":"invoke","cmd":NAME,"args":…} or {"op":"shell","call":NAME,"args":{…}}. A text that
// isn't one JSON object, or nests deeper than kMaxJsonDepth, is refused before any value of it
// is copied or walked; the arguments are moved out of the parsed text, never copied.
Result<BridgeMessage> parse_bridge_message(std::string_view text);

}  // namespace kobarin::shell
