#include "effects/Blur.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <new>

namespace hub::Blur {

namespace {

using u8 = std::uint8_t;
using u32 = std::uint32_t;

constexpr int kShift = 23;

// Box sums of b 8-bit values are at most 255·b; times round(2^23 / b) that stays in 32 bits.
inline u32 reciprocal(int b) {
  return static_cast<u32>(((1u << kShift) + b / 2) / static_cast<u32>(b));
}

// One box pass along each row, src → dst (same size), edges extended.
void passRows(const u8* src, int sstride, u8* dst, int dstride, int w, int h, int b, u32* pad) {
  const int r = b / 2;
  const u32 inv = reciprocal(b);
  const int n = w + 2 * r;
  for (int y = 0; y < h; ++y) {
    const u8* s = src + static_cast<std::ptrdiff_t>(y) * sstride;
    u8* d = dst + static_cast<std::ptrdiff_t>(y) * dstride;
    // The row with r edge pixels on each side, widened once so the sum loop has no branches.
    for (int i = 0; i < n; ++i) {
      const int x = std::clamp(i - r, 0, w - 1);
      for (int c = 0; c < 4; ++c) pad[i * 4 + c] = s[x * 4 + c];
    }
    u32 sum[4] = {0, 0, 0, 0};
    for (int i = 0; i < b; ++i)
      for (int c = 0; c < 4; ++c) sum[c] += pad[i * 4 + c];
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 4; ++c) {
        d[x * 4 + c] = static_cast<u8>((sum[c] * inv + (1u << (kShift - 1))) >> kShift);
        sum[c] += pad[(x + b) * 4 + c] - pad[x * 4 + c];
      }
    }
  }
}

// One box pass down each column, src → dst, edges extended: all columns at once, row by row.
void passColumns(const u8* src, int sstride, u8* dst, int dstride, int w, int h, int b, u32* sums) {
  const int r = b / 2;
  const u32 inv = reciprocal(b);
  const int n = w * 4;
  auto row = [&](int y) { return src + static_cast<std::ptrdiff_t>(std::clamp(y, 0, h - 1)) * sstride; };
  std::fill(sums, sums + n, 0u);
  for (int i = -r; i <= r; ++i) {
    const u8* s = row(i);
    for (int j = 0; j < n; ++j) sums[j] += s[j];
  }
  for (int y = 0; y < h; ++y) {
    u8* d = dst + static_cast<std::ptrdiff_t>(y) * dstride;
    for (int j = 0; j < n; ++j) d[j] = static_cast<u8>((sums[j] * inv + (1u << (kShift - 1))) >> kShift);
    const u8* add = row(y + r + 1);
    const u8* sub = row(y - r);
    for (int j = 0; j < n; ++j) sums[j] += static_cast<u32>(add[j]) - sub[j];
  }
}

// A quarter-size copy: every pixel the mean of a 4 × 4 block (fewer at the right and bottom).
fx::Image quarter(const fx::Image& src) {
  const int w = src.width(), h = src.height();
  fx::Image q = fx::Image::create((w + 3) / 4, (h + 3) / 4);
  if (!q) return q;
  cairo_surface_flush(src.surface());
  const u8* s = src.data();
  const int ss = src.stride();
  u8* d = q.data();
  const int qw = q.width(), qh = q.height(), ds = q.stride();
  for (int oy = 0; oy < qh; ++oy) {
    const int y0 = oy * 4, y1 = std::min(y0 + 4, h);
    u8* out = d + static_cast<std::ptrdiff_t>(oy) * ds;
    for (int ox = 0; ox < qw; ++ox) {
      const int x0 = ox * 4, x1 = std::min(x0 + 4, w);
      u32 acc[4] = {0, 0, 0, 0};
      for (int y = y0; y < y1; ++y) {
        const u8* p = s + static_cast<std::ptrdiff_t>(y) * ss + x0 * 4;
        for (int x = x0; x < x1; ++x, p += 4)
          for (int c = 0; c < 4; ++c) acc[c] += p[c];
      }
      const u32 count = static_cast<u32>((y1 - y0) * (x1 - x0));
      for (int c = 0; c < 4; ++c) out[ox * 4 + c] = static_cast<u8>((acc[c] + count / 2) / count);
    }
  }
  cairo_surface_mark_dirty(q.surface());
  return q;
}

