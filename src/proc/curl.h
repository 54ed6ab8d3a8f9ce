#pragma once
// One HTTP request through curl, as every request of ours outside the updater is made. What
// must stay secret (a key's header, a proxy with its password) reaches curl on its standard
// input, as config (`-K -`) or headers (`-H @-`), never on its command line, which /proc shows
// to every account. The arguments end with `-w "\n%{http_code}"` and the address, so the
// reply's status code follows its body on a line of its own.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kobarin {

inline constexpr const char* kCurlPath = "/usr/bin/curl";

struct CurlOutput {
  std::string body;
  std::string status;
};
// Body, line feed, status code: split at the last line feed; both as UTF-8 (bad bytes
// replaced), the status code trimmed.
CurlOutput split_curl_output(std::string_view out);

struct CurlReply {
  std::string out;  // the body, a line feed, the status code (split_curl_output)
  std::string err;  // curl's own messages ("curl: (7) Failed to connect …")
};
// Runs `argv` (the curl program first) with `config` on its standard input, to its end.
// Fails when curl can't be started or is killed by a signal; any exit status otherwise is
// read from the reply's status code ("000": no reply).
Result<CurlReply> run_curl(std::vector<std::string> argv, std::string_view config);

// A value of curl's config syntax: in double quotes, with '\' and '"' escaped.
std::string curl_config_quoted(std::string_view value);

}  // namespace kobarin
