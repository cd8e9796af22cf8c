// Draws the Hub's pictures with cairo: the tray icon "menubar" at 1×, 2× and 3× (20, 40 and 60
// pixels) and the application icon in the hicolor sizes.
//   quor-make-icons MENUBAR_DIR ICONS_DIR

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

/// The mark: a dial with its needle, whose tail turns it into a Q. Drawn in a unit square.
void mark(cairo_t* cr, double size, double lineWidth) {
  const double c = size / 2, r = size * 0.34;
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, lineWidth);
  cairo_new_path(cr);
  cairo_arc(cr, c, c, r, 0, 2 * M_PI);
  cairo_stroke(cr);
  // needle from the centre towards eleven o'clock … one o'clock
  cairo_move_to(cr, c, c);
  cairo_line_to(cr, c + r * 0.55, c - r * 0.55);
  cairo_stroke(cr);
  cairo_arc(cr, c, c, lineWidth * 0.75, 0, 2 * M_PI);
  cairo_fill(cr);
  // the tail of the Q
  cairo_move_to(cr, c + r * 0.62, c + r * 0.62);
  cairo_line_to(cr, c + r * 1.12, c + r * 1.12);
  cairo_stroke(cr);
}

bool save(cairo_surface_t* s, const fs::path& file) {
  fs::create_directories(file.parent_path());
  return cairo_surface_write_to_png(s, file.c_str()) == CAIRO_STATUS_SUCCESS;
}

/// A light mark with a soft dark rim, readable on light and dark panels alike.
bool trayIcon(int pixels, const fs::path& file) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels, pixels);
  cairo_t* cr = cairo_create(s);
  const double unit = pixels / 20.0;
  cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
  mark(cr, pixels, 2.6 * unit);
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  mark(cr, pixels, 1.6 * unit);
  cairo_destroy(cr);
  const bool ok = save(s, file);
  cairo_surface_destroy(s);
  return ok;
}

void roundedSquare(cairo_t* cr, double x, double y, double w, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + w - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + w - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

bool appIcon(int pixels, const fs::path& file) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels, pixels);
  cairo_t* cr = cairo_create(s);
  const double inset = pixels * 0.06, w = pixels - 2 * inset;
  roundedSquare(cr, inset, inset, w, w * 0.23);
  cairo_pattern_t* fill = cairo_pattern_create_linear(0, inset, 0, inset + w);
  cairo_pattern_add_color_stop_rgb(fill, 0, 0.49, 0.42, 0.98);
  cairo_pattern_add_color_stop_rgb(fill, 1, 0.27, 0.20, 0.78);
  cairo_set_source(cr, fill);
  cairo_fill(cr);
  cairo_pattern_destroy(fill);
  cairo_translate(cr, inset + w * 0.12, inset + w * 0.12);
  cairo_set_source_rgb(cr, 1, 1, 1);
  mark(cr, w * 0.76, std::max(1.5, w * 0.075));
  cairo_destroy(cr);
  const bool ok = save(s, file);
  cairo_surface_destroy(s);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s MENUBAR_DIR ICONS_DIR\n", argv[0]);
    return 2;
  }
  const fs::path menubar = argv[1], icons = argv[2];
  bool ok = trayIcon(20, menubar / "menubar.png") && trayIcon(40, menubar / "menubar@2x.png") &&
            trayIcon(60, menubar / "menubar@3x.png");
  for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
    const std::string dir = std::to_string(size) + "x" + std::to_string(size);
    ok = ok && appIcon(size, icons / "hicolor" / dir / "apps" / "quordsp-hub.png");
  }
  if (!ok) std::fprintf(stderr, "%s: could not write the pictures\n", argv[0]);
  return ok ? 0 : 1;
}
