#pragma once
/// The Hub's two timing curves, the evaluator of cubic timing curves, and `Motion::run`: one
/// combined one-shot animation (key "motion") of opacity, a scale about the layer's centre
/// and an optional Gaussian blur (filter "blur"), whose final values are committed to the
/// layer when it ends. Main thread only.

#include <functional>
#include <optional>
#include <utility>

#include "effects/Animation.h"
#include "effects/Layer.h"

namespace hub::Motion {

/// Control points (0.2, 0.8), (0.2, 1.0).
const fx::Curve& ease();
/// Control points (0.22, 1.0), (0.36, 1.0).
const fx::Curve& out();

/// The curve's output for input progress x (0 … 1): 30 bisection steps on the curve
/// parameter, then y at the last midpoint.
double y(const fx::Curve& timing, double x);

/// The transform for scale s about the centre of the layer's bounds.
fx::Affine centredScale(const fx::Layer& layer, double s);

/// Runs opacity from → to, scale from → to and, when blur is given, the blur radius from →
/// to (points, times px, at least 0) over duration with timing. The layer's model values are
/// set to the "from" state at once and to the "to" state at the end (the blur filter removed
/// for a "to" of 0 with floor 0); then done runs. Without blur the filters are left alone.
/// A run replaces the layer's running "motion"; the replaced run's done still runs, but it
/// no longer sets values on the layer.
void run(const fx::LayerPtr& layer, double px, std::pair<float, float> opacity,
         std::pair<double, double> scale, std::optional<std::pair<double, double>> blur, double duration,
         const fx::Curve& timing, double floor, std::function<void()> done = nullptr);

}  // namespace hub::Motion
