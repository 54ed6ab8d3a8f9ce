#include "shell/bridge_message.h"

namespace kobarin::shell {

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

  auto args = m.find("args");
  if (args != m.end() && (out.op == BridgeMessage::Op::Invoke || args->is_object())) out.args = std::move(*args);
  return out;
}

}  // namespace kobarin::shell
