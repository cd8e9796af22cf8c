/*
 * Works out where the main window goes and which saved frames may come back. A frame read from
 * JSON by fromJson is only checked for form; restorable then tests it against the monitors present
 * now. Both drag functions use the same strip constants, so a press that drags the window and the
 * area that must stay reachable agree. Nothing here keeps state.
 */
#include "shell/Frame.h"

#include <algorithm>
#include <cmath>

namespace hub::Frame {

namespace {

constexpr double stripHeight = 52, stripLeft = 92, stripRight = 520;
constexpr double gripWidth = 48, gripHeight = 24;

// Rectangles that only touch or lie apart give the zero Rect, so its size fails the grip test in
// restorable.
Rect intersection(const Rect& a, const Rect& b) {
  const double x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const double x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

std::optional<Point> centre(Point pointer, const std::vector<Monitor>& monitors,
                            std::optional<std::size_t> primary, double width, double height) {
  const Monitor* chosen = nullptr;
  for (const Monitor& m : monitors) {
    if (m.frame.contains(pointer)) {
      chosen = &m;
      break;
    }
  }
  // An index past the end of the list counts as no primary monitor.
  if (!chosen && primary && *primary < monitors.size()) chosen = &monitors[*primary];
  if (!chosen) return std::nullopt;
  const Rect& w = chosen->workArea;
  // std::round rounds half away from zero.
  return Point{std::round(w.x + w.width / 2 - width / 2), std::round(w.y + w.height / 2 - height / 2)};
}

Rect leavingFullScreen(const Rect& f) {
  // The origin stays put when a minimum applies, so the window grows right and down: 1100 × 900 at
  // the origin gives 960 × 740 at (120, 80).
  return {f.x + 120, f.y + 80, std::max(f.width - 240, minimumWidth),
          std::max(f.height - 160, minimumHeight)};
}

bool inDragStrip(double x, double y, double viewWidth) {
  return y < stripHeight && x > stripLeft && x < viewWidth - stripRight;
}

Json toJson(const Rect& frame) {
  return Json{{"x", frame.x}, {"y", frame.y}, {"width", frame.width}, {"height", frame.height}};
}

std::optional<Rect> fromJson(const Json& saved) {
  double v[4];
  const char* keys[4] = {"x", "y", "width", "height"};
  for (int i = 0; i < 4; ++i) {
    const Json* n = json::find(saved, keys[i]);
    if (!n || !n->is_number()) return std::nullopt;
    v[i] = n->get<double>();
    if (!std::isfinite(v[i])) return std::nullopt;
  }
  if (v[2] <= 0 || v[3] <= 0) return std::nullopt;
  return Rect{v[0], v[1], v[2], v[3]};
}

std::optional<Rect> restorable(const Rect& saved, const std::vector<Monitor>& monitors) {
  Rect frame = saved;
  frame.width = std::max(frame.width, minimumWidth);
  frame.height = std::max(frame.height, minimumHeight);
  // The width has already been raised to at least 960, so the strip is at least 960 - 92 - 520 =
  // 348 points wide, more than the grip needs.
  const Rect strip{frame.x + stripLeft, frame.y, frame.width - stripLeft - stripRight, stripHeight};
  for (const Monitor& m : monitors) {
    const Rect seen = intersection(strip, m.workArea);
    if (seen.width >= gripWidth && seen.height >= gripHeight) return frame;
  }
  return std::nullopt;
}

}  // namespace hub::Frame
