#include "shell/gtk/shell.h"

#include <gtk/gtk.h>

namespace kobarin::shell {

int run() {
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Kobarin");
  gtk_window_set_default_size(GTK_WINDOW(window), 1120, 740);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

}  // namespace kobarin::shell
