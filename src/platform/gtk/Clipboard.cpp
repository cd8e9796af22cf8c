#include <gtk/gtk.h>

#include "platform/gtk/Gtk.h"

namespace hub::platform::gtk {

void ClipboardPasteboard::setText(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return;
  gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
  // Hands the text to a clipboard manager, where there is one, so it outlives the Hub.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  gtk_clipboard_store(clipboard);
}

}  // namespace hub::platform::gtk
