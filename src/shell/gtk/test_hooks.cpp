// Commands and calls that exist only for the window tests: registered when WebKitWebDriver
// started the application and KOBARIN_TEST_COMMANDS=1 is set, never otherwise.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "jobs/jobs.h"
#include "shell/gtk/internal.h"

namespace kobarin::shell {
namespace {

struct ForeignProbe {
  PageReplyPtr reply;
  GtkWidget* holder = nullptr;
  WebKitWebView* view = nullptr;
  guint timeout = 0;
  bool done = false;
};

void finish_probe(ForeignProbe* p, Result<Json> answer) {
  if (p->done) return;
  p->done = true;
  if (p->timeout) g_source_remove(p->timeout);
  p->reply->send(std::move(answer));
  GtkWidget* holder = p->holder;
  delete p;
  run_on_main([holder] { gtk_widget_destroy(holder); });
}

void on_probe_ran(GObject* view, GAsyncResult* result, gpointer data) {
  auto* p = static_cast<ForeignProbe*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    std::string text = error ? error->message : "no result";
    if (error) g_error_free(error);
    return finish_probe(p, fail("the probe failed: " + text));
  }
  char* json = jsc_value_to_string(value);
  auto parsed = parse_json_strict(json ? json : "");
  g_free(json);
  g_object_unref(value);
  if (!parsed) return finish_probe(p, fail("the probe answered no JSON"));
  Json out = std::move(*parsed);
  out["uri"] = webkit_web_view_get_uri(p->view) ? webkit_web_view_get_uri(p->view) : "";
  finish_probe(p, std::move(out));
}

// What an outside page can reach: the bridge object, and the message handler itself.
constexpr const char* kProbe = R"JS(
const r = { bridge: typeof window.kobarin, handler: !!(window.webkit && window.webkit.messageHandlers &&
                                                        window.webkit.messageHandlers.kobarin) };
if (r.handler) {
  try {
    r.answer = await window.webkit.messageHandlers.kobarin.postMessage(
        JSON.stringify({ op: 'invoke', cmd: 'test_echo_async', args: { value: 1 } }));
  } catch (e) { r.rejected = String(e); }
}
return JSON.stringify(r);
)JS";

void on_probe_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_probe_load), data);
  webkit_web_view_call_async_javascript_function(view, kProbe, -1, nullptr, nullptr, nullptr, nullptr, on_probe_ran,
                                                 data);
}

}  // namespace

std::function<void(uint64_t, uint64_t)> test_read_ahead_progress() {
  // KOBARIN_TEST_BOOK_DURING_READ_AHEAD: a file the start's read of the library writes once it
  // has begun, a book it did not list, as if a download had just put it there.
  const char* path = std::getenv("KOBARIN_TEST_BOOK_DURING_READ_AHEAD");
  if (!shell().test_mode || !path || !*path) return {};
  auto written = std::make_shared<bool>(false);
  return [book = std::string(path), written](uint64_t, uint64_t) {
    if (*written) return;
    *written = true;
    if (FILE* f = std::fopen(book.c_str(), "wb")) {
      std::fputs("not an archive", f);
      std::fclose(f);
    }
  };
}

