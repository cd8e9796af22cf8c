#pragma once
/// The platform's glass material, as the lens logic (NativeLenses.h) needs it: lens boxes on
/// top of the main web view, each holding one glass face. Linux has no glass: `NoGlass`.
/// Boxes are named by numbers the implementation hands out. Main thread only.

#include <cstdint>
#include <optional>

#include "effects/Geometry.h"

namespace hub {

namespace LensFace {

/// Where the parts of one face go, in the box's (doubled) coordinates.
struct Layout {
  fx::Rect frame;                      // face, glass, edge, clip, shade and line all share it
  double glassRadius = 0;              // corner radius of the glass
  fx::RoundedRect clip;                // mask of the face
  fx::RoundedRect rim;                 // stroked outline, the mask of the shade
  double lineWidth = 0;                // of the rim
  double locations[4] = {0, 0, 1, 1};  // gradient stops of the shade, left to right
};

/// Shade colours at those stops: black at these alphas.
inline constexpr double shadeAlphas[4] = {0.42, 0.06, 0.06, 0.42};

/// Layout for rect with corner radius r, one device pixel px and an inset of cut pixels.
Layout place(fx::Rect rect, double r, double px, double cut);

}  // namespace LensFace

class Glass {
 public:
  using Box = std::uint64_t;
  virtual ~Glass() = default;

  /// Whether glass exists and the web view is there to carry lenses.
  virtual bool available() = 0;
  /// Backing scale factor of the web view's window; none when it has no window.
  virtual std::optional<double> scale() = 0;
  /// Whether the web view's origin is at its top.
  virtual bool flipped() = 0;
  virtual double viewHeight() = 0;

  /// A layer transaction without implicit animations around one sync.
  virtual void begin() = 0;
  virtual void commit() = 0;

  /// A new box on top of the web view holding a new face (empty frame; clear glass style,
  /// variant 11 where the glass has variants; the shade with `shadeAlphas`).
  virtual Box create() = 0;
  /// Whether the box still holds its face.
  virtual bool hasFace(Box box) = 0;
  virtual void remove(Box box) = 0;
  virtual void setHidden(Box box, bool hidden) = 0;
  virtual bool hidden(Box box) = 0;
  virtual void setFrame(Box box, fx::Rect frame) = 0;
  virtual void setBounds(Box box, fx::Rect bounds) = 0;
  virtual void setAlpha(Box box, double alpha) = 0;
  virtual void place(Box box, const LensFace::Layout& layout) = 0;
};

/// No glass on this system: `available` is false and nothing else is ever asked.
class NoGlass : public Glass {
 public:
  bool available() override { return false; }
  std::optional<double> scale() override { return std::nullopt; }
  bool flipped() override { return true; }
  double viewHeight() override { return 0; }
  void begin() override {}
  void commit() override {}
  Box create() override { return 0; }
  bool hasFace(Box) override { return false; }
  void remove(Box) override {}
  void setHidden(Box, bool) override {}
  bool hidden(Box) override { return true; }
  void setFrame(Box, fx::Rect) override {}
  void setBounds(Box, fx::Rect) override {}
  void setAlpha(Box, double) override {}
  void place(Box, const LensFace::Layout&) override {}
};

}  // namespace hub
