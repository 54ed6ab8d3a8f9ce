#include "shell/bridge_message.h"

#include <cstring>

namespace kobarin::shell {

namespace {

// One piece, the elements `elements` (their text between the array's brackets), on a line of its own.
void append_piece(std::string& pieces, std::string_view elements) {
  if (!pieces.empty()) pieces += '\n';
  pieces += '[';
  pieces += elements;
  pieces += ']';
}

}  // namespace

std::string json_array_pieces(std::string_view text, std::size_t piece_bytes) {
  std::string pieces;
  if (text.size() <= piece_bytes || text.size() < 2 || text.front() != '[' || text.back() != ']') return pieces;
  // Each cut adds "]\n[": the pieces' text is the answer's and a little more, sized once.
  pieces.reserve(text.size() + 3 * (text.size() / piece_bytes + 1));
  int depth = 0;
  bool in_string = false, escaped = false;
  const char* quote = nullptr;  // the next quote inside the string being read
  std::size_t start = 1;  // the first byte of the piece's first element
  auto cut = [&](std::size_t end) { append_piece(pieces, text.substr(start, end - start)); };
  const std::size_t last = text.size() - 1;
  for (std::size_t i = 1; i < last; ++i) {
    char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      } else {
        // Most of a library's bytes are names: skip to the string's next quote, or a backslash
        // before it.
        // The quote found is kept while it lies ahead, so a string of many escapes is still
        // read once.
        const char* from = text.data() + i + 1;
        if (quote <= from) {
          quote = static_cast<const char*>(std::memchr(from, '"', text.data() + last - from));
          if (!quote) break;
        }
        const char* slash = static_cast<const char*>(std::memchr(from, '\\', quote - from));
        i = static_cast<std::size_t>((slash ? slash : quote) - text.data()) - 1;
      }
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') ++depth;
    else if (c == ']' || c == '}') --depth;
    else if (c == ',' && depth == 0 && i - start >= piece_bytes) {
      cut(i);
      start = i + 1;
    }
  }
  if (depth != 0 || in_string) return {};  // not one array of whole elements: left whole
  cut(last);
  return pieces;
}

std::string json_array_pieces(std::string_view text, std::size_t piece_bytes,
                              const std::vector<std::uint32_t>& element_starts) {
  std::string pieces;
  if (text.size() <= piece_bytes || text.size() < 2 || text.front() != '[' || text.back() != ']') return pieces;
  const std::size_t last = text.size() - 1;
  // Each element but the first follows a comma: anything else was not noted while writing it.
  std::size_t previous = 0;
  for (std::size_t k = 0; k < element_starts.size(); ++k) {
    const std::size_t at = element_starts[k];
    const bool fits = k == 0 ? at == 1 : at > previous + 1 && text[at - 1] == ',';
    if (!fits || at >= last) return pieces;
    previous = at;
  }
  if (element_starts.empty()) return pieces;
  pieces.reserve(text.size() + 3 * (text.size() / piece_bytes + 1));
  std::size_t start = 1;
  auto cut = [&](std::size_t end) { append_piece(pieces, text.substr(start, end - start)); };
  for (std::size_t k = 1; k < element_starts.size(); ++k) {
    const std::size_t comma = element_starts[k] - 1;
    if (comma - start < piece_bytes) continue;
    cut(comma);
    start = element_starts[k];
  }
  cut(last);
  return pieces;
}

Result<BridgeMessage> parse_bridge_message(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) {
    if (parsed.error() == json_too_deep_error())
      return fail("The bridge message nests deeper than " + std::to_string(kMaxJsonDepth) + " levels.");
    return fail("The bridge message is not a JSON object.");
  }
  Json& m = *parsed;
  if (!m.is_object()) return fail("The bridge message is not a JSON object.");

  BridgeMessage out;
  auto op = m.find("op");
  std::string_view op_name = op != m.end() && op->is_string() ? op->get_ref<const std::string&>() : "";
  const char* name_key = nullptr;
  if (op_name == "invoke") {
    out.op = BridgeMessage::Op::Invoke;
    name_key = "cmd";
  } else if (op_name == "shell") {
    out.op = BridgeMessage::Op::Shell;
    name_key = "call";
  } else {
    return fail("Unknown bridge operation.");
  }

  auto name = m.find(name_key);
  if (name != m.end() && name->is_string()) out.name = std::move(name->get_ref<std::string&>());
  else if (out.op == BridgeMessage::Op::Invoke) return fail("The command name is missing.");

  auto answer = m.find("answer");
  out.text_answer = answer != m.end() && *answer == "text";

  auto args = m.find("args");
  if (args != m.end() && (out.op == BridgeMessage::Op::Invoke || args->is_object())) out.args = std::move(*args);
  return out;
}

}  // namespace kobarin::shell
