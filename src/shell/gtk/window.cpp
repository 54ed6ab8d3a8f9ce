// The one window "main": the page fills it, and the page draws the title strip. GTK draws the
// window itself (client-side, with an empty title bar), so no title text appears; the close,
// minimise and maximise buttons float over the page's title strip at its left.

#include "shell/assets.h"
#include "shell/config.h"
#include "shell/gtk/internal.h"

namespace kobarin::shell {
namespace {

const unsigned char kWindowIcon[32 * 32 * 4] = {
#include "shell/gtk/window_icon.inc"
};

GtkWidget* window_button(const char* icon, const char* tooltip, GCallback on_click, GtkWidget* window) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_MENU);
  gtk_widget_set_tooltip_text(button, tooltip);
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  gtk_widget_set_can_focus(button, FALSE);
  gtk_style_context_add_class(gtk_widget_get_style_context(button), "titlebutton");
  g_signal_connect_swapped(button, "clicked", on_click, window);
  return button;
}

void toggle_maximize(GtkWindow* window) {
  if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
  else gtk_window_maximize(window);
}

std::optional<int> size_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return std::nullopt;
  double v = it->get<double>();
  if (!(v >= 1 && v <= 100000)) return std::nullopt;
  return static_cast<int>(v + 0.5);
}

// The box of the window's own buttons, which float over the page's title strip.
GtkWidget* window_buttons = nullptr;

void apply_min_size() {
  Shell& s = shell();
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(s.window));
  gtk_widget_set_size_request(content, s.min_width, s.min_height);
}

// The 32 x 32 icon held as pixels, and the larger sizes panels, task switchers and docks ask
// for, scaled down from the packed interface icon (256 x 256); without them the desktop blows
// the 32 px one up.
void set_window_icons(GtkWidget* window) {
  GList* icons = g_list_append(nullptr, gdk_pixbuf_new_from_data(kWindowIcon, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32,
                                                                 32 * 4, nullptr, nullptr));
  if (auto png = find_asset("/icon.png")) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->body.data()),
                                           png->body.size(), nullptr);
    bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    if (GdkPixbuf* big = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) {
      // GDK hands X no icon larger than 128 px.
      for (int size : {48, 64, 128})
        icons = g_list_append(icons, gdk_pixbuf_scale_simple(big, size, size, GDK_INTERP_HYPER));
    }
    g_object_unref(loader);
  }
  gtk_window_set_icon_list(GTK_WINDOW(window), icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace

GtkWidget* create_main_window(WebKitWebView* view) {
  Shell& s = shell();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, std::string(kWindow.label).c_str());
  gtk_window_set_title(GTK_WINDOW(window), std::string(kWindow.title).c_str());
  gtk_window_set_role(GTK_WINDOW(window), std::string(kWindow.label).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), kWindow.width, kWindow.height);
  gtk_window_set_resizable(GTK_WINDOW(window), kWindow.resizable);
  set_window_icons(window);

  // An empty title bar: GTK draws the frame itself and shows no title strip of its own.
  GtkWidget* titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_no_show_all(titlebar, TRUE);
  gtk_window_set_titlebar(GTK_WINDOW(window), titlebar);

  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css,
                                  ".kobarin-window-buttons button { min-width: 18px; min-height: 18px; padding: 1px;"
                                  " margin: 0; border-radius: 50%; }",
                                  -1, nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_style_context_add_class(gtk_widget_get_style_context(buttons), "kobarin-window-buttons");
  gtk_box_pack_start(GTK_BOX(buttons), window_button("window-close-symbolic", "Close", G_CALLBACK(gtk_window_close), window), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(buttons), window_button("window-minimize-symbolic", "Minimise", G_CALLBACK(gtk_window_iconify), window), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(buttons), window_button("window-maximize-symbolic", "Maximise", G_CALLBACK(toggle_maximize), window), FALSE, FALSE, 0);
  gtk_widget_set_halign(buttons, GTK_ALIGN_START);
  gtk_widget_set_valign(buttons, GTK_ALIGN_START);
  // Centred on the line 22 px from the top, 16 px from the left.
  gtk_widget_set_margin_start(buttons, 16);
  gtk_widget_set_margin_top(buttons, 11);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), buttons);
  window_buttons = buttons;
  gtk_container_add(GTK_CONTAINER(window), overlay);

  s.min_width = kWindow.min_width;
  s.min_height = kWindow.min_height;
  gtk_widget_set_size_request(overlay, s.min_width, s.min_height);

  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // The page asks to close (window.close(), or the automation session ending).
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  return window;
}

