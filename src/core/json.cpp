#include "core/json.h"

#include <cstring>
#include <limits>
#include <set>

namespace kobarin {
namespace {

// Builds the value like nlohmann's own DOM parser, and notes every object in which a member
// name repeats. The DOM keeps the last occurrence.
class TrackingSax {
 public:
  explicit TrackingSax(ParsedJson& out) : out_(out) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return put(Json(v)); }
  bool string(std::string& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(std::string& k) {
    Frame& f = stack_.back();
    if (!f.keys.insert(k).second && !f.noted) {
      f.noted = true;
      out_.duplicate_keys_in.push_back(pointer());
    }
    f.key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  struct Frame {
    Json value;
    std::set<std::string> keys;
    std::string key;
    std::string token;  // this frame's own token in the pointer of its parent
    bool noted = false;
  };

  std::string child_token() const {
    if (stack_.empty()) return {};
    const Frame& p = stack_.back();
    if (p.value.is_array()) return std::to_string(p.value.size());
    std::string t;
    for (char c : p.key) {
      if (c == '~') t += "~0";
      else if (c == '/') t += "~1";
      else t += c;
    }
    return t;
  }

  std::string pointer() const {
    std::string p;
    for (std::size_t i = 1; i < stack_.size(); ++i) p += "/" + stack_[i].token;
    return p;
  }

  bool open(Json v) {
    if (stack_.size() >= kMaxJsonDepth) {
      error_ = json_too_deep_error();
      return false;
    }
    Frame f;
    f.token = child_token();
    f.value = std::move(v);
    stack_.push_back(std::move(f));
    return true;
  }

  bool close() {
    Json v = std::move(stack_.back().value);
    stack_.pop_back();
    return put(std::move(v));
  }

  bool put(Json v) {
    if (stack_.empty()) {
      out_.value = std::move(v);
      return true;
    }
    Frame& p = stack_.back();
    if (p.value.is_array()) p.value.push_back(std::move(v));
    else p.value[p.key] = std::move(v);
    return true;
  }

  ParsedJson& out_;
  std::vector<Frame> stack_;
  std::string error_;
};

}  // namespace

std::string json_too_deep_error() {
  return "the JSON text nests deeper than " + std::to_string(kMaxJsonDepth) + " levels";
}

Result<ParsedJson> parse_json_tracking(std::string_view text) {
  // The lexer takes a NUL for the end of its input and would never see what follows it; no
  // JSON text holds one (not even inside a string), so a text with one is refused whole.
  if (text.find('\0') != std::string_view::npos) return fail("invalid JSON: the text holds a NUL byte");
  ParsedJson out;
  TrackingSax sax(out);
  // The parser itself keeps its nesting in a bit vector, not on the stack, so the depth limit
  // above is the only one a text meets.
  // strict = true: trailing non-whitespace fails the read; comments are not accepted.
  bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  if (!ok) return fail(sax.error().empty() ? std::string("invalid JSON") : sax.error());
  return out;
}

Result<Json> parse_json_strict(std::string_view text) {
  auto parsed = parse_json_tracking(text);
  if (!parsed) return parsed.take_error();
  if (!parsed->duplicate_keys_in.empty()) {
    const std::string& where = parsed->duplicate_keys_in.front();
    return fail("duplicate key in " + (where.empty() ? std::string("the top-level object") : where));
  }
  return std::move(parsed->value);
}

Result<std::string> to_pretty_json(const Json& value) {
  try {
    return value.dump(2, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

namespace {
// Any number of nlohmann's subtype range that no reader of this application gives a value.
constexpr std::uint64_t kPrewrittenSubtype = 0x4b4a;
constexpr std::uint64_t kPrewrittenArraySubtype = 0x4b4b;
}  // namespace

Json prewritten_json(std::string_view text) {
  return Json::binary(Json::binary_t::container_type(text.begin(), text.end()), kPrewrittenSubtype);
}

Json prewritten_json(std::vector<std::uint8_t>&& text) { return Json::binary(std::move(text), kPrewrittenSubtype); }

// An array's bytes are its text, then the offsets of its elements, then the text's size, the
// two last as native unsigned integers of 32 and 64 bits.
Json prewritten_array(std::vector<std::uint8_t>&& text, const std::vector<std::uint32_t>& element_starts) {
  const std::uint64_t size = text.size();
  if (element_starts.empty() || size > std::numeric_limits<std::uint32_t>::max()) return prewritten_json(std::move(text));
  const std::size_t starts_bytes = element_starts.size() * sizeof(std::uint32_t);
  text.resize(size + starts_bytes + sizeof size);
  std::memcpy(text.data() + size, element_starts.data(), starts_bytes);
  std::memcpy(text.data() + size + starts_bytes, &size, sizeof size);
  return Json::binary(std::move(text), kPrewrittenArraySubtype);
}

namespace {

// A prewritten value's bytes: the text, and for an array the offsets after it.
struct Prewritten {
  std::string_view text;
  std::string_view starts;
};

std::optional<Prewritten> prewritten_parts(const Json& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype()) return std::nullopt;
  const char* data = reinterpret_cast<const char*>(bytes.data());
  if (bytes.subtype() == kPrewrittenSubtype) return Prewritten{std::string_view(data, bytes.size()), {}};
  if (bytes.subtype() != kPrewrittenArraySubtype) return std::nullopt;
  std::uint64_t size = 0;
  if (bytes.size() < sizeof size) return std::nullopt;
  std::memcpy(&size, data + bytes.size() - sizeof size, sizeof size);
  const std::size_t rest = bytes.size() - sizeof size;
  if (size > rest || (rest - size) % sizeof(std::uint32_t) != 0) return std::nullopt;
  return Prewritten{std::string_view(data, size), std::string_view(data + size, rest - size)};
}

}  // namespace

std::optional<std::string_view> prewritten_text(const Json& value) {
  auto parts = prewritten_parts(value);
  if (!parts) return std::nullopt;
  return parts->text;
}

std::optional<std::vector<std::uint32_t>> prewritten_element_starts(const Json& value) {
  auto parts = prewritten_parts(value);
  if (!parts || parts->starts.empty()) return std::nullopt;
  std::vector<std::uint32_t> starts(parts->starts.size() / sizeof(std::uint32_t));
  std::memcpy(starts.data(), parts->starts.data(), parts->starts.size());
  return starts;
}

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // the start of the run of bytes copied as they are
  auto flush = [&](std::size_t end) { out.append(s.data() + plain, end - plain); };
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    flush(i);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  flush(s.size());
  out += '"';
}

std::string to_compact_json(const Json& value) {
  if (auto text = prewritten_text(value)) return std::string(*text);
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json sorted(const Json& value) {
  if (value.is_object()) {
    std::vector<std::pair<std::string, const Json*>> members;
    for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(it.key(), &it.value());
    std::sort(members.begin(), members.end(), [](auto& a, auto& b) { return a.first < b.first; });
    Json out = Json::object();
    for (auto& [k, v] : members) out[k] = sorted(*v);
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& v : value) out.push_back(sorted(v));
    return out;
  }
  return value;
}

std::string describe_json_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::string: return "string " + to_compact_json(v);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace kobarin
