// Events to the page. Emitters on any thread push into one queue; the main thread sends the
// queue to the page in batches, one batch in flight at a time and at most one a frame, so a
// long burst neither floods the web process nor starves the window's own input and drawing.
// Each batch is a round trip through the web process's main thread: eight engines printing
// 200 lines a second each came as some 500 batches of one or two events a second, and that
// thread spent its frames on them. A lone event after a quiet spell still goes at once.

#include "shell/config.h"
#include "shell/gtk/internal.h"

namespace kobarin::shell {
namespace {

constexpr size_t kBatch = 500;
constexpr gint64 kFrameUs = 16000;

void send_next_batch();

void delivered_through(uint64_t seq) {
  Shell& s = shell();
  if (seq > s.events_delivered) s.events_delivered = seq;
  if (s.held_answers.empty()) return;
  // Sent in the order they came; an answer may send another, so take the ready ones out first.
  std::vector<std::function<void()>> ready;
  auto& held = s.held_answers;
  for (auto it = held.begin(); it != held.end();) {
    if (it->first <= s.events_delivered) {
      ready.push_back(std::move(it->second));
      it = held.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& send : ready) send();
}

gboolean on_frame_wait(gpointer) {
  shell().events_timer = 0;
  send_next_batch();
  return G_SOURCE_REMOVE;
}

void on_batch_done(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);  // a page that is loading again has no listeners to miss
  Shell& s = shell();
  s.events_in_flight = false;
  delivered_through(s.events_in_flight_last);
  if (s.events_more) send_next_batch();
}

void send_next_batch() {
  Shell& s = shell();
  if (s.events_in_flight) {
    s.events_more = true;  // taken when the batch in flight is done
    return;
  }
  if (s.events_timer) return;  // the wait for the frame takes them
  gint64 now = g_get_monotonic_time();
  // The last batch an answer is held behind doesn't wait for the next frame as well (a burst's
  // earlier batches still keep to one a frame).
  bool last_for_answer = !s.held_answers.empty() && s.events.waiting() <= kBatch;
  if (s.events_sent_at && now < s.events_sent_at + kFrameUs && !last_for_answer) {
    guint ms = static_cast<guint>((s.events_sent_at + kFrameUs - now + 999) / 1000);
    s.events_timer = g_timeout_add(ms, on_frame_wait, nullptr);
    return;
  }
  bool more = false;
  auto batch = s.events.take(kBatch, more);
  s.events_more = more;
  if (batch.empty()) return;
  const char* uri = s.view ? webkit_web_view_get_uri(s.view) : nullptr;
  if (!uri || !is_app_uri(uri)) {
    // Nobody to hear them; keep draining so the queue does not grow.
    delivered_through(batch.back().seq);
    if (more) run_on_main(send_next_batch);
    return;
  }
  std::string json = EventQueue::to_json_array(batch);
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "batch", g_variant_new_string(json.c_str()));
  s.events_in_flight = true;
  s.events_in_flight_last = batch.back().seq;
  s.events_sent_at = now;
  webkit_web_view_call_async_javascript_function(
      s.view, "if (window.__kobarinDeliver) window.__kobarinDeliver(JSON.parse(batch));", -1,
      g_variant_builder_end(&args), nullptr, nullptr, nullptr, on_batch_done, nullptr);
}

gboolean on_wake(gpointer) {
  send_next_batch();
  return G_SOURCE_REMOVE;
}

void push(std::string name, std::string payload) {
  if (shell().events.push(std::move(name), std::move(payload)))
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, on_wake, nullptr, nullptr);
}

}  // namespace

void ShellApp::emit(std::string_view event, const Json& payload) {
  push(std::string(event), to_compact_json(payload));
}

void emit_shell_event(const std::string& name, const Json& payload) { push(name, to_compact_json(payload)); }

void after_events(uint64_t mark, std::function<void()> send) {
  Shell& s = shell();
  if (mark <= s.events_delivered) {
    send();
    return;
  }
  s.held_answers.emplace_back(mark, std::move(send));
  // The events it waits for go now when they are one batch: a scan's last progress would
  // otherwise hold its answer for the wait between two batches.
  if (s.events_timer && s.events.waiting() <= kBatch) {
    g_source_remove(s.events_timer);
    s.events_timer = 0;
  }
  send_next_batch();
}

}  // namespace kobarin::shell
