/*
 * Walks a layer tree and paints it with cairo. drawLayer handles placement, opacity, masks and
 * blur, drawBody paints shadow, contents and children, and drawChildren comes back to drawLayer
 * for each sublayer. Shadow masks, blurred pictures and pictures resampled to device size are
 * costly, so Impl keeps them in small caches. Opaque rectangles and device-side copies are
 * attached to an image's surface instead and go with it. One time t is handed down the whole walk,
 * so a frame shows a single instant.
 */
#include "effects/Renderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <list>
#include <optional>
#include <utility>
#include <vector>

#include "effects/AnimationClock.h"
#include "effects/Blur.h"

namespace hub::fx {

namespace {

// Owns one reference to a surface. Moving leaves the source null, so the reference is dropped
// exactly once.
struct SurfaceRef {
  cairo_surface_t* s = nullptr;
  SurfaceRef() = default;
  explicit SurfaceRef(cairo_surface_t* surface) : s(surface) {}
  SurfaceRef(const SurfaceRef&) = delete;
  SurfaceRef& operator=(const SurfaceRef&) = delete;
  SurfaceRef(SurfaceRef&& o) noexcept : s(std::exchange(o.s, nullptr)) {}
  ~SurfaceRef() {
    if (s) cairo_surface_destroy(s);
  }
};

// Device pixels per user unit of cr's current transform.
double deviceScale(cairo_t* cr) {
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  // The root of the determinant ignores rotation and gives the geometric mean of uneven scales: 2
  // by 8 yields 4.
  return std::sqrt(std::abs(m.xx * m.yy - m.xy * m.yx));
}

// The largest power of two, at most 8, that keeps sigma / factor at 2 pixels or more.
int reduction(double sigmaDevice) {
  // For sigma 10 the loop accepts 2 (10 / 2 = 5) and 4 (2.5) but not 8 (1.25), so the result is 4.
  int d = 1;
  while (d < 8 && sigmaDevice / (d * 2) >= 2) d *= 2;
  return d;
}

// Position, colour and opacity are left out, so a shadow that only moves, fades or changes colour
// reuses its mask.
struct ShadowKey {
  double w, h, radius, sigma, scale;
  bool operator==(const ShadowKey&) const = default;
};

// Keys hold their source image, so a surface address is never reused while it is a key.
struct BlurKey {
  Image contents;
  double w, h, corner, sigma, scale;
  bool clip;
  bool operator==(const BlurKey&) const = default;
};

// Contents resampled (and rounded) to the device pixels they cover.
struct FittedKey {
  Image contents;
  int w, h;
  double radius;  // device pixels; 0 without clipping
  bool operator==(const FittedKey&) const = default;
};

// A list with the most recently used item in front, searched linearly, which suits the few items
// held. put does not look for an equal key, so call find first. Pointers returned by find stay
// valid until their item is evicted or the cache is cleared, because splicing moves list nodes
// without copying them.
template <class Key, class Value>
class Lru {
 public:
  explicit Lru(size_t cap, size_t maxBytes = SIZE_MAX) : cap_(cap), maxBytes_(maxBytes) {}
  Value* find(const Key& k) {
    for (auto it = items_.begin(); it != items_.end(); ++it)
      if (it->first == k) {
        items_.splice(items_.begin(), items_, it);
        return &items_.front().second;
      }
    return nullptr;
  }
  Value& put(const Key& k, Value v, size_t bytes = 0) {
    items_.push_front({k, std::move(v), bytes});
    bytes_ += bytes;
    // The newest item stays even when it alone exceeds maxBytes_, so the reference returned below
    // is valid.
    while (items_.size() > 1 && (items_.size() > cap_ || bytes_ > maxBytes_)) {
      bytes_ -= items_.back().bytes;
      items_.pop_back();
    }
    return items_.front().second;
  }
  void clear() {
    items_.clear();
    bytes_ = 0;
  }

