/*
 * Owns cairo image surfaces by reference count: each non-empty Image holds one reference, copies
 * add one, moves hand theirs over, and the destructor gives it back. The factories turn every
 * failure into an empty Image, whose size, stride and pixels read as zero or null.
 */
#include "effects/Image.h"

#include <utility>

namespace hub::fx {

Image Image::create(int w, int h) {
  if (w <= 0 || h <= 0) return {};
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  // Cairo reports failure through an error surface rather than null, so the status decides, and
  // the error surface is released too.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return {};
  }
  return Image(s);  // cairo clears new image surfaces
}

Image Image::adopt(cairo_surface_t* surface) {
  if (!surface) return {};
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return {};
  }
  // An ARGB32 image surface is wrapped without copying, so its pixels stay shared with other
  // holders of a reference.
  if (cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE &&
      cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32)
    return Image(surface);
  // Any other kind is copied at its extent; a surface without one yields nothing.
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  // The clip of a fresh context covers the whole surface, so its extents give origin and size.
  cairo_t* probe = cairo_create(surface);
  cairo_clip_extents(probe, &x1, &y1, &x2, &y2);
  cairo_destroy(probe);
  int w = 0, h = 0;
  if (cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE) {
    w = cairo_image_surface_get_width(surface);
    h = cairo_image_surface_get_height(surface);
  } else {
    w = static_cast<int>(x2 - x1);
    h = static_cast<int>(y2 - y1);
  }
  Image copy = create(w, h);
  if (copy) {
    cairo_t* cr = cairo_create(copy.surface_);
    // Shifts the surface's origin to pixel (0, 0) of the copy: an extent starting at x1 = -5 is
    // drawn 5 pixels to the right.
    cairo_set_source_surface(cr, surface, -x1, -y1);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(copy.surface_);
  }
  // The reference taken over is given up even when the copy could not be made.
  cairo_surface_destroy(surface);
  return copy;
}

Image Image::share(cairo_surface_t* surface) {
  if (!surface) return {};
  return adopt(cairo_surface_reference(surface));
}

Image::Image(const Image& o) : surface_(o.surface_ ? cairo_surface_reference(o.surface_) : nullptr) {}
Image::Image(Image&& o) noexcept : surface_(std::exchange(o.surface_, nullptr)) {}
// The parameter already is the copy or the moved value; after the swap it releases the old
// surface, which also makes self-assignment work.
Image& Image::operator=(Image o) noexcept {
  std::swap(surface_, o.surface_);
  return *this;
}
Image::~Image() {
  if (surface_) cairo_surface_destroy(surface_);
}

int Image::width() const {
  return surface_ ? cairo_image_surface_get_width(surface_) : 0;
}
int Image::height() const {
  return surface_ ? cairo_image_surface_get_height(surface_) : 0;
}
int Image::stride() const {
  return surface_ ? cairo_image_surface_get_stride(surface_) : 0;
}
std::uint8_t* Image::data() const {
  return surface_ ? cairo_image_surface_get_data(surface_) : nullptr;
}

std::uint32_t Image::pixel(int x, int y) const {
  if (!surface_ || x < 0 || y < 0 || x >= width() || y >= height()) return 0;
  // Cairo must finish pending drawing before the memory is read directly. The stride counts bytes,
  // so the row is found on the byte pointer before the cast.
  cairo_surface_flush(surface_);
  return reinterpret_cast<const std::uint32_t*>(data() + static_cast<std::ptrdiff_t>(y) * stride())[x];
}

}  // namespace hub::fx
