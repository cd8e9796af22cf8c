#pragma once
/// Animations of layer properties, added to a `Layer` under a key (see Layer.h).
///
/// Animatable key paths: "opacity", "transform", "cornerRadius", "shadowOpacity",
/// "shadowRadius" and "filters.blur.inputRadius" (the radius of the filter named "blur",
/// which only shows while the layer has that filter). Values are numbers, or an `Affine`
/// for "transform".
///
/// Timing: an animation starts at `beginTime` on the animation clock (0 = the moment it is
/// added) and lasts `duration` seconds; its progress goes through `timing` (none = linear).
/// Before its start it shows only with fill `backwards`/`both`, after its end only with
/// `forwards`/`both`; otherwise the layer's model value shows. A finished animation with
/// `removedOnCompletion` leaves the layer at the next `fx::tick()`.
/// Children of a group run on the group's eased time: child time = eased progress × group
/// duration − child begin time.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "effects/Geometry.h"

namespace hub::fx {

/// A cubic timing curve from (0, 0) to (1, 1) with two control points, kept in single
/// precision as the platform's timing functions are. Evaluated by `Motion::y`.
struct Curve {
  float x1 = 0, y1 = 0, x2 = 1, y2 = 1;
  bool operator==(const Curve&) const = default;
  static Curve linear() { return {0, 0, 1, 1}; }
};

using Value = std::variant<double, Affine>;

/// Linear mix of two values of the same kind (an Affine mixes component by component);
/// values of different kinds give b.
Value mix(const Value& a, const Value& b, double t);

enum class Fill { removed, forwards, backwards, both };

namespace key {
inline constexpr const char* opacity = "opacity";
inline constexpr const char* transform = "transform";
inline constexpr const char* cornerRadius = "cornerRadius";
inline constexpr const char* shadowOpacity = "shadowOpacity";
inline constexpr const char* shadowRadius = "shadowRadius";
inline constexpr const char* blurRadius = "filters.blur.inputRadius";
}  // namespace key

struct Animation {
  enum class Kind { basic, keyframe, group };
  Kind kind = Kind::basic;
  std::string keyPath;
  Value from = 0.0, to = 0.0;       // basic
  std::vector<Value> values;        // keyframe, linear between key times
  std::vector<double> keyTimes;     // keyframe, 0 … 1, one per value
  std::vector<Animation> children;  // group
  double beginTime = 0;
  double duration = 0.25;
  std::optional<Curve> timing;
  Fill fill = Fill::removed;
  bool removedOnCompletion = true;

  static Animation basic(std::string keyPath, Value from, Value to, double duration);
  static Animation keyframes(std::string keyPath, std::vector<Value> values, std::vector<double> keyTimes,
                             double duration);
  static Animation group(std::vector<Animation> children, double duration);

  /// The value of a basic or keyframe animation at progress p (0 … 1, already eased).
  Value valueAt(double p) const;
};

}  // namespace hub::fx
