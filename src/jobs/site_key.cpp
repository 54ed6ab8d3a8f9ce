/*
 * Saves a site key into the downloader's own settings file and then tests it against the site. The
 * key is trimmed and checked together with the proxy address, merged into the existing JSON
 * settings, and only then sent in a curl request whose reply becomes a username or an error.
 * Because saving comes before testing, a key the site refuses, or one that couldn't be tested,
 * stays stored. The address used for the test can be replaced for the whole process, and that
 * replacement is the only state kept here.
 */
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "core/text.h"
#include "core/workspace.h"
#include "jobs/jobs.h"
#include "proc/curl.h"

namespace kobarin {

namespace {

constexpr const char* kSiteBase = "https://nhentai.net";
constexpr const char* kUserAgent = "doujinshi-dl (https://github.com/doujinshi-dl/doujinshi-dl)";

std::string trimmed_lossy(std::string_view bytes) { return trim_unicode(utf8_lossy(bytes)); }

bool is_dir(const fs::path& p) {
  struct stat st;
  // stat follows symbolic links, so a link to a folder counts as a folder, while a missing path
  // gives false.
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

fs::path downloader_settings_file() {
  // The downloader's rule: an existing data folder, else the old ~/.nhentai when it exists,
  // else a new data folder (with XDG_DATA_HOME on Linux) or ~/.doujinshi-dl.
  std::string home = env_text("HOME");
  if (home.empty()) home = env_text("TMPDIR").empty() ? "/tmp" : env_text("TMPDIR");
  fs::path legacy = fs::path(home) / ".nhentai";
#if defined(__linux__)
  std::string data = env_text("XDG_DATA_HOME");
  if (!data.empty() && is_dir(fs::path(data) / "doujinshi-dl")) return fs::path(data) / "doujinshi-dl" / "config.json";
  // The old folder wins over a data folder that doesn't exist yet. With HOME=/home/a and
  // XDG_DATA_HOME=/d, an existing /home/a/.nhentai is used; if neither folder exists, the next
  // line picks /d/doujinshi-dl/config.json.
  if (is_dir(legacy)) return legacy / "config.json";
  if (!data.empty()) return fs::path(data) / "doujinshi-dl" / "config.json";
#endif
  if (is_dir(legacy)) return legacy / "config.json";
  return fs::path(home) / ".doujinshi-dl" / "config.json";
}

Status check_proxy(std::string_view proxy) {
  // The bytes are read as unsigned because UTF-8 bytes from 0x80 up would be negative in a signed
  // char and fail the test below 0x20.
  for (unsigned char c : proxy)
    if (c < 0x20 || c == 0x7f) return fail("The proxy address can't hold a line break or a control character.");
  return {};
}

Status store_downloader_settings(const std::vector<std::pair<std::string, std::string>>& values) {
  fs::path file = downloader_settings_file();
  std::error_code ec;
  if (!is_dir(file.parent_path())) {
    fs::create_directories(file.parent_path().parent_path(), ec);
    // Only the last folder is made with mode 0700. EEXIST is accepted because another process may
    // create the folder after the check above; an error ignored in creating the parents shows up
    // here, as mkdir then fails.
    if (::mkdir(file.parent_path().c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));
  }
  // The downloader's other settings stay; a file it couldn't read either starts afresh, as
  // the downloader itself would start it.
  Json settings = Json::object();
  if (auto text = read_file(file)) {
    // With exceptions turned off, broken text gives a discarded value that is no object, so the
    // empty settings stay.
    Json old = Json::parse(*text, nullptr, false);
    if (old.is_object()) settings = std::move(old);
  }
  bool changed = false;
  for (const auto& [key, value] : values) {
    auto it = settings.find(key);
    // A value of another JSON type under the same key counts as different and is replaced.
    if (it != settings.end() && it->is_string() && it->get<std::string>() == value) continue;
    settings[key] = value;
    changed = true;
  }
  struct stat st;
  // The mask picks the group and other permission bits: 0600 leaves 0 and passes, 0644 leaves 044
  // and fails. An unchanged file that others can read is therefore still rewritten with 0600, and
  // so is a missing one.
  bool private_file = ::stat(file.c_str(), &st) == 0 && (st.st_mode & 077) == 0;
  if (!changed && private_file) return {};
  return write_file_atomic(file, to_compact_json(settings), 0600);
}

namespace {

std::string& site_user_api_override() {
  static std::string url;
  return url;
}

}  // namespace

void use_site_user_api(std::string url) { site_user_api_override() = std::move(url); }

std::string site_user_api() {
  if (!site_user_api_override().empty()) return site_user_api_override();
  return std::string(kSiteBase) + "/api/v2/user";
}

std::vector<std::string> key_check_arguments(const std::string& user_api) {
  // "-K -" makes curl read its config from standard input, which keeps the key out of the
  // arguments. The "-w" format puts the status code on a line of its own after the body.
  return {"-sS", "-m", "20", "-K", "-", "-A", kUserAgent, "-w", "\n%{http_code}", user_api};
}

std::string key_check_config(const std::string& key, const std::string& proxy) {
  std::string config = "header = " + curl_config_quoted("Authorization: Key " + trim_unicode(key)) + "\n";
  if (auto p = trim_unicode(proxy); !p.empty()) config += "proxy = " + curl_config_quoted(p) + "\n";
  return config;
}

Result<std::string> read_key_check_reply(std::string_view out, std::string_view err) {
  auto [body, code] = split_curl_output(out);
  if (code == "200") {
    Json reply = Json::parse(body, nullptr, false);
    if (reply.is_object()) {
      auto name = reply.find("username");
      if (name != reply.end() && name->is_string()) return name->get<std::string>();
    }
    return fail("The key was saved, but the site's reply had no username.");
  }
  if (code == "401" || code == "403") return fail("The site didn't accept this key. Check it, or create a new one.");
  // curl prints 000 when it got no HTTP response, so the reason is in its error output.
  if (code == "000") return fail("Couldn't reach the site: " + trimmed_lossy(err));
  return fail("The key was saved, but the site answered with HTTP " + code + ". Try again later.");
}

Result<std::string> save_downloader_token(const std::string& workspace, const std::string& token,
                                          const std::string& proxy) {
  return save_downloader_token_at(workspace, token, proxy, site_user_api());
}

Result<std::string> save_downloader_token_at(const std::string& workspace, const std::string& token,
                                             const std::string& proxy, const std::string& user_api) {
  // Trimming comes first, so a line break pasted after the key does no harm and only one inside it
  // is refused.
  std::string key = trim_unicode(token);
  // The key becomes a header line: a line break inside it would start headers of its own.
  if (key.find_first_of("\r\n") != std::string::npos || key.find('\0') != std::string::npos)
    return fail("The key can't hold a line break. Paste it again as one line.");

  if (auto ok = check_proxy(proxy); !ok) return ok.take_error();

  std::string ws = expand_home(workspace);
  fs::path program = system_dir(ws) / "venv-downloader" / "bin" / "doujinshi-dl";
  if (::access(program.c_str(), X_OK) != 0)
    return fail("The downloader isn't installed yet. Install the components first.");
  // Stored where the downloader reads it, as its own `--token` would store it, but never on
  // a command line: /proc shows every process's arguments to every account.
  if (auto s = store_downloader_settings({{"token", key}}); !s)
    return fail("The downloader couldn't save the key: " + s.error());

  std::vector<std::string> argv = {kCurlPath};
  auto args = key_check_arguments(user_api);
  argv.insert(argv.end(), args.begin(), args.end());
  auto reply = run_curl(std::move(argv), key_check_config(key, proxy));
  if (!reply) return fail("Couldn't test the key: " + reply.error());
  return read_key_check_reply(reply->out, reply->err);
}

}  // namespace kobarin
