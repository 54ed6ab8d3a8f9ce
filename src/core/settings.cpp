/*
 * Turns the settings record into JSON text and back, and finds, loads and saves the file that
 * holds it. One field table drives both directions: reading starts from the defaults and
 * overwrites the keys present, writing visits the same fields in table order. Loading follows a
 * pointer file kept outside the workspace, then puts the folder it found in place of the stored
 * workspace path. Saving normalizes first, since the workspace path decides where the file goes,
 * and moves the pointer only after the file is written.
 */
#include "core/settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "core/text.h"
#include "core/workspace.h"

namespace kobarin {

// Every number and bool must be assigned here: those members have no initializer of their own, so
// one left out would hold an indeterminate value. Strings, lists and maps not named here start
// empty.
KobarinConfig KobarinConfig::defaults() {
  KobarinConfig c;
  c.workspacePath = home_dir() + "/kobarin";
  c.renameMode = "single";
  c.renameModel = "deepseek/deepseek-v4.1-flash";
  c.renameModels = {"deepseek/deepseek-v4.1-flash", "qwen/qwen3.8-flash", "openai/gpt-4.1-mini"};
  c.renameJudge = "openai/gpt-4.1";
  c.downloaderPlugins = {kDefaultPluginPackage};
  c.translatorPreset = "JP-DEEPSEEK";
  c.cnPreset = "CN-DEEPSEEK";
  c.downloadThreads = 3;
  c.downloadDelay = 3;
  c.autoCbz = true;
  c.overwriteTranslations = false;
  c.verboseLogs = false;
  c.batchSize = 8;
  c.contextSize = 2;
  c.attempts = 1;
  c.quality = "balanced";
  c.fontSizeOffset = -3;
  c.fontSizeMinimum = 16;
  c.uppercase = false;
  c.textOutline = true;
  c.pageFormat = "png";
  c.jpgQuality = 90;
  c.maxTokens = 65536;
  c.reasoningEffort = "default";
  c.downloadRetry = 3;
  c.skipIncomplete = true;
  c.downloadTimeout = 30;
  c.nameFormat = "[%i][%a][%t]";
  c.keepAwake = true;
  c.notifyWhenDone = true;
  c.autoUpdate = true;
  c.previewOpen = true;
  c.previewWidth = 380;
  c.libraryLayout = "list";
  c.librarySort = "added-desc";
  c.parallelBooks = 0;
  return c;
}

namespace {

// One table drives reading and writing, so the two can never disagree on a key's type.
// Each field is described by its key and a pointer to the member.
template <class Record>
struct Field {
  const char* key;
  // The member's type alone picks the reader in read_field and the writer in to_json. A new
  // alternative needs a branch in read_field, or std::visit won't compile.
  std::variant<std::string Record::*, std::vector<std::string> Record::*, std::vector<CustomPreset> Record::*,
               uint32_t Record::*, int32_t Record::*, bool Record::*, std::map<std::string, std::string> Record::*>
      member;
};

using F = Field<KobarinConfig>;
using K = KobarinConfig;

// A member without a row here is neither written nor read, and so returns to its default at each
// load. Row order is the key order of the file.
const std::vector<F>& config_fields() {
  static const std::vector<F> fields = {
      {"workspacePath", &K::workspacePath},
      {"systemPath", &K::systemPath},
      {"downloaderToken", &K::downloaderToken},
      {"openaiApiKey", &K::openaiApiKey},
      {"aiEndpoint", &K::aiEndpoint},
      {"customApiKey", &K::customApiKey},
      {"renameMode", &K::renameMode},
      {"renameModel", &K::renameModel},
      {"renameModels", &K::renameModels},
      {"renameJudge", &K::renameJudge},
      {"renameRules", &K::renameRules},
      {"downloaderPlugins", &K::downloaderPlugins},
      {"translatorPreset", &K::translatorPreset},
      {"cnPreset", &K::cnPreset},
      {"customPresets", &K::customPresets},
      {"downloadThreads", &K::downloadThreads},
      {"downloadDelay", &K::downloadDelay},
      {"autoCbz", &K::autoCbz},
      {"overwriteTranslations", &K::overwriteTranslations},
      {"verboseLogs", &K::verboseLogs},
      {"batchSize", &K::batchSize},
      {"contextSize", &K::contextSize},
      {"attempts", &K::attempts},
      {"quality", &K::quality},
      {"fontSizeOffset", &K::fontSizeOffset},
      {"fontSizeMinimum", &K::fontSizeMinimum},
      {"uppercase", &K::uppercase},
      {"textOutline", &K::textOutline},
      {"pageFormat", &K::pageFormat},
      {"jpgQuality", &K::jpgQuality},
      {"glossary", &K::glossary},
      {"maxTokens", &K::maxTokens},
      {"reasoningEffort", &K::reasoningEffort},
      {"downloadRetry", &K::downloadRetry},
      {"skipIncomplete", &K::skipIncomplete},
      {"downloadTimeout", &K::downloadTimeout},
      {"proxy", &K::proxy},
      {"nameFormat", &K::nameFormat},
      {"keepAwake", &K::keepAwake},
      {"notifyWhenDone", &K::notifyWhenDone},
      {"autoUpdate", &K::autoUpdate},
      {"tagNames", &K::tagNames},
      {"previewOpen", &K::previewOpen},
      {"previewWidth", &K::previewWidth},
      {"libraryLayout", &K::libraryLayout},
      {"librarySort", &K::librarySort},
      {"parallelBooks", &K::parallelBooks},
  };
  return fields;
}

std::string type_error(const Json& v, const char* expected) {
  return "invalid type: " + describe_json_value(v) + ", expected " + expected;
}

Result<std::string> read_text(const Json& v) {
  if (!v.is_string()) return fail(type_error(v, "a string"));
  return v.get<std::string>();
}

Result<uint32_t> read_u32(const Json& v) {
  // The parser stores integers without a minus sign as unsigned, so 300 comes here and -1 goes to
  // the next check. 3.0 is a float and gets the type error.
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n <= std::numeric_limits<uint32_t>::max()) return static_cast<uint32_t>(n);
    return fail("invalid value: integer `" + std::to_string(n) + "`, expected u32");
  }
  if (v.is_number_integer()) return fail("invalid value: integer `" + std::to_string(v.get<int64_t>()) + "`, expected u32");
  return fail(type_error(v, "u32"));
}

