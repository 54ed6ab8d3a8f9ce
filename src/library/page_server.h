#pragma once
// The `cbz` scheme's server: a pure function from a request URL to a response, run on a
// thread of its own per request by the shell (and by kobarin-invoke --url).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kobarin {

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they are sent
  std::string body;
};

// Never throws; every failure is a response.
HttpResponse serve_cbz_url(std::string_view url);

}  // namespace kobarin
