/*
 * Turns a list of lens records into placed glass boxes. Between glass_.begin() and
 * glass_.commit(), sync sends each record that has an id to show or hide, which share the map from
 * id to box. show reuses or creates a box, snaps it to device pixels and passes it the geometry
 * from LensFace::place, with a fade inset that cut derives from alpha.
 */
#include "effects/NativeLenses.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace hub {

namespace {

std::optional<double> number(const Json& obj, const char* key) {
  const Json* v = json::find(obj, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// The radius shrinks by the same amount as the rect, so inner and outer corners stay concentric.
// It ends between 0 and half the shorter inset side.
fx::RoundedRect insetRounded(fx::Rect rect, double by, double r) {
  const fx::Rect in = rect.inset(by, by);
  return {in, std::max(0.0, std::min({r - by, in.w / 2, in.h / 2}))};
}

}  // namespace

LensFace::Layout LensFace::place(fx::Rect rect, double r, double px, double cut) {
  Layout out;
  out.frame = rect;
  out.glassRadius = r;
  out.clip = insetRounded(rect, px * cut, r);
  out.rim = insetRounded(rect, (cut + 0.5) * px, r);
  out.lineWidth = px;
  // The end stops sit one radius in from either side, as fractions of the width: r 20 on a width
  // of 100 gives 0, 0.2, 0.8, 1. The cap of 0.5 keeps the stops in order.
  const double e = rect.w > 0 ? std::min(r / rect.w, 0.5) : 0.5;
  out.locations[0] = 0;
  out.locations[1] = e;
  out.locations[2] = 1 - e;
  out.locations[3] = 1;
  return out;
}

double NativeLenses::cut(double alpha) {
  // Smoothstep over alpha 1 down to 0.7: alpha 0.85 gives q 0.5 and an inset of 2.5.
  const double q = std::clamp((1 - alpha) / 0.3, 0.0, 1.0);
  return 1 + 3 * q * q * (3 - 2 * q);
}

bool NativeLenses::sync(const Json& records) {
  if (!glass_.available()) return false;
  glass_.begin();
  if (records.is_array()) {
    for (const Json& rec : records) {
      const auto id = json::optString(rec, "id");
      if (!id) continue;
      const double x = number(rec, "x").value_or(0), y = number(rec, "y").value_or(0);
      const double w = number(rec, "w").value_or(0), h = number(rec, "h").value_or(0);
      const auto alpha = number(rec, "alpha");
      if (alpha && *alpha >= 0.005 && w >= 1)
        show(*id, x, y, w, h, *alpha);
      else
        hide(*id);
    }
  }
  glass_.commit();
  return true;
}

void NativeLenses::hide(const std::string& id) {
  if (auto it = views_.find(id); it != views_.end()) glass_.setHidden(it->second, true);
  if (views_.size() <= 12) return;
  // Sweeps out every hidden box, not just this one; erase returns the next iterator, so the loop
  // survives removal.
  for (auto it = views_.begin(); it != views_.end();) {
    if (glass_.hidden(it->second)) {
      glass_.remove(it->second);
      it = views_.erase(it);
    } else {
      ++it;
    }
  }
}

void NativeLenses::show(const std::string& id, double x, double y, double w, double h, double alpha) {
  Glass::Box box = 0;
  if (auto it = views_.find(id); it != views_.end() && glass_.hasFace(it->second)) {
    box = it->second;
    glass_.setHidden(box, false);
  } else {
    // A box that lost its face is replaced; the old one must not stay behind on the page.
    if (it != views_.end()) glass_.remove(it->second);
    box = glass_.create();
    views_[id] = box;
  }
  const double scale = glass_.scale().value_or(2);
  const double top = glass_.flipped() ? y : glass_.viewHeight() - y - h;
  auto snap = [scale](double v) { return std::round(v * scale) / scale; };
  // Edges are snapped rather than sizes, so lenses that share an edge still meet. A size that
  // rounds to nothing becomes one device pixel.
  const double left = snap(x), top2 = snap(top);
  const double width = std::max(snap(x + w) - left, 1 / scale);
  const double height = std::max(snap(top + h) - top2, 1 / scale);
  glass_.setFrame(box, {left, top2, width, height});
  // In the doubled space min(width, height) is half the shorter side, and 2 / scale is one device
  // pixel.
  const fx::Rect doubled{0, 0, 2 * width, 2 * height};
  glass_.setBounds(box, doubled);
  glass_.place(box, LensFace::place(doubled, std::min(width, height), 2 / scale, cut(alpha)));
  glass_.setAlpha(box, alpha);
}

}  // namespace hub