Result<int32_t> read_i32(const Json& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) {
    // An unsigned value is compared as unsigned: converted to int64_t first, 18446744073709551615
    // would become -1 and pass.
    bool in_range = v.is_number_unsigned() ? v.get<uint64_t>() <= static_cast<uint64_t>(INT32_MAX)
                                           : (v.get<int64_t>() >= INT32_MIN && v.get<int64_t>() <= INT32_MAX);
    if (in_range) return static_cast<int32_t>(v.get<int64_t>());
    return fail("invalid value: integer `" + v.dump() + "`, expected i32");
  }
  return fail(type_error(v, "i32"));
}

Result<std::vector<std::string>> read_texts(const Json& v) {
  if (!v.is_array()) return fail(type_error(v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& item : v) {
    auto s = read_text(item);
    if (!s) return s.take_error();
    out.push_back(std::move(*s));
  }
  return out;
}

Result<std::map<std::string, std::string>> read_text_map(const Json& v) {
  if (!v.is_object()) return fail(type_error(v, "a map"));
  std::map<std::string, std::string> out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto s = read_text(it.value());
    if (!s) return s.take_error();
    out[it.key()] = std::move(*s);
  }
  return out;
}

Result<CustomPreset> read_preset(const Json& v) {
  if (!v.is_object()) return fail(type_error(v, "struct CustomPreset"));
  CustomPreset p;
  struct Key {
    const char* name;
    std::string CustomPreset::*member;
    bool required;
  };
  // Only absence is tested: a required key may hold an empty string. A missing fallback leaves its
  // member empty, but one given as null fails, because read_text takes strings only.
  static const Key keys[] = {{"id", &CustomPreset::id, true},
                             {"lang", &CustomPreset::lang, true},
                             {"label", &CustomPreset::label, true},
                             {"model", &CustomPreset::model, true},
                             {"fallback", &CustomPreset::fallback, false}};
  for (const Key& k : keys) {
    auto it = v.find(k.name);
    if (it == v.end()) {
      if (k.required) return fail(std::string("missing field `") + k.name + "`");
      continue;
    }
    auto s = read_text(*it);
    // Each level puts its key in front, so a numeric model reaches the caller of config_from_json
    // as "customPresets: model: invalid type: integer `4`, expected a string".
    if (!s) return fail(std::string(k.name) + ": " + s.error());
    p.*k.member = std::move(*s);
  }
  return p;
}

Result<std::vector<CustomPreset>> read_presets(const Json& v) {
  if (!v.is_array()) return fail(type_error(v, "a sequence"));
  std::vector<CustomPreset> out;
  for (const auto& item : v) {
    auto p = read_preset(item);
    if (!p) return p.take_error();
    out.push_back(std::move(*p));
  }
  return out;
}

// Merges the call operators of several lambdas into one overload set, from which std::visit picks
// by the type of the member pointer.
template <class... Fs>
struct Overload : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overload(Fs...) -> Overload<Fs...>;

