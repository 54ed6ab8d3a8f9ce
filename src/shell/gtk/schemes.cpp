// The two schemes of the window: kobarin://app/ serves the packed interface files from memory,
// cbz:// serves book pages and thumbnails, each request on a thread of its own.

#include <libsoup/soup.h>

#include <cstring>
#include <thread>

#include "library/page_server.h"
#include "shell/assets.h"
#include "shell/config.h"
#include "shell/gtk/internal.h"

namespace kobarin::shell {
namespace {

void finish(WebKitURISchemeRequest* request, HttpResponse response) {
  auto* body = new std::string(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
  webkit_uri_scheme_response_set_status(resp, response.status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(resp, value.c_str());
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve_app(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_app_uri(uri)) {
    finish(request, {404, {{"Content-Type", "text/plain"}}, "Not found"});
    return;
  }
  auto asset = find_asset(webkit_uri_scheme_request_get_path(request));
  if (!asset) {
    finish(request, {404, {{"Content-Type", "text/plain"}}, "Not found"});
    return;
  }
  finish(request, {200, {{"Content-Type", asset->mime}}, std::move(asset->body)});
}

// Only with the test switch on: a fixed picture with the headers a cbz answer carries, so the
// scheme's own path (thread, hop back, headers, CORS) is tested apart from the page server.
HttpResponse test_response(const std::string& uri) {
  auto icon = find_asset("/icon.png");
  HttpResponse r{200,
                 {{"Content-Type", "image/png"},
                  {"Access-Control-Allow-Origin", "*"},
                  {"Access-Control-Expose-Headers", "X-Kobarin-Test"},
                  {"X-Kobarin-Test", uri}},
                 icon ? std::move(icon->body) : std::string()};
  return r;
}

struct CbzJob {
  WebKitURISchemeRequest* request;
  HttpResponse response;
};

void serve_cbz(WebKitURISchemeRequest* request, gpointer) {
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  bool test = shell().test_mode && uri.rfind("cbz://kobarin-test/", 0) == 0;
  auto* job = new CbzJob{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), {}};
  auto done = [](gpointer data) -> gboolean {
    auto* j = static_cast<CbzJob*>(data);
    finish(j->request, std::move(j->response));
    g_object_unref(j->request);
    delete j;
    return G_SOURCE_REMOVE;
  };
  try {
    std::thread([job, uri = std::move(uri), test, done] {
      try {
        job->response = test ? test_response(uri) : serve_cbz_url(uri);
      } catch (...) {
        job->response = {500, {{"Content-Type", "text/plain"}}, "Internal error"};
      }
      g_idle_add_full(G_PRIORITY_DEFAULT, done, job, nullptr);
    }).detach();
  } catch (...) {
    job->response = {503, {{"Content-Type", "text/plain"}}, "Busy"};
    done(job);
  }
}

}  // namespace

void register_schemes(WebKitWebContext* context) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"kobarin", "cbz"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(context, "kobarin", serve_app, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, "cbz", serve_cbz, nullptr, nullptr);
}

}  // namespace kobarin::shell
