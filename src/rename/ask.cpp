/*
 * Asks one chat model for new book names and turns its replies into a list that lines up with the
 * input. ask cuts the books into groups, numbers each group from 1, sends it through
 * chat_request_body and gives the raw reply to names_from_reply, which uses those ids to put each
 * name back in its place. A book the model skipped or answered unusably keeps an empty slot. A
 * failed request or an unreadable reply ends the whole call, and the names of earlier groups are
 * dropped with it.
 */
#include <map>

#include "core/text.h"
#include "rename/ai_client.h"
#include "rename/rename.h"

namespace kobarin {

namespace {

// The default service routes by "vendor/model"; a bare name there means an OpenAI model.
std::string model_sent(const Ai& ai, std::string_view model) {
  std::string id = trim_unicode(model);
  // Under any other base the trimmed id goes out as it is, with or without a slash.
  if (ai.base == kDefaultAiBase && id.find('/') == std::string::npos) return "openai/" + id;
  return id;
}

// A decimal id as models write it when they quote numbers: digits, one optional "+".
std::optional<uint64_t> id_from_text(std::string_view text) {
  std::string t = trim_unicode(text);
  std::string_view digits = t;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // A lone "+" ends up here with no digits and is refused rather than read as 0.
  if (digits.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests for overflow before it happens, since unsigned arithmetic would wrap to a wrong id.
    // With n = 1844674407370955161 a next digit of 5 still fits (it gives UINT64_MAX), while a 6
    // is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::optional<uint64_t> entry_id(const Json& entry) {
  if (!entry.contains("id")) return std::nullopt;
  const Json& id = entry["id"];
  // Negative numbers and fractions, even 1.0, aren't held as unsigned, so such an entry has no id
  // and is skipped.
  if (id.is_number_unsigned()) return id.get<uint64_t>();
  if (id.is_string()) return id_from_text(id.get_ref<const std::string&>());
  return std::nullopt;
}

// "suggested" counts only when "name" is missing or isn't a string; a blank "name" doesn't fall
// back to it.
std::optional<std::string> entry_name(const Json& entry) {
  const Json* name = nullptr;
  if (entry.contains("name") && entry["name"].is_string()) name = &entry["name"];
  else if (entry.contains("suggested") && entry["suggested"].is_string()) name = &entry["suggested"];
  if (!name) return std::nullopt;
  std::string text = trim_unicode(name->get_ref<const std::string&>());
  // The second trim removes a space left before the extension: "A - B .cbz" becomes "A - B". A
  // bare ".cbz" leaves nothing and counts as no name.
  if (ends_with(text, ".cbz")) text = trim_unicode(std::string_view(text).substr(0, text.size() - 4));
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::string chat_request_body(const Ai& ai, std::string_view model, std::string_view system_text,
                              const std::string& books_text) {
  Json body = Json::object();
  body["messages"] = Json::array({Json{{"content", system_text}, {"role", "system"}},
                                  Json{{"content", books_text}, {"role", "user"}}});
  body["model"] = model_sent(ai, model);
  body["temperature"] = 0.2;
  return to_compact_json(sorted(body));
}

Result<std::vector<std::optional<std::string>>> names_from_reply(const Ai& ai, std::string_view model,
                                                                 std::string_view reply, std::size_t group_size) {
  auto parsed = parse_json_tracking(reply);
  if (!parsed) return fail(ai_service_name(ai) + " sent a reply that isn't JSON.");
  const Json& v = parsed->value;
  const Json* choice = nullptr;
  // Indexing is only valid on a non-empty array; for every other shape choice stays null and the
  // reply ends in the "returned no names" error.
  if (v.is_object() && v.contains("choices") && v["choices"].is_array() && !v["choices"].empty())
    choice = &v["choices"][0];
  std::string content;
  if (choice && choice->is_object() && choice->contains("message")) {
    const Json& message = (*choice)["message"];
    if (message.is_object() && message.contains("content") && message["content"].is_string())
      content = trim_unicode(message["content"].get_ref<const std::string&>());
  }
  if (content.empty()) {
    std::string reason = "unknown";
    if (choice && choice->is_object() && choice->contains("finish_reason") && (*choice)["finish_reason"].is_string())
      reason = (*choice)["finish_reason"].get<std::string>();
    return fail(trim_unicode(model) + " returned no names (finish reason: " + reason +
                "). It may have refused; try another model.");
  }

  // Models wrap the array in prose or a code fence now and then; the outermost brackets hold it.
  auto open = content.find('[');
  auto close = content.rfind(']');
  // Without a "[" before the last "]" cut stays empty, which isn't JSON, so the error below
  // reports what the model wrote instead.
  std::string_view cut;
  if (open != std::string::npos && close != std::string::npos && close > open)
    cut = std::string_view(content).substr(open, close - open + 1);
  auto array = parse_json_tracking(cut);
  if (!array || !array->value.is_array())
    return fail("The model's reply wasn't a list of names: “" + first_chars(content, 160) + "”");

  // Keyed by id because the reply may come in any order. When an id appears twice the later entry
  // wins, and ids outside 1 to group_size are stored but never looked up.
  std::map<uint64_t, std::string> by_id;
  for (const auto& entry : array->value) {
    if (!entry.is_object()) continue;
    auto id = entry_id(entry);
    auto name = entry_name(entry);
    if (id && name) by_id[*id] = std::move(*name);
  }
  // Has group_size slots whatever the reply held: with three books and ids 3 and 1 answered, slots
  // 0 and 2 are filled and slot 1 stays empty.
  std::vector<std::optional<std::string>> names(group_size);
  for (std::size_t p = 1; p <= group_size; ++p)
    if (auto it = by_id.find(p); it != by_id.end()) names[p - 1] = it->second;
  return names;
}

Result<std::vector<std::optional<std::string>>> ask(const Ai& ai, std::string_view model,
                                                    std::string_view system_text,
                                                    const std::vector<Json>& books) {
  std::vector<std::optional<std::string>> slots;
  slots.reserve(books.size());
  for (std::size_t start = 0; start < books.size(); start += kBooksPerRequest) {
    std::size_t size = std::min(kBooksPerRequest, books.size() - start);
    Json group = Json::array();
    for (std::size_t p = 0; p < size; ++p) {
      // Works on a copy, because the id is only a position within this request and replaces any
      // "id" the book had.
      Json book = books[start + p];
      book["id"] = p + 1;
      group.push_back(sorted(book));
    }
    auto reply = ai.request("chat/completions", chat_request_body(ai, model, system_text, to_compact_json(group)), 120);
    if (!reply) return reply.take_error();
    auto names = names_from_reply(ai, model, *reply, size);
    if (!names) return names.take_error();
    // Each group adds exactly as many slots as it had books, so slots[i] keeps belonging to
    // books[i] across groups.
    for (auto& n : *names) slots.push_back(std::move(n));
  }
  return slots;
}

}  // namespace kobarin
