#pragma once
// Small pictures the drawing tests start from.

#include "effects/Image.h"

namespace hub::test {

inline fx::Image filled(int w, int h, double r, double g, double b, double a = 1) {
  fx::Image img = fx::Image::create(w, h);
  cairo_t* cr = cairo_create(img.surface());
  cairo_set_source_rgba(cr, r, g, b, a);
  cairo_paint(cr);
  cairo_destroy(cr);
  return img;
}

/// White, its left half black: an edge down the middle.
inline fx::Image edge(int w, int h) {
  fx::Image img = filled(w, h, 1, 1, 1);
  cairo_t* cr = cairo_create(img.surface());
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_rectangle(cr, 0, 0, w / 2, h);
  cairo_fill(cr);
  cairo_destroy(cr);
  return img;
}

}  // namespace hub::test
