#include <algorithm>
#include <cstdlib>

#include "core/app.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/workspace.h"
#include "platform/platform.h"
#include "setup/setup.h"

namespace kobarin {

namespace {

constexpr const char* kDot = " \u00b7 ";

const char* build_architecture() {
#if defined(__aarch64__)
  return "aarch64";
#elif defined(__x86_64__)
  return "x86_64";
#else
  return "unknown";
#endif
}

std::string log_section(const std::string& heading, const fs::path& file, std::size_t count) {
  auto bytes = read_file(file);
  std::string body;
  if (bytes && is_valid_utf8(*bytes)) body = last_lines(*bytes, count);
  return "\n== " + heading + " (last " + std::to_string(count) + " lines) ==\n" + body + "\n";
}

void add_keys(std::vector<std::string>& keys, const KobarinConfig& c) {
  for (const std::string* k : {&c.openaiApiKey, &c.customApiKey, &c.downloaderToken}) {
    if (!k->empty()) keys.push_back(*k);
  }
}

}  // namespace

std::string last_lines(std::string_view text, std::size_t count) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  std::size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  return out;
}

std::vector<fs::path> newest_logs(const fs::path& dir, std::string_view prefix, std::size_t count) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return {};
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || type_ec) continue;
    std::string name = it->path().filename().string();
    if (!is_valid_utf8(name) || !name.starts_with(prefix)) continue;
    found.push_back(it->path());
  }
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  std::vector<fs::path> out;
  for (auto i = found.rbegin(); i != found.rend() && out.size() < count; ++i) out.push_back(*i);
  return out;
}

std::string redact_keys(std::string text, const std::vector<std::string>& keys) {
  std::vector<std::string> needles;
  for (const auto& key : keys) {
    for (std::string form : {key, trim_unicode(key), std::string(trim_ascii(key))}) {
      if (form.empty()) continue;
      std::string escaped = to_compact_json(Json(form));
      needles.push_back(form);
      needles.push_back(escaped.substr(1, escaped.size() - 2));
    }
  }
  std::sort(needles.begin(), needles.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  needles.erase(std::unique(needles.begin(), needles.end()), needles.end());
  if (needles.empty()) return text;

  // One pass, longest match first at each place: the replacement text itself is never
  // searched again.
  std::string out;
  out.reserve(text.size());
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::string* hit = nullptr;
    for (const auto& n : needles) {
      if (rest.starts_with(n)) {
        hit = &n;
        break;
      }
    }
    if (hit) {
      out += "[redacted]";
      rest.remove_prefix(hit->size());
    } else {
      out += rest.front();
      rest.remove_prefix(1);
    }
  }
  return out;
}

namespace {

// Where the authority after each "://" of `text` ends, with its last "@" when it has one.
template <class F>
void each_user_info(std::string_view text, F&& on_user_info) {
  constexpr std::string_view kAuthorityEnd = "/?#\"'<>\\`";
  for (std::size_t pos = text.find("://"); pos != std::string_view::npos; pos = text.find("://", pos)) {
    std::size_t start = pos + 3, end = start;
    while (end < text.size()) {
      unsigned char c = static_cast<unsigned char>(text[end]);
      if (c <= ' ' || c == 0x7F || kAuthorityEnd.find(static_cast<char>(c)) != std::string_view::npos) break;
      ++end;
    }
    std::size_t at = text.substr(start, end - start).rfind('@');
    if (at != std::string_view::npos && at > 0) on_user_info(start, start + at);
    pos = end > start ? end : start;
  }
}

std::string percent_decoded(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string redact_user_info(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  each_user_info(text, [&](std::size_t begin, std::size_t end) {
    out.append(text, copied, begin - copied).append("[redacted]");
    copied = end;
  });
  out.append(text, copied);
  return out;
}

std::vector<std::string> user_info_secrets(std::string_view text) {
  std::vector<std::string> secrets;
  each_user_info(text, [&](std::size_t begin, std::size_t end) {
    std::string_view info = text.substr(begin, end - begin);
    if (info.size() >= 4) secrets.emplace_back(info);
    auto colon = info.find(':');
    if (colon == std::string_view::npos) return;
    for (std::string password : {std::string(info.substr(colon + 1)), percent_decoded(info.substr(colon + 1))})
      if (password.size() >= 4) secrets.push_back(std::move(password));
  });
  return secrets;
}

std::string diagnostic_report(const App& app, const std::string& workspace) {
  std::string ws = expand_home(workspace);
  fs::path system = system_dir(ws);
  std::string os = platform::os_version();
  SetupStatus status = check_setup(app, workspace);
  KobarinConfig config = load_config();
  uint64_t memory = system_memory_gb();

  auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  std::string report = "App " + app.version() + kDot + os + kDot + build_architecture() + kDot +
                       std::to_string(memory) + " GB memory\n";
  report += "Components: python " + flag(status.python) + kDot + "translator " + flag(status.translator) + kDot +
            "downloader " + flag(status.downloader) + kDot + "library " + status.mitCommit.value_or("none") + kDot +
            "outdated " + flag(status.outdated) + "\n";
  auto settings = config_to_text(config);
  report += "\n== Settings ==\n" + (settings ? *settings : std::string()) + "\n";

  fs::path logs = system / "logs";
  for (const auto& file : newest_logs(logs, "batch_", 1)) report += log_section(file.filename().string(), file, 150);
  for (const auto& file : newest_logs(logs / "failures", "", 3))
    report += log_section("failures/" + file.filename().string(), file, 60);

  // The settings shown are the last workspace's, the logs this workspace's: the keys of
  // both are taken out.
  std::vector<std::string> keys;
  add_keys(keys, config);
  if (auto own = read_config_file(config_path_for(ws))) add_keys(keys, *own);
  // A password written into an address (a proxy's, the AI endpoint's) is a key too, and so
  // is wherever a log line quotes it.
  for (auto& secret : user_info_secrets(report)) keys.push_back(std::move(secret));
  report = redact_user_info(redact_keys(std::move(report), keys));

  const char* home = std::getenv("HOME");
  if (home && *home) {
    std::string h = home, out;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = report.find(h, pos)) != std::string::npos; pos = hit + h.size())
      out.append(report, pos, hit - pos).append("~");
    out.append(report, pos);
    report = std::move(out);
  }
  return report;
}

}  // namespace kobarin
