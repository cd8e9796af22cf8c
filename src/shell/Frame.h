#pragma once
/// The main window's geometry in screen points, y down: its sizes, centring in the work area
/// of the pointer's monitor, the drag strip along the top of the page, and the saved frame.

#include <cstddef>
#include <optional>
#include <vector>

#include "util/Json.h"

namespace hub::Frame {

struct Point {
  double x = 0, y = 0;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  /// Half-open: the right and bottom edges belong to the next rectangle.
  bool contains(Point p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
  bool operator==(const Rect&) const = default;
};

struct Monitor {
  Rect frame;     ///< the whole monitor
  Rect workArea;  ///< without panels and docks
};

inline constexpr double defaultWidth = 1040, defaultHeight = 680;
inline constexpr double minimumWidth = 960, minimumHeight = 620;
inline constexpr double cornerRadius = 32;
/// The transparent margin on every side of the window that holds its shadow.
inline constexpr double shadowMargin = 110;

/// The frame to come back to after a full screen that began without a windowed frame to
/// return to: the full-screen frame inset by 120 × 80 points on each side.
Rect leavingFullScreen(const Rect& fullScreen);

/// The origin that centres a window of width × height in the work area of the first monitor
/// whose frame holds the pointer, else of the primary monitor, rounded to whole points (half
/// away from zero). nullopt when neither exists: the platform then centres the window itself.
std::optional<Point> centre(Point pointer, const std::vector<Monitor>& monitors,
                            std::optional<std::size_t> primary, double width, double height);

/// A press at (x, y), measured from the web view's top-left corner, lies in the strip that
/// drags the window: the top 52 points without the left-most 92 and the right-most 520.
bool inDragStrip(double x, double y, double viewWidth);

/// The saved frame as {"x", "y", "width", "height"}.
Json toJson(const Rect& frame);
/// A saved frame read back: nullopt unless all four are finite numbers and the size is positive.
std::optional<Rect> fromJson(const Json& saved);

/// The frame to restore on these monitors: a size below the minimum grows to it; nullopt when
/// no part of the frame's drag strip (at least 48 × 24 points of it) lies in any work area,
/// so a window saved on a monitor that is gone cannot come back out of reach.
std::optional<Rect> restorable(const Rect& saved, const std::vector<Monitor>& monitors);

}  // namespace hub::Frame
