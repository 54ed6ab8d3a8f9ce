#include "core/text.h"
#include "core/workspace.h"
#include "jobs/jobs.h"
#include "proc/proc.h"

namespace kobarin {

namespace {

constexpr const char* kSiteBase = "https://nhentai.net";
constexpr const char* kUserAgent = "doujinshi-dl (https://github.com/doujinshi-dl/doujinshi-dl)";

std::string trimmed_lossy(std::string_view bytes) { return trim_unicode(utf8_lossy(bytes)); }

}  // namespace

std::string site_user_api() { return std::string(kSiteBase) + "/api/v2/user"; }

std::vector<std::string> key_check_arguments(const std::string& user_api, const std::string& proxy) {
  std::vector<std::string> args = {"-sS", "-m", "20", "-H", "@-", "-A", kUserAgent, "-w", "\n%{http_code}", user_api};
  if (auto p = trim_unicode(proxy); !p.empty()) {
    args.push_back("-x");
    args.push_back(p);
  }
  return args;
}

Result<std::string> read_key_check_reply(std::string_view out, std::string_view err) {
  std::string text = utf8_lossy(out);
  std::string body, code;
  if (auto lf = text.rfind('\n'); lf != std::string::npos) {
    body = text.substr(0, lf);
    code = text.substr(lf + 1);
  } else {
    code = text;
  }
  code = trim_unicode(code);
  if (code == "200") {
    Json reply = Json::parse(body, nullptr, false);
    if (reply.is_object()) {
      auto name = reply.find("username");
      if (name != reply.end() && name->is_string()) return name->get<std::string>();
    }
    return fail("The key was saved, but the site's reply had no username.");
  }
  if (code == "401" || code == "403") return fail("The site didn't accept this key. Check it, or create a new one.");
  if (code == "000") return fail("Couldn't reach the site: " + trimmed_lossy(err));
  return fail("The key was saved, but the site answered with HTTP " + code + ". Try again later.");
}

Result<std::string> save_downloader_token(const std::string& workspace, const std::string& token,
                                          const std::string& proxy) {
  return save_downloader_token_at(workspace, token, proxy, site_user_api());
}

Result<std::string> save_downloader_token_at(const std::string& workspace, const std::string& token,
                                             const std::string& proxy, const std::string& user_api) {
  std::string key = trim_unicode(token);
  // The key becomes a header line: a line break inside it would start headers of its own.
  if (key.find_first_of("\r\n") != std::string::npos || key.find('\0') != std::string::npos)
    return fail("The key can't hold a line break. Paste it again as one line.");

  std::string ws = expand_home(workspace);
  SpawnOptions save;
  // The downloader takes the key only on its command line; nothing else reads it there
  // but the downloader itself, which stores it for its later runs.
  save.argv = {(system_dir(ws) / "venv-downloader" / "bin" / "doujinshi-dl").string(), "--token", token};
  auto saved = run_and_collect(save);
  if (!saved) return fail("The downloader isn't installed yet. Install the components first.");
  if (!exited_successfully(saved->status))
    return fail("The downloader couldn't save the key: " + trimmed_lossy(saved->err));

  SpawnOptions check;
  check.argv = {"/usr/bin/curl"};
  auto args = key_check_arguments(user_api, proxy);
  check.argv.insert(check.argv.end(), args.begin(), args.end());
  auto reply = run_and_collect(check, "Authorization: Key " + key + "\n");
  if (!reply) return fail("Couldn't test the key: " + reply.error());
  return read_key_check_reply(reply->out, reply->err);
}

}  // namespace kobarin
