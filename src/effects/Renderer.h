#pragma once
/// Draws a layer tree with cairo into any cairo_t, as it shows at a time on the animation
/// clock (Layer.h says what each property draws). Shadows are blurred shapes cached per
/// size; a layer's blur filter blurs its flattened drawing at a reduced scale, cached per
/// radius step when the layer is a picture without sublayers. Main thread only.
///
/// Drawing only the margin of `ShadowWindow::under()` (clip out the page's rectangle, which the
/// page covers anyway) keeps each frame cheap; `fx::animating()` says whether to draw again.

#include <cairo.h>

#include <memory>

#include "effects/Layer.h"

namespace hub::fx {

class Renderer {
 public:
  /// scale: device pixels per point of the targets drawn into (the window's scale factor);
  /// blur radii are in device pixels.
  explicit Renderer(double scale = 1);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  void setScale(double scale);
  double scale() const;

  /// Draws layer (placed by its frame in cr's current user space) and everything below it.
  void draw(cairo_t* cr, const Layer& layer, double t);
  void draw(cairo_t* cr, const Layer& layer);

  /// Forgets every cached shadow and blur.
  void clearCaches();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Adds a rounded rectangle to cr's path, the radius clamped to half the shorter side.
void roundedRect(cairo_t* cr, Rect r, double radius);

}  // namespace hub::fx
