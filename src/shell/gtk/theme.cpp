// Following the desktop's light or dark choice. GTK 3 reads only its own theme setting, while
// current desktops publish the choice through the settings portal (org.freedesktop.appearance
// color-scheme: 0 no preference, 1 dark, 2 light); WebKit takes prefers-color-scheme from GTK.

#include <cstdlib>

#include "shell/gtk/internal.h"

namespace kobarin::shell {
namespace {

// Takes the value.
void apply_scheme(GVariant* value) {
  // The value arrives as v, sometimes wrapped once more.
  while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  if (!value) return;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", g_variant_get_uint32(value) == 1,
                 nullptr);
  g_variant_unref(value);
}

void on_read(GObject* bus, GAsyncResult* result, gpointer) {
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  if (!reply) return;  // no portal: GTK's own theme stands
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  apply_scheme(value);
  g_variant_unref(reply);
}

void on_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer) {
  const char* ns = nullptr;
  const char* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(params, "(&s&sv)", &ns, &key, &value);
  if (g_strcmp0(ns, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0) apply_scheme(value);
}

void on_bus(GObject*, GAsyncResult* result, gpointer) {
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (!bus) return;
  g_dbus_connection_signal_subscribe(bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings",
                                     "SettingChanged", "/org/freedesktop/portal/desktop", nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_changed, nullptr, nullptr);
  g_dbus_connection_call(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                         "org.freedesktop.portal.Settings", "Read",
                         g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, on_read, nullptr);
  // The connection stays for the signal subscription.
}

}  // namespace

void follow_desktop_color_scheme() {
  // Only a bus that already runs: without one, GLib would try to start a bus of its own.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  bool has_bus = (address && *address) ||
                 (runtime && *runtime && g_file_test((std::string(runtime) + "/bus").c_str(), G_FILE_TEST_EXISTS));
  if (has_bus) g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, nullptr);
}

}  // namespace kobarin::shell
