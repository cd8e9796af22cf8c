// The reference the Hub's start-up is measured against: a minimal WebKitGTK window of the
// Hub's size, centred, showing a small local page, with nothing else in the process.
//
//   MiniWebView PAGE_URI

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    g_printerr("usage: MiniWebView PAGE_URI\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1040, 680);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  // The window paints nothing of its own, so the first pixels on screen are the page's, as
  // with the Hub's transparent window.
  gtk_widget_set_app_paintable(window, TRUE);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
