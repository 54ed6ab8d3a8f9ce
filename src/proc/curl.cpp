/*
 * Runs curl to its end, takes its raw output apart, and quotes values for the config text it
 * reads.
 */
#include "proc/curl.h"

#include <cstring>
#include <sys/wait.h>

#include "core/text.h"
#include "proc/proc.h"

namespace kobarin {

CurlOutput split_curl_output(std::string_view out) {
  std::string text = utf8_lossy(out);
  auto lf = text.rfind('\n');
  // Without a line feed the whole text is taken for the status code and the body is empty.
  if (lf == std::string::npos) return {"", trim_unicode(text)};
  // "a\nb\n200" gives the body "a\nb" and the status "200", so line feeds within the body survive.
  return {text.substr(0, lf), trim_unicode(std::string_view(text).substr(lf + 1))};
}

Result<CurlReply> run_curl(std::vector<std::string> argv, std::string_view config) {
  SpawnOptions options;
  options.argv = std::move(argv);
  auto run = run_and_collect(std::move(options), config);
  if (!run) return fail("Couldn't start curl: " + run.error());
  if (WIFSIGNALED(run->status)) {
    const char* what = ::strsignal(WTERMSIG(run->status));
    return fail("curl failed: it stopped on signal " + std::to_string(WTERMSIG(run->status)) +
                (what ? std::string(" (") + what + ")" : std::string()));
  }
  return CurlReply{std::move(run->out), std::move(run->err)};
}

std::string curl_config_quoted(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    // The backslash goes in before the character it escapes: a"b becomes "a\"b" with its outer
    // quotes.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace kobarin
