/*
 * Builds the three kinds of animation and works out the value a basic or keyframe one has at a
 * given progress. valueAt finds the two values around that progress and leaves the blending to
 * mix. Timing, easing and fill are not applied here, so the progress must arrive already eased.
 */
#include "effects/Animation.h"

#include <algorithm>
#include <cmath>

namespace hub::fx {

// t is not clamped, so an easing that overshoots carries through: 10 to 20 at t = 1.2 gives 22.
Value mix(const Value& a, const Value& b, double t) {
  if (const auto* da = std::get_if<double>(&a)) {
    if (const auto* db = std::get_if<double>(&b)) return *da + (*db - *da) * t;
    return b;
  }
  const auto* ma = std::get_if<Affine>(&a);
  const auto* mb = std::get_if<Affine>(&b);
  if (!ma || !mb) return b;
  auto m = [t](double x, double y) { return x + (y - x) * t; };
  return Affine{m(ma->xx, mb->xx), m(ma->yx, mb->yx), m(ma->xy, mb->xy),
                m(ma->yy, mb->yy), m(ma->x0, mb->x0), m(ma->y0, mb->y0)};
}

namespace {

Animation of(Animation::Kind kind, std::string keyPath, double duration) {
  Animation a;
  a.kind = kind;
  a.keyPath = std::move(keyPath);
  a.duration = duration;
  return a;
}

}  // namespace

Animation Animation::basic(std::string keyPath, Value from, Value to, double duration) {
  Animation a = of(Kind::basic, std::move(keyPath), duration);
  a.from = std::move(from);
  a.to = std::move(to);
  return a;
}

Animation Animation::keyframes(std::string keyPath, std::vector<Value> values, std::vector<double> keyTimes,
                               double duration) {
  Animation a = of(Kind::keyframe, std::move(keyPath), duration);
  a.values = std::move(values);
  a.keyTimes = std::move(keyTimes);
  return a;
}

Animation Animation::group(std::vector<Animation> children, double duration) {
  Animation a = of(Kind::group, {}, duration);
  a.children = std::move(children);
  return a;
}

Value Animation::valueAt(double p) const {
  if (kind == Kind::basic) return mix(from, to, p);
  // A group has no values of its own and ends here with 0.
  if (values.empty()) return 0.0;
  if (values.size() == 1) return values.front();
  const size_t n = values.size();
  if (keyTimes.size() != n) {
    // Without matching key times the values are spread evenly.
    const double q = std::clamp(p, 0.0, 1.0) * static_cast<double>(n - 1);
    // At p = 1 with three values q is 2; k is held at 1, so k + 1 stays in range and the fraction
    // 1 gives the last value.
    const size_t k = std::min(static_cast<size_t>(q), n - 2);
    return mix(values[k], values[k + 1], q - static_cast<double>(k));
  }
  if (p <= keyTimes.front()) return values.front();
  if (p >= keyTimes.back()) return values.back();
  // The two returns above keep k between 1 and n − 1, given ascending times. For times 0, 0.5, 1
  // and p = 0.75, k is 2 and the mix is half way.
  const size_t k =
      static_cast<size_t>(std::upper_bound(keyTimes.begin(), keyTimes.end(), p) - keyTimes.begin());
  const double t0 = keyTimes[k - 1], t1 = keyTimes[k];
  return mix(values[k - 1], values[k], t1 > t0 ? (p - t0) / (t1 - t0) : 1.0);
}

}  // namespace hub::fx
