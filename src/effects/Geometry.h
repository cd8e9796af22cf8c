#pragma once
/// Plain geometry of the layer model. Coordinates are points with y growing downwards, as in
/// cairo; an `Affine` maps (x, y) to (xx·x + xy·y + x0, yx·x + yy·y + y0), as cairo_matrix_t.

#include <cmath>

namespace hub::fx {

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
  /// Shrunk by dx on the left and right and dy on the top and bottom (grown for negative values).
  Rect inset(double dx, double dy) const { return {x + dx, y + dy, w - 2 * dx, h - 2 * dy}; }
  Point centre() const { return {x + w / 2, y + h / 2}; }
};

/// A rectangle with the same corner radius in both directions at every corner.
struct RoundedRect {
  Rect rect;
  double radius = 0;
  bool operator==(const RoundedRect&) const = default;
};

struct Affine {
  double xx = 1, yx = 0, xy = 0, yy = 1, x0 = 0, y0 = 0;
  bool operator==(const Affine&) const = default;

  static Affine translation(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
  static Affine scaling(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  /// Uniform scale s about c: what the Hub's transitions use.
  static Affine scaleAbout(double s, Point c) { return {s, 0, 0, s, c.x - s * c.x, c.y - s * c.y}; }

  bool isIdentity() const { return *this == Affine{}; }
  Point apply(Point p) const { return {xx * p.x + xy * p.y + x0, yx * p.x + yy * p.y + y0}; }
  /// This transform followed by next.
  Affine then(const Affine& n) const {
    return {n.xx * xx + n.xy * yx, n.yx * xx + n.yy * yx,        n.xx * xy + n.xy * yy,
            n.yx * xy + n.yy * yy, n.xx * x0 + n.xy * y0 + n.x0, n.yx * x0 + n.yy * y0 + n.y0};
  }
};

/// Straight (not premultiplied) colour, components 0 … 1.
struct Color {
  double r = 0, g = 0, b = 0, a = 1;
  bool operator==(const Color&) const = default;
};

}  // namespace hub::fx
