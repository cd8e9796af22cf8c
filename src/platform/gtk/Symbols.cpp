/*
 * Asks the desktop's shared databases for a MIME type by extension and for a theme icon as PNG
 * bytes. Both functions answer with an empty result on failure instead of throwing, and the owning
 * handles release GLib objects on each early return.
 */
#include <gio/gio.h>
#include <gtk/gtk.h>

#include "platform/gtk/GObject.h"
#include "platform/gtk/Gtk.h"

namespace hub::platform::gtk {

namespace {
constexpr int symbolPixels = 48;  // 16 points at 3×
}

std::string mimeForExtension(const std::string& extension) {
  if (extension.empty()) return "";
  const std::string name = "file." + extension;
  gboolean uncertain = FALSE;
  // Guesses from the name alone, such as "file.png", with no data passed, so no such file need
  // exist.
  GText type(g_content_type_guess(name.c_str(), nullptr, 0, &uncertain));
  if (!type) return "";
  GText mime(g_content_type_get_mime_type(type.get()));
  return mime ? mime.get() : "";
}

std::optional<std::string> renderSymbol(const std::string& name) {
  // The default icon theme belongs to a screen, so without a display there is nothing to ask.
  if (name.empty() || name.find('/') != std::string::npos || !gdk_screen_get_default()) return std::nullopt;
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (!theme) return std::nullopt;
  GRef<GtkIconInfo> info(
      gtk_icon_theme_lookup_icon(theme, name.c_str(), symbolPixels, GTK_ICON_LOOKUP_FORCE_SIZE));
  if (!info) return std::nullopt;
  GErrorBox error;
  GRef<GdkPixbuf> pixbuf(gtk_icon_info_load_icon(info.get(), error.out()));
  if (!pixbuf) return std::nullopt;
  if (gdk_pixbuf_get_width(pixbuf.get()) != symbolPixels ||
      gdk_pixbuf_get_height(pixbuf.get()) != symbolPixels)
    pixbuf = GRef<GdkPixbuf>(
        gdk_pixbuf_scale_simple(pixbuf.get(), symbolPixels, symbolPixels, GDK_INTERP_BILINEAR));
  if (!pixbuf) return std::nullopt;
  gchar* buffer = nullptr;
  gsize size = 0;
  GErrorBox saveError;
  if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", saveError.out(), nullptr))
    return std::nullopt;
  // PNG data contains zero bytes, so the length must be given.
  std::string png(buffer, size);
  g_free(buffer);
  return png;
}

}  // namespace hub::platform::gtk
