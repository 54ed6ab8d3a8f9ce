#pragma once
// One message from the page's bridge object, read from its JSON text: a command of the table
// or a call of the shell, with its arguments. Plain C++, so the reading is tested without a window.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace kobarin::shell {

struct BridgeMessage {
  enum class Op { Invoke, Shell };
  Op op = Op::Invoke;
  std::string name;  // the command, or the shell call
  // A command's arguments as sent ({} when there are none); a shell call's object ({} otherwise).
  Json args = Json::object();
  // "answer":"text": the page reads the answer as one JSON text. Handing the native side's
  // text over as it is costs a copy; a JavaScript value is built in the application's process
  // and rebuilt in the page's, object by object, which for a large library takes most of a second.
  bool text_answer = false;
};

// A large list answered as text goes to the page in pieces of about this many bytes, each parsed
// in a task of its own, so that no one task of the page's main thread reads the whole answer.
inline constexpr std::size_t kAnswerPieceBytes = 128 * 1024;

// A compact JSON array's text cut between its elements into arrays of at least `piece_bytes`
// bytes each (the last one may be shorter), one after another with a line feed between two
// (compact JSON holds none of its own); "" when the text is no longer than that or is not an
// array. Joining the pieces' elements in order gives the array back.
std::string json_array_pieces(std::string_view text, std::size_t piece_bytes);
// The same pieces cut where the array's elements begin (the offsets prewritten_array keeps),
// without reading the texts in between; "" as above, and also when the offsets are not those
// of whole elements one after another (then the text may still be cut by reading it).
std::string json_array_pieces(std::string_view text, std::size_t piece_bytes,
                              const std::vector<std::uint32_t>& element_starts);

// {"op":"invoke","cmd":NAME,"args":…} or {"op":"shell","call":NAME,"args":{…}}, either with
// "answer":"text" to have the answer as a JSON text instead of a value. A text that
// isn't one JSON object, or nests deeper than kMaxJsonDepth, is refused before any value of it
// is copied or walked; the arguments are moved out of the parsed text, never copied.
Result<BridgeMessage> parse_bridge_message(std::string_view text);

}  // namespace kobarin::shell
