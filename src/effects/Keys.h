#pragma once
/// Keyframe animations from a value function of eased progress: the timing curve is sampled
/// at least every 4 ms (and at least 61 times) and baked into linear keyframes, so values that
/// are not linear in progress still follow the curve. Main thread only.

#include <functional>
#include <string>
#include <vector>

#include "effects/Animation.h"
#include "effects/Layer.h"

namespace hub::Keys {

struct Track {
  fx::LayerPtr layer;
  std::string key;
  std::function<fx::Value(double)> value;  // eased progress (0 at the start, 1 at the end) → value
};

/// max(ceil(duration / 0.004), 60).
int segments(double duration);

/// Adds one keyframe animation per track under its key (replacing one there), beginning at
/// `begin` on the animation clock, filled before and after and never removed; each layer's
/// model value becomes value(1). A non-finite duration is refused: nothing is added and the
/// answer is false.
bool run(const std::vector<Track>& tracks, double begin, double duration, const fx::Curve& timing);

}  // namespace hub::Keys
