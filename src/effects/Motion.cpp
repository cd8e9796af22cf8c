/*
 * Evaluates cubic timing curves and runs the combined one-shot animation. A run first sets the
 * start state on the layer, lets a group animate over it, and writes the end state in the
 * transaction's completion. The number of the added animation ties that completion to its own run.
 */
#include "effects/Motion.h"

#include <algorithm>

#include "effects/Transaction.h"

namespace hub::Motion {

const fx::Curve& ease() {
  static const fx::Curve c{0.2f, 0.8f, 0.2f, 1.0f};
  return c;
}

const fx::Curve& out() {
  static const fx::Curve c{0.22f, 1.0f, 0.36f, 1.0f};
  return c;
}

double y(const fx::Curve& timing, double x) {
  const double x1 = timing.x1, y1 = timing.y1, x2 = timing.x2, y2 = timing.y2;
  // One coordinate of a cubic Bézier curve whose ends are fixed at 0 and 1, so only the two inner
  // control values enter.
  auto bez = [](double u, double p1, double p2) {
    const double v = 1 - u;
    return 3 * v * v * u * p1 + 3 * v * u * u * p2 + u * u * u;
  };
  double lo = 0, hi = 1, u = 0.5;
  // Bisection needs the x coordinate to rise with u, which holds for x1 and x2 within 0 … 1.
  // Thirty halvings narrow u to about 1e-9.
  for (int i = 0; i < 30; ++i) {
    u = (lo + hi) / 2;
    if (x > bez(u, x1, x2))
      lo = u;
    else
      hi = u;
  }
  return bez(u, y1, y2);
}

fx::Affine centredScale(const fx::Layer& layer, double s) {
  return fx::Affine::scaleAbout(s, layer.bounds().centre());
}

void run(const fx::LayerPtr& layer, double px, std::pair<float, float> opacity,
         std::pair<double, double> scale, std::optional<std::pair<double, double>> blur, double duration,
         const fx::Curve& timing, double floor, std::function<void()> done) {
  if (!layer) {
    if (done) done();
    return;
  }
  const fx::Affine from = centredScale(*layer, scale.first);
  const fx::Affine to = scale.second == 1 ? fx::Affine{} : centredScale(*layer, scale.second);
  const double r0 = std::max((blur ? blur->first : 0) * px, 0.0);
  const double r1 = std::max((blur ? blur->second : 0) * px, 0.0);

  std::vector<fx::Animation> parts{
      fx::Animation::basic(fx::key::opacity, double{opacity.first}, double{opacity.second}, duration),
      fx::Animation::basic(fx::key::transform, from, centredScale(*layer, scale.second), duration)};
  if (blur) parts.push_back(fx::Animation::basic(fx::key::blurRadius, r0, r1, duration));
  fx::Animation group = fx::Animation::group(std::move(parts), duration);
  group.timing = timing;
  // The end state must keep showing until the completion has written it to the model; otherwise
  // the start values set below would flash up.
  group.fill = fx::Fill::forwards;
  group.removedOnCompletion = false;

  fx::Transaction tx;
  tx.setDisableActions(true);
  // The filter has to exist before the animation runs, as a blur radius is ignored on a layer
  // without one.
  if (blur) layer->setFilters({fx::Filter{"blur", r0}});
  layer->setOpacity(opacity.first);
  layer->setTransform(from);
  std::weak_ptr<fx::Layer> weak = layer;
  const bool removeBlur = blur && blur->second == 0 && floor == 0;
  const bool hasBlur = blur.has_value();
  // The completion is set before the animation has its number, so both share this slot, filled
  // right after the addition.
  auto holder = std::make_shared<std::uint64_t>(0);
  tx.setCompletion([weak, holder, opacity, to, hasBlur, removeBlur, r1, done = std::move(done)] {
    // The end values are written only if the layer still exists and "motion" is still this run's
    // animation.
    if (auto l = weak.lock(); l && l->animationId("motion") == *holder) {
      fx::Transaction end;
      end.setDisableActions(true);
      l->setOpacity(opacity.second);
      l->setTransform(to);
      if (hasBlur) {
        if (removeBlur)
          l->setFilters({});
        else
          l->setValue(fx::key::blurRadius, r1);
      }
      // Removal shares a transaction with the final values, so both changes are reported together.
      l->removeAnimation("motion");
      end.commit();
    }
    if (done) done();
  });
  layer->addAnimation(std::move(group), "motion");
  *holder = layer->animationId("motion").value_or(0);
  tx.commit();
}

}  // namespace hub::Motion
