// A plain window that fills the screen and says on its standard output where each press lands
// ("press X Y" in its own coordinates, which are the screen's), so a test can tell that a click
// went through another window to what lies below it. A Wayland client cannot see other
// clients' input, so this one is run as a client of its own. It prints "shown" once mapped.

#include <gtk/gtk.h>

#include <cstdio>

namespace {

gboolean onPress(GtkWidget*, GdkEventButton* event, gpointer) {
  if (event->type == GDK_BUTTON_PRESS) std::printf("press %d %d\n", int(event->x), int(event->y));
  std::fflush(stdout);
  return TRUE;
}

gboolean onMapped(GtkWidget*, GdkEvent*, gpointer) {
  std::printf("shown\n");
  std::fflush(stdout);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Press target");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_maximize(GTK_WINDOW(window));
  gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(window, "button-press-event", G_CALLBACK(onPress), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(onMapped), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