Status read_field(KobarinConfig& c, const F& field, const Json& v) {
  // Generic in both parameters, so that one lambda serves each reader. The member changes only
  // when its read succeeded.
  auto store = [&](auto member, auto result) -> Status {
    if (!result) return result.take_error();
    c.*member = std::move(*result);
    return {};
  };
  return std::visit(
      Overload{
          [&](std::string K::*m) { return store(m, read_text(v)); },
          [&](std::vector<std::string> K::*m) { return store(m, read_texts(v)); },
          [&](std::vector<CustomPreset> K::*m) { return store(m, read_presets(v)); },
          [&](uint32_t K::*m) { return store(m, read_u32(v)); },
          [&](int32_t K::*m) { return store(m, read_i32(v)); },
          [&](bool K::*m) -> Status {
            if (!v.is_boolean()) return fail(type_error(v, "a boolean"));
            c.*m = v.get<bool>();
            return {};
          },
          [&](std::map<std::string, std::string> K::*m) { return store(m, read_text_map(v)); },
      },
      field.member);
}

// Exact, case-sensitive match against the built-in ids and the record's own custom presets.
bool is_known_preset(const std::string& id, const KobarinConfig& c) {
  if (std::find(BUILT_IN_PRESETS.begin(), BUILT_IN_PRESETS.end(), id) != BUILT_IN_PRESETS.end()) return true;
  return std::any_of(c.customPresets.begin(), c.customPresets.end(), [&](const CustomPreset& p) { return p.id == id; });
}

}  // namespace

Json to_json(const CustomPreset& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["lang"] = p.lang;
  j["label"] = p.label;
  j["model"] = p.model;
  j["fallback"] = p.fallback;
  return j;
}

Json to_json(const KobarinConfig& c) {
  Json j = Json::object();
  for (const F& field : config_fields()) {
    // The last branch takes whatever Json can be assigned directly. It doesn't compete with the
    // two before it, since a non-template overload wins over a template that fits equally well.
    std::visit(Overload{
                   [&](std::vector<CustomPreset> K::*m) {
                     // Starting from an array makes an empty list come out as [] and not null,
                     // which read_presets would refuse at the next load. The empty object below
                     // does the same for the map.
                     Json list = Json::array();
                     for (const auto& p : c.*m) list.push_back(to_json(p));
                     j[field.key] = std::move(list);
                   },
                   [&](std::map<std::string, std::string> K::*m) {
                     Json obj = Json::object();
                     for (const auto& [k, v] : c.*m) obj[k] = v;
                     j[field.key] = std::move(obj);
                   },
                   [&](auto m) { j[field.key] = c.*m; },
               },
               field.member);
  }
  return j;
}

Result<KobarinConfig> config_from_json(const Json& value) {
  if (!value.is_object()) return fail(type_error(value, "struct KobarinConfig"));
  KobarinConfig c = KobarinConfig::defaults();
  for (const F& field : config_fields()) {
    auto it = value.find(field.key);
    // Only an absent key keeps its default. A key present as null goes on to its reader, and each
    // of them refuses null.
    if (it == value.end()) continue;
    if (auto s = read_field(c, field, *it); !s) return fail(std::string(field.key) + ": " + s.error());
  }
  return c;
}

Result<KobarinConfig> config_from_text(std::string_view text) {
  auto parsed = parse_json_tracking(text);
  if (!parsed) return parsed.take_error();
  // An id given twice in the first preset fails with "duplicate key in /customPresets/0". Objects
  // under keys the record doesn't know are let through, like tagNames.
  for (const std::string& where : parsed->duplicate_keys_in) {
    // Repeated colour names inside tagNames are harmless (the last one wins); a repeated key
    // of the record or of a preset makes the file ambiguous.
    if (where.empty() || where.starts_with("/customPresets/"))
      return fail("duplicate key in " + (where.empty() ? std::string("the settings") : where));
  }
  return config_from_json(parsed->value);
}

Result<std::string> config_to_text(const KobarinConfig& config) { return to_pretty_json(to_json(config)); }

KobarinConfig normalize(KobarinConfig c) {
  // Expanded before the system path is built from it. A workspace of "/data/books/" gives
  // "/data/books/system", with no second slash; back() needs the empty path to be handled first,
  // as the branch above it does.
  c.workspacePath = expand_home(c.workspacePath);
  if (!c.systemPath.empty()) {
    c.systemPath = expand_home(c.systemPath);
  } else if (c.workspacePath.empty()) {
    c.systemPath = "system";
  } else {
    c.systemPath = c.workspacePath + (c.workspacePath.back() == '/' ? "" : "/") + "system";
  }
  // Runs on load and on save, so a choice whose custom preset was removed from the list falls back
  // to the id that defaults() sets.
  if (!is_known_preset(c.translatorPreset, c)) c.translatorPreset = "JP-DEEPSEEK";
  if (!is_known_preset(c.cnPreset, c)) c.cnPreset = "CN-DEEPSEEK";
  return c;
}

