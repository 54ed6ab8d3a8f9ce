// Files dragged onto the window and books dragged out of it.
//
// In: WebKit asks for the dragged data while the pointer moves, and it never shows the page the
// paths of files. So the shell listens beside it: once the data of a drag holds file URIs, the
// drag is the shell's (enter), a drop over the window imports it (drop) and WebKit gets no
// drop, so it never navigates to a dropped file. GTK sends leave just before a drop; leave is
// reported a moment later, only when no drop came.
// Out: a drag of files that starts from the last mouse press on the page.

#include "shell/gtk/internal.h"

namespace kobarin::shell {
namespace {

struct DropState {
  GdkDragContext* context = nullptr;
  std::vector<std::string> paths;
  bool is_files = false;
  bool dropped = false;
  bool drop_pending = false;  // dropped before its data came: the data finishes the drop
  guint drop_time = 0;
};
DropState g_drop;

struct DragOut {
  long long id = 0;
  std::vector<std::string> uris;
  bool failed = false;
  bool active = false;
};
DragOut g_out;

void forget_drop() {
  if (g_drop.context) g_object_unref(g_drop.context);
  g_drop = DropState{};
}

Json paths_json(const std::vector<std::string>& paths) {
  Json a = Json::array();
  for (const auto& p : paths) a.push_back(p);
  return a;
}

std::vector<std::string> file_paths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  char** uris = gtk_selection_data_get_uris(data);
  if (!uris) return paths;
  for (char** u = uris; *u; ++u) {
    char* path = g_filename_from_uri(*u, nullptr, nullptr);
    if (path && path[0] == '/') paths.emplace_back(path);
    g_free(path);
  }
  g_strfreev(uris);
  return paths;
}

bool offers_uris(GdkDragContext* context) {
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  return false;
}

// A drag that has been dropped stays finished, whatever data still arrives for it.
constexpr const char* kFinished = "kobarin-drop-finished";
void mark_finished(GdkDragContext* context) { g_object_set_data(G_OBJECT(context), kFinished, GINT_TO_POINTER(1)); }
bool is_finished(GdkDragContext* context) { return g_object_get_data(G_OBJECT(context), kFinished) != nullptr; }

void on_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                      guint, gpointer) {
  if (is_finished(context)) return;
  if (g_drop.context == context && g_drop.drop_pending) {
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    auto paths = file_paths(data);
    guint time = g_drop.drop_time;
    if (!paths.empty()) {
      emit_shell_event("kobarin://drag-drop", Json{{"type", "enter"}, {"paths", paths_json(paths)}});
      emit_shell_event("kobarin://drag-drop", Json{{"type", "drop"}, {"paths", paths_json(paths)}});
    }
    mark_finished(context);
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    forget_drop();
    return;
  }
  if (g_drop.context == context && g_drop.is_files) return;
  auto paths = file_paths(data);
  if (paths.empty()) return;
  forget_drop();
  g_drop.context = GDK_DRAG_CONTEXT(g_object_ref(context));
  g_drop.paths = std::move(paths);
  g_drop.is_files = true;
  emit_shell_event("kobarin://drag-drop", Json{{"type", "enter"}, {"paths", paths_json(g_drop.paths)}});
}

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (g_drop.context != context || !g_drop.is_files) return FALSE;  // WebKit's, or not known yet
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget*, GdkDragContext* context, guint, gpointer) {
  if (g_drop.context != context || !g_drop.is_files) return;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer ctx) -> gboolean {
        if (g_drop.context == ctx && !g_drop.dropped) {
          forget_drop();
          emit_shell_event("kobarin://drag-drop", Json{{"type", "leave"}});
        }
        return G_SOURCE_REMOVE;
      },
      context, nullptr);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (is_finished(context)) return TRUE;
  if (g_drop.context != context || !g_drop.is_files) {
    if (!offers_uris(context)) return FALSE;  // text or a picture: the page's own drop
    // Dropped before WebKit had the data: ask for it now, and finish when it comes.
    forget_drop();
    g_drop.context = GDK_DRAG_CONTEXT(g_object_ref(context));
    g_drop.drop_pending = true;
    g_drop.drop_time = time;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
  }
  g_drop.dropped = true;
  mark_finished(context);
  emit_shell_event("kobarin://drag-drop", Json{{"type", "drop"}, {"paths", paths_json(g_drop.paths)}});
  gtk_drag_finish(context, TRUE, FALSE, time);
  run_on_main(forget_drop);
  return TRUE;
}

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  if (!g_out.active) return;
  std::vector<char*> uris;
  for (auto& u : g_out.uris) uris.push_back(u.data());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(data, uris.data());
}

