/*
 * Samples the timing curve once on an even grid, then passes those eased values through each
 * track's function to build its keyframes.
 */
#include "effects/Keys.h"

#include <algorithm>
#include <cmath>

#include "effects/Motion.h"

namespace hub::Keys {

int segments(double duration) {
  // A duration of 1 s gives 250 segments, hence 251 samples; 0.1 s would need about 25 and gets
  // 60.
  const double n = std::ceil(duration / 0.004);
  // Long durations are capped only by int; anything that large is a caller's mistake anyway.
  return static_cast<int>(std::clamp(n, 60.0, 1e7));
}

bool run(const std::vector<Track>& tracks, double begin, double duration, const fx::Curve& timing) {
  if (!std::isfinite(duration) || !std::isfinite(begin)) return false;
  if (tracks.empty()) return true;
  const int n = segments(duration);
  std::vector<double> times(static_cast<size_t>(n) + 1), eased(times.size());
  for (int k = 0; k <= n; ++k) {
    times[static_cast<size_t>(k)] = static_cast<double>(k) / n;
    eased[static_cast<size_t>(k)] = Motion::y(timing, times[static_cast<size_t>(k)]);
  }
  for (const auto& track : tracks) {
    if (!track.layer || !track.value) continue;
    std::vector<fx::Value> values;
    values.reserve(eased.size());
    for (double e : eased) values.push_back(track.value(e));
    auto a = fx::Animation::keyframes(track.key, std::move(values), times, duration);
    // A begin of exactly 0 does not survive: addAnimation replaces it with the current clock time.
    a.beginTime = begin;
    a.fill = fx::Fill::both;
    a.removedOnCompletion = false;
    // With the model already at the end value, removing the animation later leaves the end state
    // showing.
    track.layer->setValue(track.key, track.value(1));
    track.layer->addAnimation(std::move(a), track.key);
  }
  return true;
}

}  // namespace hub::Keys
