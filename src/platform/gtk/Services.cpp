/*
 * Takes the headless services and swaps in two desktop ones, static because Services holds bare
 * pointers.
 */
#include "platform/gtk/Gtk.h"
#include "platform/linux/Linux.h"

namespace hub::platform::gtk {

Services desktopServices(const std::string& hubExecutable) {
  static ClipboardPasteboard pasteboard;
  static GstAudio audio;
  Services s = linux_::headlessServices(hubExecutable);
  s.pasteboard = &pasteboard;
  s.audio = &audio;
  return s;
}

}  // namespace hub::platform::gtk