void add_window_calls(std::map<std::string, ShellCallFn>& calls) {
  calls["window.innerSize"] = [](const Json&, PageReplyPtr r) {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(shell().window), &w, &h);
    r->send(Json{{"width", w}, {"height", h}});
  };
  // Where the window's own buttons lie over the page, in page pixels, so the title strip can
  // keep clear of exactly what is drawn; all zero when none are shown.
  calls["window.buttonsArea"] = [](const Json&, PageReplyPtr r) {
    Json area{{"x", 0}, {"y", 0}, {"width", 0}, {"height", 0}};
    Shell& s = shell();
    GtkWidget* view = s.window ? gtk_bin_get_child(GTK_BIN(gtk_bin_get_child(GTK_BIN(s.window)))) : nullptr;
    if (window_buttons && view && gtk_widget_get_mapped(window_buttons)) {
      GtkAllocation a;
      gtk_widget_get_allocation(window_buttons, &a);
      int x = 0, y = 0;
      if (gtk_widget_translate_coordinates(window_buttons, view, 0, 0, &x, &y))
        area = Json{{"x", x}, {"y", y}, {"width", a.width}, {"height", a.height}};
    }
    r->send(area);
  };
  calls["window.scaleFactor"] = [](const Json&, PageReplyPtr r) {
    r->send(Json(gtk_widget_get_scale_factor(shell().window)));
  };
  calls["window.setSize"] = [](const Json& args, PageReplyPtr r) {
    auto w = size_arg(args, "width"), h = size_arg(args, "height");
    if (!w || !h) return r->send(fail("invalid args: width and height must be sizes in pixels"));
    gtk_window_resize(GTK_WINDOW(shell().window), *w, *h);
    r->send(Json(nullptr));
  };
  calls["window.setMinSize"] = [](const Json& args, PageReplyPtr r) {
    auto w = size_arg(args, "width"), h = size_arg(args, "height");
    if (!w || !h) return r->send(fail("invalid args: width and height must be sizes in pixels"));
    shell().min_width = *w;
    shell().min_height = *h;
    apply_min_size();
    r->send(Json(nullptr));
  };
  calls["window.startDragging"] = [](const Json&, PageReplyPtr r) {
    Shell& s = shell();
    if (!s.last_press || s.last_press->type != GDK_BUTTON_PRESS)
      return r->send(fail("No mouse button is pressed."));
    const GdkEventButton& b = s.last_press->button;
    gtk_window_begin_move_drag(GTK_WINDOW(s.window), b.button, static_cast<int>(b.x_root),
                               static_cast<int>(b.y_root), b.time);
    r->send(Json(nullptr));
  };
  calls["window.toggleMaximize"] = [](const Json&, PageReplyPtr r) {
    toggle_maximize(GTK_WINDOW(shell().window));
    r->send(Json(nullptr));
  };
  calls["window.minimize"] = [](const Json&, PageReplyPtr r) {
    gtk_window_iconify(GTK_WINDOW(shell().window));
    r->send(Json(nullptr));
  };
  calls["window.close"] = [](const Json&, PageReplyPtr r) {
    r->send(Json(nullptr));
    run_on_main([] { gtk_window_close(GTK_WINDOW(shell().window)); });
  };
}

}  // namespace kobarin::shell
