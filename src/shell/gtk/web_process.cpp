// The page runs in a web process of its own, which can end under it: killed for its memory, or
// crashed in the software painter while a huge graph is zoomed. The window would then stay
// blank for good. The interface is loaded again instead; everything it keeps lives in files
// (settings, the job list, review decisions), which it reads afresh, and the address tells it
// to say what happened.

#include <cstdio>
#include <deque>

#include "shell/config.h"
#include "shell/gtk/internal.h"

namespace kobarin::shell {
namespace {

// A page that takes its process down at every start would otherwise be loaded forever.
constexpr int kReloadsPerMinute = 3;
constexpr gint64 kMinuteUs = 60 * G_USEC_PER_SEC;

constexpr const char* kGivenUpPage =
    "<!doctype html><meta charset=utf-8><title>Kobarin</title>"
    "<body style=\"font:14px system-ui,sans-serif;margin:40px;color:#555\">"
    "<h1 style=\"font-size:18px\">The window keeps stopping</h1>"
    "<p>Kobarin's window stopped working three times in a minute. Your books, settings and jobs "
    "are as they were. Quit Kobarin and start it again.</p>";

const char* reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "ran out of memory";
    default: return "was ended";
  }
}

void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  static std::deque<gint64> recent;
  gint64 now = g_get_monotonic_time();
  while (!recent.empty() && now - recent.front() > kMinuteUs) recent.pop_front();
  recent.push_back(now);
  std::fprintf(stderr, "kobarin: the window's web process %s; loading the interface again\n", reason_text(reason));
  if (static_cast<int>(recent.size()) > kReloadsPerMinute) {
    webkit_web_view_load_html(view, kGivenUpPage, std::string(kAppOrigin).append("/").c_str());
    return;
  }
  webkit_web_view_load_uri(view, (std::string(kStartPage) + "?" + std::string(kReloadedQuery)).c_str());
}

}  // namespace

void reload_when_page_dies(WebKitWebView* view) {
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), nullptr);
}

}  // namespace kobarin::shell
