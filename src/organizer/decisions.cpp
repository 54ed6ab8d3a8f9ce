#include "organizer/decisions.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <sys/stat.h>

#include "core/workspace.h"

namespace kobarin {
namespace {

// The file as read: its value, and whether a file was there that couldn't be understood.
struct Loaded {
  Json value = Json::object();
  bool unreadable = false;
};

Loaded load(const std::string& workspace) {
  Loaded out;
  fs::path path = dismissed_path(workspace);
  auto bytes = read_file(path);
  if (!bytes) {
    struct stat st {};
    // Missing is empty; present but unreadable must not be replaced by an unrelated reset.
    out.unreadable = ::stat(path.c_str(), &st) == 0 || errno != ENOENT;
    return out;
  }
  // A member written twice is still JSON; the last occurrence counts, as in any reader.
  auto parsed = parse_json_tracking(*bytes);
  if (!parsed) {
    out.unreadable = true;
    return out;
  }
  out.value = std::move(parsed->value);
  return out;
}

std::set<std::string> texts_of(const Json& value, std::string_view list) {
  std::set<std::string> out;
  if (!value.is_object()) return out;
  auto it = value.find(std::string(list));
  if (it == value.end() || !it->is_array()) return out;
  for (const auto& e : *it)
    if (e.is_string()) out.insert(e.get<std::string>());
  return out;
}

// Top-level members in byte order of their names; the values themselves untouched.
Status write(const std::string& workspace, const Json& value) {
  Json out = value;
  if (value.is_object()) {
    std::map<std::string, const Json*> members;
    for (auto it = value.begin(); it != value.end(); ++it) members[it.key()] = &it.value();
    out = Json::object();
    for (const auto& [key, member] : members) out[key] = *member;
  }
  auto text = to_pretty_json(out);
  if (!text) return text.take_error();
  return write_file_atomic(dismissed_path(workspace), *text);
}

bool is_standard_list(std::string_view name) {
  return name == kListDifferent || name == kListLangOk || name == kListCoverOk || name == kListNameOk;
}

}  // namespace

fs::path dismissed_path(const std::string& workspace) { return fs::path(workspace) / kDecisionsFileName; }

Json load_saved(const std::string& workspace) { return load(workspace).value; }

std::set<std::string> saved_list(const std::string& workspace, std::string_view list) {
  return texts_of(load_saved(workspace), list);
}

namespace {

// A file that is there but can't be understood still holds the user's decisions, to be
// recovered by hand: it moves aside before anything is written in its place.
Result<std::optional<fs::path>> load_for_writing(const std::string& workspace, Json& value) {
  Loaded loaded = load(workspace);
  value = std::move(loaded.value);
  struct stat st {};
  // Something other than a file (a folder in its way) isn't the user's decisions: the write
  // itself then fails with the system's reason.
  if (!loaded.unreadable || ::lstat(dismissed_path(workspace).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::optional<fs::path>{};
  auto aside = set_aside(dismissed_path(workspace), "unreadable");
  if (!aside) return fail("Couldn't keep the unreadable saved decisions: " + aside.error());
  return std::optional<fs::path>(std::move(*aside));
}

}  // namespace

Status save_to_list(const std::string& workspace, std::string_view list, const std::string& entry) {
  Json value;
  if (auto kept = load_for_writing(workspace, value); !kept) return kept.take_error();
  std::set<std::string> entries = texts_of(value, list);
  entries.insert(entry);
  if (!value.is_object()) value = Json::object();
  Json array = Json::array();
  for (const auto& e : entries) array.push_back(e);  // std::set: byte order, no duplicates
  value[std::string(list)] = std::move(array);
  return write(workspace, value);
}

std::string pair_key(const std::string& a, const std::string& b) {
  const std::string& lo = std::min(a, b);
  const std::string& hi = std::max(a, b);
  return lo + "\n" + hi;
}

Status organizer_dismiss(const std::string& workspace, const std::string& a, const std::string& b) {
  return save_to_list(expand_home(workspace), kListDifferent, pair_key(a, b));
}

Status organizer_keep_lang(const std::string& workspace, const std::string& file) {
  return save_to_list(expand_home(workspace), kListLangOk, file);
}

Status cover_keep(const std::string& workspace, const std::string& file) {
  return save_to_list(expand_home(workspace), kListCoverOk, file);
}

Status tidy_keep(const std::string& workspace, const std::vector<std::string>& keys) {
  const std::string ws = expand_home(workspace);
  for (const auto& key : keys)
    if (Status s = save_to_list(ws, kListNameOk, key); !s) return s;
  return {};
}

uint64_t ignored_count(const std::string& workspace, const std::vector<std::string>& keys) {
  const Json value = load_saved(expand_home(workspace));
  uint64_t total = 0;
  for (const auto& key : keys)
    if (is_standard_list(key)) total += texts_of(value, key).size();
  return total;
}

Result<std::optional<std::string>> ignored_reset(const std::string& workspace, const std::vector<std::string>& keys) {
  const std::string ws = expand_home(workspace);
  Json value;
  auto kept = load_for_writing(ws, value);
  if (!kept) return kept.take_error();
  if (value.is_object())
    for (const auto& key : keys) value.erase(key);
  if (Status s = write(ws, value); !s) return s.take_error();
  if (!*kept) return std::optional<std::string>{};
  return std::optional<std::string>((*kept)->filename().string());
}

}  // namespace kobarin
