// WebKitWebDriver support, for the window tests only: the driver starts the application with
// WEBKIT_INSPECTOR_SERVER set, and its session drives the application's own view.

#include "shell/config.h"
#include "shell/gtk/internal.h"

namespace kobarin::shell {
namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) { return shell().view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(kAutomationName).c_str());
  webkit_application_info_set_version(info, 1, 5, 1);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

}  // namespace

void enable_automation(WebKitWebContext* context) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
}

}  // namespace kobarin::shell
