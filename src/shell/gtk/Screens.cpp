/*
 * Turns GDK's monitors into the shell's Frame types and finds a centred origin among them. The
 * display is read anew on each call, so a changed set of monitors counts at once.
 */
#include "shell/gtk/Screens.h"

#include <gtk/gtk.h>

namespace hub::Screens {

namespace {

Frame::Rect rectOf(const GdkRectangle& r) {
  return {double(r.x), double(r.y), double(r.width), double(r.height)};
}

}  // namespace

std::vector<Frame::Monitor> monitors(GdkDisplay* display) {
  std::vector<Frame::Monitor> list;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle geometry, work;
    gdk_monitor_get_geometry(m, &geometry);
    gdk_monitor_get_workarea(m, &work);
    list.push_back({rectOf(geometry), rectOf(work)});
  }
  return list;
}

std::optional<Frame::Point> centred(GdkDisplay* display, double width, double height) {
  Frame::Point pointer;
  if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
    if (GdkDevice* device = gdk_seat_get_pointer(seat)) {
      int x = 0, y = 0;
      gdk_device_get_position(device, nullptr, &x, &y);
      pointer = {double(x), double(y)};
    }
  }
  // Frame::centre takes the primary monitor as an index into the list from monitors(), so this
  // loop has to count GDK's monitors in the same order; it stays nullopt when the display names no
  // primary.
  std::optional<std::size_t> primary;
  if (GdkMonitor* p = gdk_display_get_primary_monitor(display)) {
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
      if (gdk_display_get_monitor(display, i) == p) primary = std::size_t(i);
  }
  return Frame::centre(pointer, monitors(display), primary, width, height);
}

}  // namespace hub::Screens