// A half-size copy: every pixel the mean of a 2 × 2 block.
fx::Image half(const fx::Image& src) {
  const int w = src.width(), h = src.height();
  fx::Image q = fx::Image::create((w + 1) / 2, (h + 1) / 2);
  if (!q) return q;
  const u8* s = src.data();
  const int ss = src.stride();
  for (int oy = 0; oy < q.height(); ++oy) {
    const u8* r0 = s + static_cast<std::ptrdiff_t>(oy * 2) * ss;
    const u8* r1 = s + static_cast<std::ptrdiff_t>(std::min(oy * 2 + 1, h - 1)) * ss;
    u8* out = q.data() + static_cast<std::ptrdiff_t>(oy) * q.stride();
    for (int ox = 0; ox < q.width(); ++ox) {
      const int xa = ox * 2 * 4, xb = std::min(ox * 2 + 1, w - 1) * 4;
      for (int c = 0; c < 4; ++c)
        out[ox * 4 + c] = static_cast<u8>((r0[xa + c] + r0[xb + c] + r1[xa + c] + r1[xb + c] + 2) / 4);
    }
  }
  cairo_surface_mark_dirty(q.surface());
  return q;
}

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::clamp(r, 0.0, std::min(w, h) / 2);
  if (r <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

long roundHalfAway(double v) {
  return std::lround(v);
}

// A reduced base: the image scaled by c into (e, e, c·W, c·H), clipped to its rounded shape.
fx::Image base(const fx::Image& reduced, int W, int H, double c, double e, double radius) {
  const int bw = static_cast<int>(std::max(1L, roundHalfAway(c * W + 2 * e)));
  const int bh = static_cast<int>(std::max(1L, roundHalfAway(c * H + 2 * e)));
  fx::Image out = fx::Image::create(bw, bh);
  if (!out) return out;
  cairo_t* cr = cairo_create(out.surface());
  const double rw = c * W, rh = c * H;
  roundedRect(cr, e, e, rw, rh, std::min(std::min(rw, rh) / 2, radius));
  cairo_clip(cr);
  cairo_translate(cr, e, e);
  cairo_scale(cr, rw / reduced.width(), rh / reduced.height());
  cairo_set_source_surface(cr, reduced.surface(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint(cr);
  const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_flush(out.surface());
  return ok ? out : fx::Image{};
}

fx::Image blurredCopy(const fx::Image& src, int b) {
  fx::Image out = fx::Image::create(src.width(), src.height());
  if (!out) return out;
  std::memcpy(out.data(), src.data(), static_cast<size_t>(src.stride()) * static_cast<size_t>(src.height()));
  cairo_surface_mark_dirty(out.surface());
  if (!boxBlur(out, b)) return {};
  return out;
}

}  // namespace

std::vector<double> sigmas(double top) {
  return {0, top / 4, 2 * top / 4, 3 * top / 4, top};
}

int boxWidth(double sigma) {
  int b = static_cast<int>(std::floor(std::sqrt(4 * sigma * sigma + 1)));
  b |= 1;
  return std::max(b, 3);
}

bool boxBlur(fx::Image& image, int b) {
  if (!image) return false;
  const int w = image.width(), h = image.height();
  b = std::max(1, b | 1);
  fx::Image scratch = fx::Image::create(w, h);
  std::unique_ptr<u32[]> buf(new (std::nothrow) u32[static_cast<size_t>(std::max(w * 4, (w + b) * 4))]);
  if (!scratch || !buf) return false;
  cairo_surface_flush(image.surface());
  u8* a = image.data();
  u8* s = scratch.data();
  const int as = image.stride(), st = scratch.stride();
  for (int pass = 0; pass < 3; ++pass) {
    passRows(a, as, s, st, w, h, b, buf.get());
    passColumns(s, st, a, as, w, h, b, buf.get());
  }
  cairo_surface_mark_dirty(image.surface());
  return true;
}

double margin(const std::vector<double>& s, size_t k, double px) {
  if (k == 0 || k >= s.size()) return 0;
  return k <= 2 ? 3 * s[2] * px / 4 : 3 * s[std::min<size_t>(4, s.size() - 1)] * px / 8;
}

std::optional<std::vector<fx::Image>> levels(const fx::Image& image, const std::vector<double>& s, double px,
                                             double corner) {
  if (!image || image.width() <= 0 || image.height() <= 0) return std::nullopt;
  const int W = image.width(), H = image.height();
  std::vector<fx::Image> out{image};
  if (s.size() <= 1) return out;

  fx::Image q = quarter(image);
  if (!q) return std::nullopt;
  fx::Image baseA, baseB;
  if (s.size() > 2) {
    baseA = base(q, W, H, 0.25, 3 * s[2] * px * 0.25, 0.25 * corner * px);
    if (!baseA) return std::nullopt;
  }
  if (s.size() > 4) {
    fx::Image e = half(q);
    if (!e) return std::nullopt;
    baseB = base(e, W, H, 0.125, 3 * s[4] * px * 0.125, 0.125 * corner * px);
    if (!baseB) return std::nullopt;
  }
  // The levels are independent of each other: blur them side by side.
  std::vector<std::future<fx::Image>> jobs;
  for (size_t k = 1; k < s.size() && k <= 4; ++k) {
    const bool onA = k <= 2;
    const fx::Image& from = onA ? baseA : baseB;
    if (!from) return std::nullopt;  // two sigmas: a level 1 without its base A
    const int b = boxWidth(s[k] * px * (onA ? 0.25 : 0.125));
    jobs.push_back(std::async(std::launch::async, [&from, b] { return blurredCopy(from, b); }));
  }
  bool ok = true;
  for (auto& j : jobs) {
    fx::Image level = j.get();
    ok = ok && static_cast<bool>(level);
    out.push_back(std::move(level));
  }
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace hub::Blur
