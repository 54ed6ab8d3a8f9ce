// The two schemes of the window: kobarin://app/ serves the packed interface files from memory,
// cbz:// serves book pages and thumbnails on the executor, a bounded number at once.

#include <libsoup/soup.h>

#include <cstring>

#include "library/page_server.h"
#include "shell/answer_input.h"
#include "shell/assets.h"
#include "shell/config.h"
#include "shell/gtk/internal.h"
#include "shell/page_gate.h"

namespace kobarin::shell {
namespace {

// An answer's bytes, and its place in the page gate's count until the web process has them.
struct Body {
  std::string bytes;
  std::shared_ptr<PageGate::Hold> hold;
  GWeakRef view;
};

// WebKit reads an answer's stream in small pieces and sends each to the web process at once;
// what the web process has not read yet waits in this process, a copy of the whole answer, for
// as long as the web process is busy. A question sent to the same web process after the last
// piece is answered only once it has taken them all: until then the answer keeps its place in
// the gate's count, and no new read starts for it (300 answers of 8 MiB at once held 2.2 GiB
// here while only 256 MiB of bodies were counted).
struct Taken {
  std::shared_ptr<PageGate::Hold> hold;
  WebKitWebView* view;
};

void release_when_taken(std::shared_ptr<PageGate::Hold> hold, WebKitWebView* view) {
  auto* t = new Taken{std::move(hold), view};
  // Not from inside WebKit's own reading, where the stream is let go.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* t = static_cast<Taken*>(data);
        webkit_web_view_can_execute_editing_command(
            t->view, WEBKIT_EDITING_COMMAND_COPY, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
              // An error (the web process gone, the page changed) lets the answer go as well.
              webkit_web_view_can_execute_editing_command_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
              auto* t = static_cast<Taken*>(data);
              g_object_unref(t->view);
              delete t;
            },
            t);
        return G_SOURCE_REMOVE;
      },
      t, nullptr);
}

void free_body(gpointer p) {
  auto* body = static_cast<Body*>(p);
  std::shared_ptr<PageGate::Hold> hold = std::move(body->hold);
  auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&body->view));
  g_weak_ref_clear(&body->view);
  delete body;
  if (hold && view)
    release_when_taken(std::move(hold), view);
  else if (view)
    g_object_unref(view);
}

void finish(WebKitURISchemeRequest* request, HttpResponse response, std::shared_ptr<PageGate::Hold> hold = nullptr) {
  auto* body = new Body{std::move(response.body), std::move(hold), {}};
  g_weak_ref_init(&body->view, webkit_uri_scheme_request_get_web_view(request));
  GBytes* bytes = g_bytes_new_with_free_func(body->bytes.data(), body->bytes.size(), free_body, body);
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

void finish_with_stream(WebKitURISchemeRequest* request, std::shared_ptr<AnswerStream> answer) {
  GInputStream* input = answer_input_new(std::move(answer));
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(input, -1);
  webkit_uri_scheme_response_set_status(resp, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(resp, "application/octet-stream");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "application/octet-stream");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(input);
}

void serve_app(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_app_uri(uri)) {
    finish(request, {404, {{"Content-Type", "text/plain"}}, "Not found"});
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string_view path = raw_path ? raw_path : "";
  if (path.substr(0, kAnswerPath.size()) == kAnswerPath) {
    if (auto stream = shell().answers.take_stream(path.substr(kAnswerPath.size()))) {
      finish_with_stream(request, std::move(stream));
      return;
    }
    auto bytes = shell().answers.take(path.substr(kAnswerPath.size()));
    if (!bytes) finish(request, {404, {{"Content-Type", "text/plain"}}, "Not found"});
    else finish(request, {200, {{"Content-Type", "application/octet-stream"}, {"Cache-Control", "no-store"}}, std::move(*bytes)});
    return;
  }
  auto asset = find_asset(path);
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
  std::shared_ptr<PageGate::Hold> hold;
};

PageGate& page_gate() {
  static PageGate* gate = new PageGate(shared_executor(), PageGate::limits_for(shared_executor()));
  return *gate;
}

void serve_cbz(WebKitURISchemeRequest* request, gpointer) {
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  bool test = shell().test_mode && uri.rfind("cbz://kobarin-test/", 0) == 0;
  auto* job = new CbzJob{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), {}, nullptr};
  auto done = [](gpointer data) -> gboolean {
    auto* j = static_cast<CbzJob*>(data);
    finish(j->request, std::move(j->response), std::move(j->hold));
    g_object_unref(j->request);
    delete j;
    return G_SOURCE_REMOVE;
  };
  page_gate().submit([job, uri = std::move(uri), test, done](std::shared_ptr<PageGate::Hold> hold) {
    if (!hold) {
      job->response = {503, {{"Content-Type", "text/plain"}}, "Busy"};
    } else {
      try {
        job->response = test ? test_response(uri) : serve_cbz_url(uri);
      } catch (...) {
        job->response = {500, {{"Content-Type", "text/plain"}}, "Internal error"};
      }
      hold->weigh(job->response.body.size());
      job->hold = std::move(hold);
    }
    g_idle_add_full(G_PRIORITY_DEFAULT, done, job, nullptr);
  });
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
