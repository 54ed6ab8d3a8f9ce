#include "library/page_server.h"

namespace kobarin {

HttpResponse serve_cbz_url(std::string_view) {
  return HttpResponse{404, {{"Content-Type", "text/plain"}}, "Not found"};
}

}  // namespace kobarin