void register_test_commands(CommandTable& table) {
  // The key check asks a local stand-in for the gallery site instead of the site itself.
  if (const char* site = std::getenv("KOBARIN_TEST_SITE_API"); site && *site) use_site_user_api(site);
  table.add("test_echo_async", Mode::Async, [](Call& c) -> Result<Json> {
    auto value = c.args.get<Json>("value");
    if (c.args.failed()) return c.args.error();
    return Json{{"value", value}, {"onMainThread", on_main_thread()}};
  });
  // Answers its value as it is: a long list takes the pieces' way to the page.
  table.add("test_echo_list", Mode::Async, [](Call& c) -> Result<Json> {
    auto value = c.args.get<Json>("value");
    if (c.args.failed()) return c.args.error();
    return value;
  });
  // Hands its list out in `pieces` parts while it runs, with an event and a pause before
  // each, and answers the rest; or, with `fail`, an error after the parts.
  table.add("test_stream_list", Mode::Async, [](Call& c) -> Result<Json> {
    auto value = c.args.get<Json>("value");
    auto pieces = c.args.get<uint64_t>("pieces");
    auto pause = c.args.get<uint64_t>("pauseMs");
    auto failing = c.args.get<bool>("fail");
    if (c.args.failed()) return c.args.error();
    if (!value.is_array()) return fail("invalid args `value` for test_stream_list: not a list");
    const std::size_t each = pieces ? value.size() / (pieces + 1) : 0;
    std::size_t at = 0;
    for (uint64_t k = 0; c.pieces && k < pieces; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint64_t>(pause, 1000)));
      c.app.emit("test_stream", Json(k));
      Json part = Json::array();
      for (std::size_t end = at + each; at < end; ++at) part.push_back(value[at]);
      c.pieces->piece(to_compact_json(part));
    }
    if (failing) return fail("the list broke half-way");
    Json rest = Json::array();
    for (; at < value.size(); ++at) rest.push_back(value[at]);
    return rest;
  });
  table.add("test_event_burst", Mode::Async, [](Call& c) -> Result<Json> {
    auto event = c.args.get<std::string>("event");
    auto count = c.args.get<uint64_t>("count");
    if (c.args.failed()) return c.args.error();
    for (uint64_t i = 0; i < count; ++i) c.app.emit(event, Json{{"i", i}});
    return Json(count);
  });
}

void add_test_calls(std::map<std::string, ShellCallFn>& calls) {
  // What the desktop's clipboard holds, read back as another program would.
  calls["test.clipboardText"] = [](const Json&, PageReplyPtr reply) {
    auto* keep = new PageReplyPtr(std::move(reply));
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* text, gpointer data) {
          auto* r = static_cast<PageReplyPtr*>(data);
          (*r)->send(text ? Json(std::string(text)) : Json(nullptr));
          delete r;
        },
        keep);
  };
  // The whole window as the X server shows it, with what GTK draws over the page.
  calls["test.windowShot"] = [](const Json& args, PageReplyPtr reply) {
    std::string path = args.value("path", "");
    // With `screen`, the whole screen: dialogs are windows of their own.
    GdkWindow* window = args.value("screen", false) ? gdk_get_default_root_window()
                                                    : gtk_widget_get_window(shell().window);
    if (path.empty() || path[0] != '/' || !window) return reply->send(fail("no window or no path"));
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                                 gdk_window_get_height(window));
    if (!shot) return reply->send(fail("the window could not be read"));
    GError* error = nullptr;
    bool saved = gdk_pixbuf_save(shot, path.c_str(), "png", &error, nullptr);
    g_object_unref(shot);
    if (!saved) {
      std::string text = error ? error->message : "unknown";
      if (error) g_error_free(error);
      return reply->send(fail("the picture could not be saved: " + text));
    }
    reply->send(Json(nullptr));
  };
  // Loads an outside page into a second view made exactly like the window's own, except that
  // this one may leave the application's pages, and reports what that page can reach.
  calls["test.foreignView"] = [](const Json& args, PageReplyPtr reply) {
    std::string url = args.value("url", "");
    auto* p = new ForeignProbe{std::move(reply)};
    p->view = create_bridged_view(false, true);
    p->holder = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(p->holder), GTK_WIDGET(p->view));
    gtk_widget_show_all(p->holder);
    g_signal_connect(p->view, "load-changed", G_CALLBACK(on_probe_load), p);
    p->timeout = g_timeout_add_seconds(
        10,
        [](gpointer data) -> gboolean {
          auto* probe = static_cast<ForeignProbe*>(data);
          probe->timeout = 0;
          finish_probe(probe, fail("the outside page did not load"));
          return G_SOURCE_REMOVE;
        },
        p);
    webkit_web_view_load_uri(p->view, url.c_str());
  };
}

}  // namespace kobarin::shell
