// The two schemes of the window: kobarin://app/ serves the packed interface files from memory,
// cbz:// serves book pages and thumbnails on the executor, a bounded number at once.

#include <libsoup/soup.h>

#include <cstring>

#include "library/page_server.h"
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

// An answer still being written, read by WebKit as a pollable stream on the window's thread:
// a read that finds nothing yet waits on a source the writer wakes, so nothing ever blocks.
struct StreamInput {
  GInputStream parent;
  std::shared_ptr<AnswerStream>* answer;
};
struct StreamInputClass {
  GInputStreamClass parent_class;
};
GType stream_input_get_type();
void stream_input_pollable_init(GPollableInputStreamInterface* iface);
G_DEFINE_TYPE_WITH_CODE(StreamInput, stream_input, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, stream_input_pollable_init))

gssize stream_input_read_nonblocking(GPollableInputStream* pollable, void* buffer, gsize count, GError** error) {
  auto* self = reinterpret_cast<StreamInput*>(pollable);
  auto got = (*self->answer)->read(static_cast<char*>(buffer), count);
  switch (got.got) {
    case AnswerStream::Got::Bytes:
      return static_cast<gssize>(got.size);
    case AnswerStream::Got::End:
      return 0;
    case AnswerStream::Got::Waiting:
      g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "more of the answer is on its way");
      return -1;
    case AnswerStream::Got::Failed:
      break;
  }
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "the answer could not be read");
  return -1;
}

// A blocking read is never asked for by WebKit; should one come, it answers what there is.
gssize stream_input_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  return stream_input_read_nonblocking(reinterpret_cast<GPollableInputStream*>(stream), buffer, count, error);
}

gboolean stream_input_can_poll(GPollableInputStream*) { return TRUE; }

gboolean stream_input_is_readable(GPollableInputStream* pollable) {
  auto* self = reinterpret_cast<StreamInput*>(pollable);
  char probe;
  // Reading nothing tells whether a read would wait, without taking a byte.
  return (*self->answer)->read(&probe, 0).got != AnswerStream::Got::Waiting;
}

GSource* stream_input_create_source(GPollableInputStream* pollable, GCancellable* cancellable) {
  auto* self = reinterpret_cast<StreamInput*>(pollable);
  GSource* source = g_pollable_source_new_full(pollable, nullptr, cancellable);
  // The writer wakes the source from its own thread (which GLib allows), holding it while it
  // does: the source stays until the next read's source replaces it or the stream goes.
  std::shared_ptr<GSource> held(g_source_ref(source), g_source_unref);
  (*self->answer)->when_ready([held] { g_source_set_ready_time(held.get(), 0); });
  return source;
}

void stream_input_pollable_init(GPollableInputStreamInterface* iface) {
  iface->can_poll = stream_input_can_poll;
  iface->is_readable = stream_input_is_readable;
  iface->create_source = stream_input_create_source;
  iface->read_nonblocking = stream_input_read_nonblocking;
}

void stream_input_finalize(GObject* object) {
  auto* self = reinterpret_cast<StreamInput*>(object);
  if (self->answer) (*self->answer)->when_ready(nullptr);
  delete self->answer;
  G_OBJECT_CLASS(stream_input_parent_class)->finalize(object);
}

void stream_input_class_init(StreamInputClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = stream_input_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = stream_input_read;
}

void stream_input_init(StreamInput* self) {
  self->answer = nullptr;
}

void finish_with_stream(WebKitURISchemeRequest* request, std::shared_ptr<AnswerStream> answer) {
  auto* input = static_cast<StreamInput*>(g_object_new(stream_input_get_type(), nullptr));
  input->answer = new std::shared_ptr<AnswerStream>(std::move(answer));
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(G_INPUT_STREAM(input), -1);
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
