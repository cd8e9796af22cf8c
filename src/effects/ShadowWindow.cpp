/*
 * Builds layer trees for the window's shadow and for blurred snapshots of the page, then animates
 * them by baking values into keyframe tracks. Snapshots pass through picture(), which makes one
 * layer per blur level; share() turns a blur amount into level opacities, and both entrance() and
 * veilBlur() play those through Keys::run. Changes are made inside a Transaction with actions
 * disabled, and the animated paths flush afterwards. Later steps go through later(), so a
 * continuation can outlive the window and must not touch it unchecked.
 */
#include "effects/ShadowWindow.h"

#include <algorithm>
#include <cmath>

#include "effects/AnimationClock.h"
#include "effects/Blur.h"
#include "effects/Motion.h"
#include "effects/Transaction.h"

namespace hub {

namespace {

fx::LayerPtr shadowLayer(double opacity, double radius, double dy) {
  auto l = fx::Layer::make();
  l->setShadowColor({0, 0, 0, 1});
  l->setShadowOpacity(opacity);
  l->setShadowRadius(radius);
  l->setShadowOffset({0, dy});
  return l;
}

// The platform animator's default: 0.25 s, ease in and out.
constexpr double kAnimatorDuration = 0.25;
const fx::Curve kAnimatorCurve{0.42f, 0.0f, 0.58f, 1.0f};

}  // namespace

// Level k, just below the amount, stays fully opaque while k + 1 fades in over it and k - 1 fades
// out beneath, so the page never shines through a cross-fade. With five levels and top 10 a step
// is 2.5: t = 6 gives q = 2.4, so level 2 has 1, level 3 has 0.4 and level 1 has 0.6.
double ShadowWindow::Picture::share(size_t i, double t) const {
  const size_t n = lv.size();
  if (n < 2) return i == 0 ? 1 : 0;
  const double step = top / static_cast<double>(n - 1);
  const double q = std::clamp(step > 0 ? t / step : 0.0, 0.0, static_cast<double>(n - 1));
  // The cap at n - 2 keeps level k + 1 in range: at t = top the fraction f becomes 1 and the last
  // level is fully opaque.
  const size_t k = std::min(n - 2, static_cast<size_t>(std::floor(q)));
  const double f = q - static_cast<double>(k);
  if (i == k) return 1;
  if (i == k + 1) return f;
  if (i + 1 == k) return 1 - f;
  return 0;
}

std::vector<Keys::Track> ShadowWindow::Picture::tracks(double from, double to) const {
  std::vector<Keys::Track> out;
  for (size_t i = 0; i < lv.size(); ++i) {
    // Keys::run bakes the values at once, so the track may read this picture.
    out.push_back({lv[i], fx::key::opacity,
                   [this, i, from, to](double p) -> fx::Value { return share(i, from + p * (to - from)); }});
  }
  return out;
}

ShadowWindow::ShadowWindow(platform::MainQueue& queue, double r, double alpha)
    : far(shadowLayer(0.16, 40, 30)),
      near(shadowLayer(0.07, 9, 6)),
      radius(r),
      queue_(queue),
      under_(fx::Layer::make()),
      over_(fx::Layer::make()) {
  // Being the outermost transaction, this one holds back the changes of setAlpha() and follow()
  // until the constructor ends.
  fx::Transaction tx;
  tx.setDisableActions(true);
  under_->addSublayer(far);
  under_->addSublayer(near);
  setAlpha(alpha);
  follow(0, 0);
}

// Releasing alive_ here is what tells a pending entrance continuation that the window is gone.
ShadowWindow::~ShadowWindow() = default;

void ShadowWindow::later(double seconds, std::function<void()> block) {
  queue_.after(fx::animationsEnabled() ? seconds : 0, std::move(block));
}

// Negative sizes count as 0. For 800 × 600 the layers become 1020 × 820 and the shadow path is 798
// × 598 at (111, 111), one point inside the page on each side.
void ShadowWindow::follow(double w, double h) {
  w_ = std::max(0.0, w);
  h_ = std::max(0.0, h);
  const fx::Rect all{0, 0, w_ + 2 * margin, h_ + 2 * margin};
  const fx::RoundedRect shape{fx::Rect{margin, margin, w_, h_}.inset(1, 1), radius};
  fx::Transaction tx;
  tx.setDisableActions(true);
  under_->setFrame(all);
  over_->setFrame(all);
  for (const auto& l : {far, near}) {
    l->setFrame(all);
    l->setShadowPath(shape);
  }
  if (veil_) veil_->layer->setFrame(all);
  tx.commit();
}

void ShadowWindow::setAlpha(double a) {
  fx::Transaction tx;
  tx.setDisableActions(true);
  for (const auto& l : {under_, over_}) {
    // A fade left running from setShown() would otherwise go on covering the opacity set here.
    l->removeAnimation("alpha");
    l->setOpacity(a);
  }
}

// Gives the value last set, so during a setShown() fade it is already the target.
double ShadowWindow::alpha() const {
  return under_->opacity();
}

void ShadowWindow::setShown(bool shown) {
  shown_ = shown;
  const double to = shown ? 1 : 0;
  fx::Transaction tx;
  for (const auto& l : {under_, over_}) {
    // Starting from the presented opacity lets a fade be reversed midway without a jump; the
    // layer's own value goes straight to the target and holds once the animation ends.
    auto a = fx::Animation::basic(fx::key::opacity, l->presentation().opacity, to, kAnimatorDuration);
    a.timing = kAnimatorCurve;
    l->setOpacity(to);
    l->addAnimation(std::move(a), "alpha");
  }
}

std::shared_ptr<ShadowWindow::Picture> ShadowWindow::picture(const fx::Image& image, double top) const {
  if (!image) return nullptr;
  // Pixels per point: a snapshot 1600 pixels wide over an 800-point page gives 2. The floor of 1
  // avoids dividing by zero before follow() has set a size.
  const double px = image.width() / std::max(1.0, w_);
  const auto s = Blur::sigmas(top);
  auto images = Blur::levels(image, s, px, radius);
  if (!images) return nullptr;
  auto container = fx::Layer::make();
  container->setFrame(over_->bounds());
  std::vector<fx::LayerPtr> lv;
  const fx::Rect page{margin, margin, w_, h_};
  for (size_t i = 0; i < images->size(); ++i) {
    auto l = fx::Layer::make();
    l->setContents((*images)[i]);
    // Only the sharp level is clipped to the rounded page; clipping the others would cut off the
    // blur that spreads past its edge. The opacities set here equal share(i, 0).
    if (i == 0) {
      l->setFrame(page);
      l->setContentsScale(px);
      l->setCornerRadius(radius);
      l->setMasksToBounds(true);
      l->setOpacity(1);
    } else {
      // Blur reaches about three sigma outwards, so the frame grows by that much. Levels 1 and 2
      // share the margin of s[2], later ones that of s[4]; a level's image has to cover the same
      // area for its page to line up.
      const double grow = 3 * s[i <= 2 ? 2 : 4];
      l->setFrame(page.inset(-grow, -grow));
      l->setOpacity(0);
    }
    container->addSublayer(l);
    lv.push_back(std::move(l));
  }
  return std::make_shared<Picture>(container, std::move(lv), top);
}

bool ShadowWindow::entrance(const fx::Image& image, double duration, std::function<void()> done) {
  auto pic = picture(image, 25);
  if (!pic) {
    if (done) done();
    return false;
  }
  fx::Transaction tx;
  tx.setDisableActions(true);
  // The layers take their first-frame values now because the tracks start only 0.05 s later.
  pic->layer->setOpacity(0);
  for (size_t i = 0; i < pic->lv.size(); ++i) pic->lv[i]->setOpacity(pic->share(i, 25));
  far->setOpacity(0);
  near->setOpacity(0);
  over_->addSublayer(pic->layer);
  setAlpha(1);

  const fx::Point c = pic->layer->bounds().centre();
  // The tracks share one start, duration and curve, so fade, growth and sharpening stay in step.
  // The scale runs from 0.94 to 1 about the centre, 0.97 at p = 0.5.
  std::vector<Keys::Track> tracks{
      {pic->layer, fx::key::opacity, [](double p) -> fx::Value { return p; }},
      {pic->layer, fx::key::transform,
       [c](double p) -> fx::Value { return fx::Affine::scaleAbout(0.94 + 0.06 * p, c); }},
      {far, fx::key::opacity, [](double p) -> fx::Value { return p; }},
      {near, fx::key::opacity, [](double p) -> fx::Value { return p; }}};
  auto levels = pic->tracks(25, 0);
  tracks.insert(tracks.end(), levels.begin(), levels.end());
  Keys::run(tracks, fx::now() + 0.05, duration, Motion::out());
  tx.commit();
  fx::Transaction::flush();

  std::weak_ptr<char> alive = alive_;
  later(0.05 + duration, [this, alive, pic, done = std::move(done)] {
    // done may destroy this window, so it runs before the alive check and nothing of the window is
    // used in between.
    if (done) done();
    if (!alive.lock()) return;
    later(0.05, [this, alive, pic] {
      if (alive.lock()) fadeAway(pic->layer);
    });
    fx::Transaction end;
    end.setDisableActions(true);
    far->removeAnimation(fx::key::opacity);
    near->removeAnimation(fx::key::opacity);
  });
  return true;
}

// On failure the current veil stays as it is. On success the new one is added above the old, which
// fades out beneath it.
bool ShadowWindow::veilPic(const fx::Image& image) {
  auto pic = picture(image, 10);
  if (!pic) return false;
  if (veil_) fadeAway(veil_->layer);
  {
    fx::Transaction tx;
    tx.setDisableActions(true);
    over_->addSublayer(pic->layer);
  }
  fx::Transaction::flush();
  veil_ = std::move(pic);
  veilFrom_ = veilTo_ = veilDur_ = 0;
  return true;
}

double ShadowWindow::veilNow() const {
  // With animations off the levels already show the end of the change.
  if (veilDur_ > 0 && fx::animationsEnabled()) {
    // Must use the same start, duration and curve that veilBlur() hands to Keys::run, or a
    // reversed blur would jump.
    const double p = std::clamp((fx::now() - veilT0_) / veilDur_, 0.0, 1.0);
    return veilFrom_ + (veilTo_ - veilFrom_) * Motion::y(Motion::ease(), p);
  }
  return veilTo_;
}

void ShadowWindow::veilBlur(bool on, double duration, std::function<void()> done) {
  if (!veil_) {
    if (done) done();
    return;
  }
  // Has to be read before the fields below are overwritten, since veilNow() computes from them.
  const double from = veilNow();
  const double to = on ? veil_->top : 0;
  veilFrom_ = from;
  veilTo_ = to;
  veilT0_ = fx::now();
  veilDur_ = duration;
  {
    fx::Transaction tx;
    tx.setDisableActions(true);
    Keys::run(veil_->tracks(from, to), veilT0_, duration, Motion::ease());
  }
  fx::Transaction::flush();
  // Captures nothing of the window, so done runs even if the window has gone. A newer veilBlur()
  // call does not cancel it.
  later(duration, [done = std::move(done)] {
    if (done) done();
  });
}

void ShadowWindow::endVeil() {
  if (!veil_) return;
  // Moving the pointer out first makes veil() null at once, while the layer is still fading.
  auto old = std::move(veil_);
  veilDur_ = 0;
  fadeAway(old->layer);
}

void ShadowWindow::fadeAway(const fx::LayerPtr& layer) {
  if (!layer) return;
  {
    fx::Transaction tx;
    tx.setDisableActions(true);
    Keys::run({{layer, fx::key::opacity, [](double p) -> fx::Value { return 1 - p; }}}, fx::now(), 0.2,
              fx::Curve::linear());
  }
  // The weak pointer avoids prolonging the layer's life, and without this in the capture no alive
  // check is needed.
  std::weak_ptr<fx::Layer> weak = layer;
  later(0.25, [weak] {
    if (auto l = weak.lock()) l->removeFromSuperlayer();
  });
}

}  // namespace hub