 private:
  struct Item {
    Key first;
    Value second;
    size_t bytes;
  };
  size_t cap_, maxBytes_, bytes_ = 0;
  std::list<Item> items_;
};

size_t bytesOf(const Image& img) {
  return static_cast<size_t>(img.stride()) * static_cast<size_t>(img.height());
}

}  // namespace

void roundedRect(cairo_t* cr, Rect r, double radius) {
  radius = std::clamp(radius, 0.0, std::min(r.w, r.h) / 2);
  if (radius <= 0) {
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    return;
  }
  // Starts a fresh subpath; otherwise cairo would join the current point to the first arc with a
  // line. The arcs run clockwise on screen from the top right, and cairo draws the straight sides
  // between them.
  cairo_new_sub_path(cr);
  cairo_arc(cr, r.x + r.w - radius, r.y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, r.x + r.w - radius, r.y + r.h - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, r.x + radius, r.y + r.h - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, r.x + radius, r.y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

struct Renderer::Impl {
  double scale = 1;
  Lru<ShadowKey, SurfaceRef> shadows{8};
  Lru<BlurKey, Image> blurs{6};
  // A veil's levels at scale 2 take about 70 MB; what a frame needs stays in.
  Lru<FittedKey, Image> fitted{16, 160u << 20};
  // Made only for contents asked for in the same place twice, so an animated scale, which
  // never repeats, does not fill the cache.
  Lru<FittedKey, bool> seen{32};

  // Device rectangle (x0, y0, x1, y1), whole pixels, that child covers with opaque pixels
  // when drawn now in cr's current space; none when that is not known.
  std::optional<std::array<double, 4>> cover(cairo_t* cr, const Layer& child, double t);
  std::array<int, 4> opaqueRect(const Image& img);

  void drawLayer(cairo_t* cr, const Layer& l, double t);
  void drawChildren(cairo_t* cr, const Layer& l, double t);
  void drawBody(cairo_t* cr, const Layer& l, const Presentation& p, double t, double alpha);
  void drawContents(cairo_t* cr, const Image& img, Rect bounds, double alpha);
  bool drawFitted(cairo_t* cr, const Image& img, Rect bounds, double radius, double alpha);
  static cairo_surface_t* onDevice(const Image& img, cairo_t* cr);
  void drawShadow(cairo_t* cr, const Layer& l, const Presentation& p, double alpha);
  void drawBlurred(cairo_t* cr, const Layer& l, const Presentation& p, double t);
  cairo_surface_t* shadowMask(const RoundedRect& path, double sigma, double s);
};

// Paints one layer and its subtree in its parent's space. The frame's origin is applied before the
// layer's own transform, so the transform acts around that origin. The surrounding save and
// restore keep both from reaching the siblings.
void Renderer::Impl::drawLayer(cairo_t* cr, const Layer& l, double t) {
  if (l.hidden()) return;
  const Presentation p = l.presentation(t);
  if (p.opacity <= 1.0 / 1024) return;
  const Affine& m = p.transform;
  if (std::abs(m.xx * m.yy - m.xy * m.yx) < 1e-12) return;  // flattened to nothing
  cairo_save(cr);
  const Rect f = l.frame();
  cairo_translate(cr, f.x, f.y);
  if (!m.isIdentity()) {
    cairo_matrix_t cm{m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
    cairo_transform(cr, &cm);
  }
  // A blur under 0.3 device pixels is treated as none. cover uses the same limit, and the two must
  // agree, or a layer drawn blurred could be taken for an opaque one.
  if (p.blurRadius && *p.blurRadius >= 0.3) {
    drawBlurred(cr, l, p, t);
  } else {
    const bool shadow = l.shadowPath() && p.shadowOpacity > 0;
    // Counts what would overlap if faded piece by piece. Sublayers count as two because drawBody
    // does not pass alpha on to them: even a single sublayer needs the group for this layer's
    // opacity to reach it.
    const int ops = (shadow ? 1 : 0) + (l.contents() ? 1 : 0) + (l.sublayers().empty() ? 0 : 2);
    // Body and mask are each drawn into their own group, then combined in a third, so opacity is
    // applied once to the finished result. The mask is drawn after the layer's transform and so
    // moves with it.
    if (l.mask()) {
      cairo_push_group(cr);
      drawBody(cr, l, p, t, 1);
      cairo_pattern_t* body = cairo_pop_group(cr);
      cairo_push_group(cr);
      drawLayer(cr, *l.mask(), t);
      cairo_pattern_t* mask = cairo_pop_group(cr);
      cairo_push_group(cr);
      cairo_set_source(cr, body);
      cairo_mask(cr, mask);
      cairo_pop_group_to_source(cr);
      cairo_paint_with_alpha(cr, p.opacity);
      cairo_pattern_destroy(mask);
      cairo_pattern_destroy(body);
    } else if (p.opacity < 1 && ops > 1) {
      cairo_push_group(cr);
      drawBody(cr, l, p, t, 1);
      cairo_pop_group_to_source(cr);
      cairo_paint_with_alpha(cr, p.opacity);
    } else {
      // At most one operation, or full opacity, so alpha can go straight into the drawing without
      // the cost of a group.
      drawBody(cr, l, p, t, std::min(1.0, p.opacity));
    }
  }
  cairo_restore(cr);
}

// Paints shadow, then contents, then sublayers. The shadow comes before the clip because it
// spreads beyond the bounds. alpha reaches only shadow and contents; a caller that wants sublayers
// faded draws into a group with alpha 1.
void Renderer::Impl::drawBody(cairo_t* cr, const Layer& l, const Presentation& p, double t, double alpha) {
  if (l.shadowPath() && p.shadowOpacity > 0) drawShadow(cr, l, p, alpha);
  // Rounded contents alone are drawn from a device-sized copy with the corners already cut.
  if (l.masksToBounds() && l.sublayers().empty() && l.contents() &&
      drawFitted(cr, l.contents(), l.bounds(), p.cornerRadius, alpha))
    return;
  const bool clip = l.masksToBounds();
  if (clip) {
    cairo_save(cr);
    roundedRect(cr, l.bounds(), p.cornerRadius);
    cairo_clip(cr);
  }
  if (l.contents()) drawContents(cr, l.contents(), l.bounds(), alpha);
  drawChildren(cr, l, t);
  if (clip) cairo_restore(cr);
}

// Draws the picture from a cached copy that already has its final pixel size. True means the
// picture is dealt with, even if nothing had to be painted; false means the caller must draw it
// the ordinary way. Rotated, skewed or mirrored transforms are refused, since the copy is only
// placed and never transformed.
bool Renderer::Impl::drawFitted(cairo_t* cr, const Image& img, Rect bounds, double radius, double alpha) {
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  if (m.xy != 0 || m.yx != 0 || m.xx <= 0 || m.yy <= 0) return false;
  // A window's surface at a desktop scale of 2 holds two pixels a unit below the matrix.
  double dx = 1, dy = 1;
  cairo_surface_get_device_scale(cairo_get_group_target(cr), &dx, &dy);
  // From here m maps user units to real pixels: a width of 100 under a matrix scale of 1 and a
  // device scale of 2 gives w = 200.
  m.xx *= dx, m.x0 *= dx, m.yy *= dy, m.y0 *= dy;
  const double x0 = m.x0 + m.xx * bounds.x, y0 = m.y0 + m.yy * bounds.y;
  const int w = static_cast<int>(std::lround(m.xx * bounds.w)),
            h = static_cast<int>(std::lround(m.yy * bounds.h));
  // Less than half a pixel in one direction: reported as drawn, so the caller does not try again.
  if (w <= 0 || h <= 0) return true;
  const double r = std::clamp(radius * std::min(m.xx, m.yy), 0.0, std::min(w, h) / 2.0);
  // Already device-sized and square-cornered: nothing to gain.
  if (r == 0 && w == img.width() && h == img.height()) return false;
  const FittedKey key{img, w, h, r};
  Image* fit = fitted.find(key);
  if (!fit) {
    // The first request only notes the key and leaves the drawing to the caller; the second builds
    // the copy. Position is not part of the key, so a picture that slides without changing size
    // counts as repeated.
    if (!seen.find(key)) {
      seen.put(key, true);
      return false;
    }
    Image made = Image::create(w, h);
    if (!made) return false;
    cairo_t* c = cairo_create(made.surface());
    if (r > 0) {
      roundedRect(c, {0, 0, static_cast<double>(w), static_cast<double>(h)}, r);
      cairo_clip(c);
    }
    cairo_scale(c, static_cast<double>(w) / img.width(), static_cast<double>(h) / img.height());
    cairo_set_source_surface(c, img.surface(), 0, 0);
    // Repeats the border pixels outwards; without this, filtering at the edges would blend in
    // transparency and leave a faint rim.
    cairo_pattern_set_extend(cairo_get_source(c), CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(cairo_get_source(c),
                             w * 1.5 < img.width() ? CAIRO_FILTER_GOOD : CAIRO_FILTER_BILINEAR);
    cairo_paint(c);
    cairo_destroy(c);
    cairo_surface_flush(made.surface());
    // The key keeps the source image alive, so its bytes are charged along with the 4 bytes per
    // pixel of the copy.
    fit =
        &fitted.put(key, std::move(made), static_cast<size_t>(w) * static_cast<size_t>(h) * 4 + bytesOf(img));
  }
  cairo_save(cr);
  // Drops the layer transform and the surface's device scale, so one unit is one real pixel. With
  // the origin rounded to whole pixels, the copy lands unfiltered and stays sharp.
  cairo_identity_matrix(cr);
  cairo_scale(cr, 1 / dx, 1 / dy);
  if (cairo_surface_t* copy = onDevice(*fit, cr)) {
    // A copy made similar to the target carries the target's device scale, so the matrix returns
    // to plain surface units and the pixel position is divided to match.
    cairo_scale(cr, dx, dy);
    cairo_set_source_surface(cr, copy, std::round(x0) / dx, std::round(y0) / dy);
  } else {
    cairo_set_source_surface(cr, fit->surface(), std::round(x0), std::round(y0));
  }
  cairo_paint_with_alpha(cr, alpha);
  cairo_restore(cr);
  return true;
}

// A copy of a picture kept where cr draws, when that is not in this process's memory (an X
// window's pixmap): drawn from there, a frame composites it in place instead of sending it again.
const cairo_user_data_key_t deviceKey{};

// Returns null when the target is an ordinary memory image or the copy fails; the caller then uses
// the image itself. The surface returned belongs to img's surface, so callers must not destroy it.
cairo_surface_t* Renderer::Impl::onDevice(const Image& img, cairo_t* cr) {
  cairo_surface_t* target = cairo_get_group_target(cr);
  if (cairo_surface_get_type(target) == CAIRO_SURFACE_TYPE_IMAGE) return nullptr;
  auto* kept = static_cast<cairo_surface_t*>(cairo_surface_get_user_data(img.surface(), &deviceKey));
  // A copy made for another device or surface type cannot serve here. A new one is then stored
  // under the same key, and cairo destroys the one it replaces.
  if (kept && cairo_surface_get_device(kept) == cairo_surface_get_device(target) &&
      cairo_surface_get_type(kept) == cairo_surface_get_type(target))
    return kept;
  double dx = 1, dy = 1;
  cairo_surface_get_device_scale(target, &dx, &dy);
  // The size is given in the target's units, rounded up so that no pixel is lost: 101 pixels at a
  // device scale of 2 ask for 51 units, which hold 102.
  cairo_surface_t* copy = cairo_surface_create_similar(target, CAIRO_CONTENT_COLOR_ALPHA,
                                                       static_cast<int>(std::ceil(img.width() / dx)),
                                                       static_cast<int>(std::ceil(img.height() / dy)));
  cairo_t* c = cairo_create(copy);
  cairo_scale(c, 1 / dx, 1 / dy);
  cairo_set_source_surface(c, img.surface(), 0, 0);
  cairo_set_operator(c, CAIRO_OPERATOR_SOURCE);
  cairo_paint(c);
  const bool ok =
      cairo_status(c) == CAIRO_STATUS_SUCCESS && cairo_surface_status(copy) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(c);
  // On success the image's surface takes over the reference and releases it through the callback.
  // On failure it is still ours to destroy.
  if (!ok || cairo_surface_set_user_data(img.surface(), &deviceKey, copy, [](void* v) {
               cairo_surface_destroy(static_cast<cairo_surface_t*>(v));
             }) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(copy);
    return nullptr;
  }
  return copy;
}

// The opaque rectangle found in an image travels with its surface and goes with it.
const cairo_user_data_key_t opaqueKey{};

// Finds a rectangle of fully opaque pixels around the image's centre, as x0, y0, x1, y1 with the
// far edges exclusive. All zeros means none was found. The answer is remembered on the surface, so
// the pixels must not change after the first call.
std::array<int, 4> Renderer::Impl::opaqueRect(const Image& img) {
  if (auto* hit = static_cast<std::array<int, 4>*>(cairo_surface_get_user_data(img.surface(), &opaqueKey)))
    return *hit;
  const int w = img.width(), h = img.height();
  auto solid = [&](int x, int y) { return (img.pixel(x, y) >> 24) == 0xff; };
  std::array<int, 4> r{0, 0, 0, 0};
  if (w > 0 && h > 0 && solid(w / 2, h / 2)) {
    // The opaque run through the middle row and column, then checked pixel by pixel and
    // shrunk until every pixel inside is opaque.
    int x0 = w / 2, x1 = w / 2 + 1, y0 = h / 2, y1 = h / 2 + 1;
    while (x0 > 0 && solid(x0 - 1, h / 2)) --x0;
    while (x1 < w && solid(x1, h / 2)) ++x1;
    while (y0 > 0 && solid(w / 2, y0 - 1)) --y0;
    while (y1 < h && solid(w / 2, y1)) ++y1;
    // The rows are read straight from memory below, so drawing that cairo still holds back has to
    // be written out first.
    cairo_surface_flush(img.surface());
    // If no round finds a fully opaque rectangle, r stays empty and cover treats the picture as
    // see-through. That costs some drawing but is never wrong on screen.
    for (int round = 0; round < 24 && x0 < x1 && y0 < y1; ++round) {
      bool all = true;
      for (int y = y0; y < y1 && all; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(img.data() + static_cast<std::ptrdiff_t>(y) *
                                                                                  img.stride());
        for (int x = x0; x < x1; ++x)
          if ((row[x] >> 24) != 0xff) {
            all = false;
            break;
          }
      }
      if (all) {
        r = {x0, y0, x1, y1};
        break;
      }
      // Each round trims a sixteenth from every side, at least one pixel: a width of 1600 becomes
      // 1400, then 1226. Rounded corners are usually left behind after a few rounds.
      const int dx = std::max(1, (x1 - x0) / 16), dy = std::max(1, (y1 - y0) / 16);
      x0 += dx, x1 -= dx, y0 += dy, y1 -= dy;
    }
  }
  auto* kept = new std::array<int, 4>(r);
  // Failing to store the result only means that it is worked out again next time.
  if (cairo_surface_set_user_data(img.surface(), &opaqueKey, kept, [](void* v) {
        delete static_cast<std::array<int, 4>*>(v);
      }) != CAIRO_STATUS_SUCCESS)
    delete kept;
  return r;
}

// Errs towards none: a rectangle claimed wrongly would leave a hole, since drawChildren skips what
// lies beneath it. Only an upright, unmasked picture at practically full opacity qualifies, and
// both its own transform and cr's must be free of rotation and mirroring.
std::optional<std::array<double, 4>> Renderer::Impl::cover(cairo_t* cr, const Layer& c, double t) {
  if (c.hidden() || !c.contents() || c.mask() || !c.sublayers().empty()) return std::nullopt;
  const Presentation p = c.presentation(t);
  if (p.opacity < 0.999 || (p.blurRadius && *p.blurRadius >= 0.3)) return std::nullopt;
  const Affine& m = p.transform;
  if (m.xy != 0 || m.yx != 0 || m.xx <= 0 || m.yy <= 0) return std::nullopt;
  cairo_matrix_t d;
  cairo_get_matrix(cr, &d);
  if (d.xy != 0 || d.yx != 0 || d.xx <= 0 || d.yy <= 0) return std::nullopt;
  const std::array<int, 4> o = opaqueRect(c.contents());
  if (o[2] <= o[0] || o[3] <= o[1]) return std::nullopt;
  const Rect f = c.frame();
  // Layer units per image pixel, as the contents are stretched over the whole layer.
  const double sx = f.w / c.contents().width(), sy = f.h / c.contents().height();
  double x0 = o[0] * sx, y0 = o[1] * sy, x1 = o[2] * sx, y1 = o[3] * sy;
  if (c.masksToBounds() && p.cornerRadius > 0) {  // a rect inset by the radius lies inside the rounding
    x0 = std::max(x0, p.cornerRadius), y0 = std::max(y0, p.cornerRadius);
    x1 = std::min(x1, f.w - p.cornerRadius), y1 = std::min(y1, f.h - p.cornerRadius);
  }
  // Layer space → parent space → device, then inwards to whole pixels.
  auto dev = [&](double x, double y) {
    const Point q = m.apply({x, y});
    return Point{d.xx * (q.x + f.x) + d.x0, d.yy * (q.y + f.y) + d.y0};
  };
  const Point a = dev(x0, y0), b = dev(x1, y1);
  // The margin of 0.01 absorbs rounding errors. Edges at exactly 10 and 200 become 11 and 199, so
  // a border pixel that might be only partly covered is still drawn underneath.
  std::array<double, 4> r{std::ceil(a.x + 0.01), std::ceil(a.y + 0.01), std::floor(b.x - 0.01),
                          std::floor(b.y - 0.01)};
  if (r[2] <= r[0] || r[3] <= r[1]) return std::nullopt;
  return r;
}

// Draws sublayers in list order, later ones on top. With fewer than two there is nothing to hide,
// so the search for opaque siblings is skipped.
void Renderer::Impl::drawChildren(cairo_t* cr, const Layer& l, double t) {
  const auto& kids = l.sublayers();
  if (kids.size() < 2) {
    for (const auto& child : kids) drawLayer(cr, *child, t);
    return;
  }
  // What lies under an opaque sibling is drawn only around it: in a stack of full-window
  // pictures that saves whole compositing passes a frame.
  std::vector<std::optional<std::array<double, 4>>> above(kids.size());
  std::optional<std::array<double, 4>> best;
  auto area = [](const std::array<double, 4>& r) { return (r[2] - r[0]) * (r[3] - r[1]); };
  // Walks from the top down. above[i] is stored before child i is tested, so a child is never cut
  // by its own rectangle. Only the single largest rectangle is kept, not a union of several.
  for (size_t i = kids.size(); i-- > 0;) {
    above[i] = best;
    if (auto c = cover(cr, *kids[i], t); c && (!best || area(*c) > area(*best))) best = c;
  }
  for (size_t i = 0; i < kids.size(); ++i) {
    if (!above[i]) {
      drawLayer(cr, *kids[i], t);
      continue;
    }
    const auto& r = *above[i];
    cairo_save(cr);
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    // The rectangle from cover is in device pixels, so the clip is built under the identity
    // matrix. Even-odd filling of the outer and inner rectangles leaves the ring between them.
    // Where the inner one reaches past the outer, the clip already in force still holds.
    cairo_identity_matrix(cr);
    double cx0, cy0, cx1, cy1;
    cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_rectangle(cr, std::floor(cx0), std::floor(cy0), std::ceil(cx1) - std::floor(cx0),
                    std::ceil(cy1) - std::floor(cy0));
    cairo_rectangle(cr, r[0], r[1], r[2] - r[0], r[3] - r[1]);
    cairo_clip(cr);
    // The fill rule and matrix belong to the saved state the child inherits, so both are put back
    // before it draws; the clip remains until the restore.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_set_matrix(cr, &m);
    drawLayer(cr, *kids[i], t);
    cairo_restore(cr);
  }
}

// Stretches the picture over the bounds. The device-sized copy is tried first; what follows serves
// first sightings, rotated layers and pictures that already fit.
void Renderer::Impl::drawContents(cairo_t* cr, const Image& img, Rect bounds, double alpha) {
  const int iw = img.width(), ih = img.height();
  if (iw <= 0 || ih <= 0 || bounds.w <= 0 || bounds.h <= 0) return;
  if (drawFitted(cr, img, bounds, 0, alpha)) return;
  cairo_save(cr);
  cairo_scale(cr, bounds.w / iw, bounds.h / ih);
  // The padded source below has no end, so this clip is what confines the paint to the picture.
  cairo_rectangle(cr, 0, 0, iw, ih);
  cairo_clip(cr);
  cairo_set_source_surface(cr, img.surface(), 0, 0);
  // Image pixels per unit of cr's device space: a 300 pixel picture over 100 units in an unscaled
  // space gives 3, enough reduction to need the better filter.
  const double shrink = 1 / (deviceScale(cr));
  cairo_pattern_t* src = cairo_get_source(cr);
  cairo_pattern_set_extend(src, CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(src, shrink > 1.5 ? CAIRO_FILTER_GOOD : CAIRO_FILTER_BILINEAR);
  cairo_paint_with_alpha(cr, alpha);
  cairo_restore(cr);
}

// Returns a blurred alpha mask of the path in device pixels, with the shape inset by three sigmas
// so the soft edge has room. The cache owns the surface: use it before another mask is requested,
// and do not destroy it. Null means that a surface could not be made.
cairo_surface_t* Renderer::Impl::shadowMask(const RoundedRect& path, double sigma, double s) {
  const ShadowKey key{path.rect.w, path.rect.h, path.radius, sigma, s};
  if (auto* hit = shadows.find(key)) return hit->s;
  const double pad = 3 * sigma;
  const int W = std::max(1, static_cast<int>(std::ceil((path.rect.w + 2 * pad) * s)));
  const int H = std::max(1, static_cast<int>(std::ceil((path.rect.h + 2 * pad) * s)));
  const double sd = sigma * s;
  // The blur runs on a smaller picture that is enlarged afterwards, which is cheap and hard to
  // notice on something soft. For a path 200 wide with sigma 10 at scale 2, W is 520, sd is 20 and
  // d is 8, so the small picture is 65 wide.
  const int d = reduction(sd);
  Image small = Image::create((W + d - 1) / d, (H + d - 1) / d);
  if (!small) return nullptr;
  {
    cairo_t* c = cairo_create(small.surface());
    cairo_scale(c, s / d, s / d);
    roundedRect(c, {pad, pad, path.rect.w, path.rect.h}, path.radius);
    cairo_fill(c);
    cairo_destroy(c);
  }
  // Below half a pixel the blur would hardly show, so the shape stays as drawn.
  if (sd >= 0.5) Blur::boxBlur(small, Blur::boxWidth(sd / d));
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, W, H);
  {
    cairo_t* c = cairo_create(mask);
    cairo_scale(c, d, d);
    cairo_set_source_surface(c, small.surface(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(c), CAIRO_FILTER_BILINEAR);
    cairo_pattern_set_extend(cairo_get_source(c), CAIRO_EXTEND_PAD);
    cairo_set_operator(c, CAIRO_OPERATOR_SOURCE);
    cairo_paint(c);
    cairo_destroy(c);
  }
  if (cairo_surface_status(mask) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(mask);
    return nullptr;
  }
  return shadows.put(key, SurfaceRef(mask)).s;
}

// Tints the cached mask with the shadow's colour. Layer opacity, shadow opacity and the colour's
// alpha are multiplied into one value, and nothing is drawn when it is zero or the path is empty.
void Renderer::Impl::drawShadow(cairo_t* cr, const Layer& l, const Presentation& p, double alpha) {
  const RoundedRect path = *l.shadowPath();
  const Color c = l.shadowColor();
  const double a = alpha * p.shadowOpacity * c.a;
  if (a <= 0 || path.rect.w <= 0 || path.rect.h <= 0) return;
  const double sigma = std::max(0.0, p.shadowRadius);
  const double s = deviceScale(cr);
  cairo_surface_t* mask = shadowMask(path, sigma, s);
  if (!mask) return;
  const double pad = 3 * sigma;
  const Point off = l.shadowOffset();
  cairo_save(cr);
  // The mask holds its shape at (pad, pad), so the origin moves back by pad to bring the shape
  // onto the path. The scale after it cancels cr's own, as the mask is already in device pixels.
  cairo_translate(cr, path.rect.x + off.x - pad, path.rect.y + off.y - pad);
  cairo_scale(cr, 1 / s, 1 / s);
  // Whole device pixels keep the mask unfiltered (and on pixman's fast path).
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  if (m.xy == 0 && m.yx == 0) {
    m.x0 = std::round(m.x0);
    m.y0 = std::round(m.y0);
    cairo_set_matrix(cr, &m);
  }
  cairo_set_source_rgba(cr, c.r, c.g, c.b, a);
  cairo_mask_surface(cr, mask, 0, 0);
  cairo_restore(cr);
}

// Draws the layer's body into a small offscreen picture, blurs it there and paints it back
// enlarged. The blur radius must be set, as drawLayer makes sure.
void Renderer::Impl::drawBlurred(cairo_t* cr, const Layer& l, const Presentation& p, double t) {
  const double sd = *p.blurRadius;
  // Steps of about 4 % in radius: a running blur animation reuses each for a frame or two.
  const double sq = std::exp2(std::round(std::log2(sd) * 16) / 16);
  const double sigma = sq / scale;  // points
  const double pad = 3 * sigma;
  const Rect b = l.bounds();
  const int d = reduction(sq);
  // With a rounded radius of 16 at scale 2, sigma is 8 points, pad 24 and d 8, so k is 0.25 and a
  // layer 100 points wide needs 37 pixels.
  const double k = scale / d;  // offscreen pixels per point
  // The key describes a picture and its shape only. Sublayers, a mask or a shadow could change
  // without changing the key, so such layers are drawn afresh each time.
  const bool cacheable = l.sublayers().empty() && !l.mask() && !l.shadowPath();
  const BlurKey key{l.contents(), b.w, b.h, p.cornerRadius, sq, scale, l.masksToBounds()};
  Image* img = cacheable ? blurs.find(key) : nullptr;
  Image fresh;
  if (!img) {
    fresh = Image::create(std::max(1, static_cast<int>(std::ceil((b.w + 2 * pad) * k))),
                          std::max(1, static_cast<int>(std::ceil((b.h + 2 * pad) * k))));
    if (!fresh) return;
    cairo_t* c = cairo_create(fresh.surface());
    cairo_scale(c, k, k);
    cairo_translate(c, pad, pad);
    // Drawn at full strength; opacity is applied in the last paint, so a fading layer can keep
    // using one cached blur.
    drawBody(c, l, p, t, 1);
    cairo_destroy(c);
    cairo_surface_flush(fresh.surface());
    Blur::boxBlur(fresh, Blur::boxWidth(sq / d));
    img = cacheable ? &blurs.put(key, fresh) : &fresh;
  }
  cairo_save(cr);
  cairo_translate(cr, -pad, -pad);
  cairo_scale(cr, 1 / k, 1 / k);
  cairo_set_source_surface(cr, img->surface(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
  cairo_paint_with_alpha(cr, std::min(1.0, p.opacity));
  cairo_restore(cr);
}

Renderer::Renderer(double scale) : impl_(std::make_unique<Impl>()) {
  // A scale of zero or less falls back to 1, which keeps the divisions by scale in drawBlurred
  // valid.
  impl_->scale = scale > 0 ? scale : 1;
}
Renderer::~Renderer() = default;

void Renderer::setScale(double s) {
  if (s > 0 && s != impl_->scale) {
    impl_->scale = s;
    // Blur keys contain the scale, so the old entries no longer match. Shadows and fitted pictures
    // take their size from the cairo_t and remain usable.
    impl_->blurs.clear();
  }
}
double Renderer::scale() const {
  return impl_->scale;
}

void Renderer::draw(cairo_t* cr, const Layer& layer, double t) {
  impl_->drawLayer(cr, layer, t);
}
void Renderer::draw(cairo_t* cr, const Layer& layer) {
  // The clock is read once here, so all layers are drawn for the same moment.
  draw(cr, layer, now());
}

// Device copies and opaque rectangles are held by the images' surfaces, not by these caches, so
// they last as long as those surfaces do.
void Renderer::clearCaches() {
  impl_->shadows.clear();
  impl_->blurs.clear();
  impl_->fitted.clear();
  impl_->seen.clear();
}

}  // namespace hub::fx