gboolean on_drag_failed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer) {
  g_out.failed = true;
  return FALSE;
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer) {
  if (!g_out.active) return;
  emit_shell_event("kobarin://drag-end", Json{{"id", g_out.id}, {"result", g_out.failed ? "cancelled" : "dropped"}});
  g_out = DragOut{};
}

// The drag picture: a PNG data URL drawn at twice its size for sharp high-density screens.
cairo_surface_t* drag_icon(const std::string& data_url) {
  std::string prefix = "data:image/png;base64,";
  if (data_url.rfind(prefix, 0) != 0) return nullptr;
  gsize len = 0;
  guchar* png = g_base64_decode(data_url.c_str() + prefix.size(), &len);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  cairo_surface_t* surface = nullptr;
  if (loader && gdk_pixbuf_loader_write(loader, png, len, nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) {
      surface = gdk_cairo_surface_create_from_pixbuf(pixbuf, 2, nullptr);
      cairo_surface_set_device_offset(surface, -gdk_pixbuf_get_width(pixbuf) / 2.0, -gdk_pixbuf_get_height(pixbuf) / 4.0);
    }
  }
  if (loader) g_object_unref(loader);
  g_free(png);
  return surface;
}

}  // namespace

void watch_file_drops(WebKitWebView* view) {
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), nullptr);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), nullptr);
}

void add_drag_calls(std::map<std::string, ShellCallFn>& calls) {
  calls["drag.start"] = [](const Json& args, PageReplyPtr r) {
    Shell& s = shell();
    static bool connected = false;
    if (!connected) {
      g_signal_connect(s.window, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
      g_signal_connect(s.window, "drag-failed", G_CALLBACK(on_drag_failed), nullptr);
      g_signal_connect(s.window, "drag-end", G_CALLBACK(on_drag_end), nullptr);
      connected = true;
    }
    auto item = args.find("item");
    if (item == args.end() || !item->is_array() || item->empty())
      return r->send(fail("invalid args `item` for drag.start: a list of absolute paths is due"));
    std::vector<std::string> uris;
    for (const auto& p : *item) {
      if (!p.is_string() || p.get<std::string>().empty() || p.get<std::string>()[0] != '/')
        return r->send(fail("invalid args `item` for drag.start: a list of absolute paths is due"));
      char* uri = g_filename_to_uri(p.get<std::string>().c_str(), nullptr, nullptr);
      if (!uri) return r->send(fail("invalid args `item` for drag.start: not a file path"));
      uris.emplace_back(uri);
      g_free(uri);
    }
    if (g_out.active) return r->send(fail("A drag is already running."));
    if (!s.last_press || s.last_press->type != GDK_BUTTON_PRESS) return r->send(fail("No mouse button is pressed."));
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(targets, 0);
    g_out = DragOut{args.value("id", 0LL), std::move(uris), false, true};
    GdkDragContext* context = gtk_drag_begin_with_coordinates(s.window, targets, GDK_ACTION_COPY,
                                                              s.last_press->button.button, s.last_press, -1, -1);
    gtk_target_list_unref(targets);
    if (!context) {
      g_out = DragOut{};
      return r->send(fail("The drag could not start."));
    }
    if (args.contains("icon") && args["icon"].is_string()) {
      if (cairo_surface_t* icon = drag_icon(args["icon"].get<std::string>())) {
        gtk_drag_set_icon_surface(context, icon);
        cairo_surface_destroy(icon);
      }
    }
    r->send(Json(nullptr));
  };
}

}  // namespace kobarin::shell