fs::path config_path_for(const std::string& workspace) { return fs::path(workspace) / kSettingsFileName; }

fs::path app_support_dir() {
#ifdef __APPLE__
  return fs::path(expand_home("~/Library/Application Support")) / kBundleId;
#else
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // Unset, empty, relative or non-UTF-8 values are passed over in favour of ~/.config.
  if (xdg && xdg[0] == '/' && is_valid_utf8(xdg)) return fs::path(xdg) / kBundleId;
  return fs::path(expand_home("~/.config")) / kBundleId;
#endif
}

fs::path workspace_pointer_path() { return app_support_dir() / "last-workspace"; }

// Checks only that a file exists, not that it can be read as settings. A pointer to a folder
// without the file moves on to ~/kobarin; a pointer to a damaged file doesn't, and bootstrap then
// returns none.
std::optional<fs::path> find_config_path() {
  if (auto text = read_file(workspace_pointer_path()); text && is_valid_utf8(*text)) {
    std::string folder = trim_unicode(*text);
    if (!folder.empty()) {
      fs::path p = config_path_for(folder);
      if (path_exists(p)) return p;
    }
  }
  fs::path fallback = config_path_for(expand_home("~/kobarin"));
  if (path_exists(fallback)) return fallback;
  return std::nullopt;
}

void write_workspace_pointer(const std::string& workspace) {
  fs::path p = workspace_pointer_path();
  std::error_code ec;
  // The folder may not exist before the first save. Errors here and in the write are dropped
  // because the settings themselves are already stored; at worst the next start looks elsewhere
  // for them.
  fs::create_directories(p.parent_path(), ec);
  (void)write_file_atomic(p, workspace, 0644);
}

std::optional<KobarinConfig> read_config_file(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  auto config = config_from_text(*text);
  if (!config) return std::nullopt;
  return std::move(*config);
}

namespace {

// People keep the settings file in a synced folder and link to it from the workspace: the
// new file must replace the link's target, in the target's own folder, and leave the link.
Result<fs::path> through_links(fs::path path) {
  // The limit ends a cycle of links: a chain of 39 still resolves, a longer one gets the ELOOP
  // error.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    // symlink_status looks at the link itself. A path that doesn't exist is no link and is
    // returned as it is, so a first save, or one through a dangling link, creates the file there.
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) return fail(os_error_text(ec));
    // A relative target counts from the link's folder, not the working directory: "../sync/k.json"
    // read from a link in /w becomes "/w/../sync/k.json".
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return fail(os_error_text(ELOOP));
}

}  // namespace

// Uses workspacePath as given, without expanding it, so the record should be normalized
// beforehand, as save_config does.
Status write_config_file(const KobarinConfig& config) {
  auto text = config_to_text(config);
  if (!text) return text.take_error();
  auto file = through_links(config_path_for(config.workspacePath));
  if (!file) return file.take_error();
  // The file holds the stored keys: it is created owner-only, and replaced whole so that a
  // crash or a full disk can never leave it half written.
  Status saved = write_file_atomic(*file, *text, 0600);
  // A save killed before its rename left the whole record, keys and all, beside it.
  if (saved) remove_stale_temp_files(*file);
  return saved;
}

std::optional<KobarinConfig> bootstrap() {
  auto path = find_config_path();
  if (!path) return std::nullopt;
  auto config = read_config_file(*path);
  if (!config) return std::nullopt;
  // A workspace that was moved or copied still names its old folder inside; the folder the
  // file was found in is the one the user opens.
  config->workspacePath = path->parent_path().string();
  // Must follow the new workspace path: an empty systemPath is derived from it, so a file found in
  // /b that still names /a yields /b/system.
  return normalize(std::move(*config));
}

KobarinConfig load_config() {
  if (auto config = bootstrap()) return std::move(*config);
  // Reached for a missing file and an unreadable one alike; bootstrap's none doesn't tell them
  // apart either. These defaults aren't normalized, so systemPath is still empty.
  return KobarinConfig::defaults();
}

Status save_config(const KobarinConfig& config) {
  // Works on a copy: the caller's record doesn't receive the expanded paths or replaced presets
  // that go into the file.
  KobarinConfig c = normalize(config);
  std::error_code ec;
  // The error code isn't checked, because without the folder the write below fails and its error
  // is returned.
  fs::create_directories(c.workspacePath, ec);
  if (auto s = write_config_file(c); !s) return s;
  forget_system_dir(c.workspacePath);
  // Comes last: a failed save has returned above, leaving the pointer on the former workspace.
  write_workspace_pointer(c.workspacePath);
  return {};
}

}  // namespace kobarin
