#pragma once
/// A shared bitmap: a cairo image surface in premultiplied ARGB32 (native-endian 32-bit
/// pixels, alpha in the top byte). Copies share the same pixels (cairo reference counting);
/// an empty Image holds nothing. Layer contents, snapshots and blur levels are Images.

#include <cairo.h>

#include <cstdint>

namespace hub::fx {

class Image {
 public:
  Image() = default;
  /// A cleared (fully transparent) bitmap of w × h pixels; empty when it cannot be made.
  static Image create(int w, int h);
  /// Takes over one reference to surface. A surface that is not an ARGB32 image surface
  /// (a web view snapshot may be any kind) is drawn into a new ARGB32 one.
  static Image adopt(cairo_surface_t* surface);
  /// Like adopt, but adds a reference of its own: the caller keeps its reference.
  static Image share(cairo_surface_t* surface);

  Image(const Image& o);
  Image(Image&& o) noexcept;
  Image& operator=(Image o) noexcept;
  ~Image();

  explicit operator bool() const { return surface_ != nullptr; }
  bool operator==(const Image& o) const { return surface_ == o.surface_; }
  int width() const;
  int height() const;
  /// Bytes per row.
  int stride() const;
  std::uint8_t* data() const;
  /// Pixel (x, y) as 0xAARRGGBB, premultiplied. Flushes pending drawing first.
  std::uint32_t pixel(int x, int y) const;
  cairo_surface_t* surface() const { return surface_; }

 private:
  explicit Image(cairo_surface_t* s) : surface_(s) {}
  cairo_surface_t* surface_ = nullptr;
};

}  // namespace hub::fx
