/*
 * Keeps the layer tree, the model values and the running animations, and computes what shows at a
 * given time by laying the animations over a copy of the model values. Changes report to the scene
 * so that it can react, and adding an animation also registers the layer there and with the
 * current transaction. Reading a presentation never alters the layer; finished animations leave
 * only through removal, replacement or dropFinished.
 */
#include "effects/Layer.h"

#include <algorithm>
#include <limits>

#include "effects/AnimationClock.h"
#include "effects/Motion.h"
#include "effects/Scene.h"
#include "effects/Transaction.h"

namespace hub::fx {

namespace {

// Overwrites one presentation value. A value of the wrong kind or an unknown key path is ignored,
// and a blur radius counts only when the layer has a blur filter.
void apply(Presentation& p, const std::string& keyPath, const Value& v) {
  const double* d = std::get_if<double>(&v);
  if (keyPath == key::transform) {
    if (const auto* m = std::get_if<Affine>(&v)) p.transform = *m;
  } else if (!d) {
    return;
  } else if (keyPath == key::opacity) {
    p.opacity = *d;
  } else if (keyPath == key::cornerRadius) {
    p.cornerRadius = *d;
  } else if (keyPath == key::shadowOpacity) {
    p.shadowOpacity = *d;
  } else if (keyPath == key::shadowRadius) {
    p.shadowRadius = *d;
  } else if (keyPath == key::blurRadius) {
    if (p.blurRadius) p.blurRadius = *d;
  }
}

// lt: seconds since the animation's begin; inGroup: the group already decided it shows.
void applyAt(const Animation& a, double lt, Presentation& p, bool inGroup) {
  const double d = std::max(a.duration, 0.0);
  double prog = 0;
  if (inGroup) {
    // Inside a group the child's own fill is not consulted: it holds its first value before its
    // begin and its last value after its end.
    prog = d > 0 ? std::clamp(lt / d, 0.0, 1.0) : 1.0;
  } else if (lt < 0) {
    // Without a backward fill a waiting animation contributes nothing, so the value beneath it
    // shows.
    if (a.fill != Fill::backwards && a.fill != Fill::both) return;
    prog = 0;
  } else if (d <= 0 || lt >= d) {
    if (a.fill != Fill::forwards && a.fill != Fill::both) return;
    prog = 1;
  } else {
    prog = lt / d;
  }
  // A group's timing bends the time its children see. In a 2 s group eased to 0.5, a child
  // beginning at 0.5 s with duration 1 s gets 0.5 · 2 - 0.5 = 0.5 s, which is half its progress.
  const double eased = a.timing ? Motion::y(*a.timing, prog) : prog;
  if (a.kind == Animation::Kind::group) {
    for (const auto& child : a.children) applyAt(child, eased * d - child.beginTime, p, true);
    return;
  }
  apply(p, a.keyPath, a.valueAt(eased));
}

// A negative duration counts as zero, as in applyAt, so both agree on when an animation is over.
double endOf(const Animation& a) {
  return a.beginTime + std::max(a.duration, 0.0);
}

}  // namespace

// Layers must live in a shared_ptr because addAnimation calls shared_from_this; the private
// constructor rules out make_shared.
LayerPtr Layer::make() {
  return LayerPtr(new Layer());
}

Layer::~Layer() {
  // Children held elsewhere outlive this layer, and their plain parent pointer would otherwise
  // dangle.
  for (auto& child : sublayers_) child->parent_ = nullptr;
}

void Layer::addSublayer(const LayerPtr& child) {
  if (!child || child.get() == this) return;
  // The argument may refer to an element of the old parent's list, which the removal erases; this
  // copy keeps the child alive until it is inserted.
  LayerPtr keep = child;
  keep->removeFromSuperlayer();
  keep->parent_ = this;
  sublayers_.push_back(std::move(keep));
  scene::changed();
}

void Layer::removeFromSuperlayer() {
  if (!parent_) return;
  auto& siblings = parent_->sublayers_;
  parent_ = nullptr;
  auto it =
      std::find_if(siblings.begin(), siblings.end(), [this](const LayerPtr& l) { return l.get() == this; });
  if (it != siblings.end()) siblings.erase(it);  // may destroy this; touch nothing after
  scene::changed();
}

// Each generated setter stores the value and reports a change, even when the new value equals the
// old one.
#define QUOR_SETTER(Name, field, Type) \
  void Layer::Name(Type v) {           \
    field = std::move(v);              \
    scene::changed();                  \
  }
QUOR_SETTER(setFrame, frame_, Rect)
QUOR_SETTER(setOpacity, opacity_, double)
QUOR_SETTER(setHidden, hidden_, bool)
QUOR_SETTER(setContents, contents_, Image)
QUOR_SETTER(setContentsScale, contentsScale_, double)
QUOR_SETTER(setCornerRadius, cornerRadius_, double)
QUOR_SETTER(setMasksToBounds, masksToBounds_, bool)
QUOR_SETTER(setMask, mask_, LayerPtr)
QUOR_SETTER(setShadowPath, shadowPath_, std::optional<RoundedRect>)
QUOR_SETTER(setShadowColor, shadowColor_, Color)
QUOR_SETTER(setShadowOpacity, shadowOpacity_, double)
QUOR_SETTER(setShadowRadius, shadowRadius_, double)
QUOR_SETTER(setShadowOffset, shadowOffset_, Point)
QUOR_SETTER(setFilters, filters_, std::vector<Filter>)
#undef QUOR_SETTER

void Layer::setTransform(const Affine& t) {
  transform_ = t;
  scene::changed();
}

bool Layer::setValue(const std::string& keyPath, const Value& v) {
  if (keyPath == key::transform) {
    const auto* m = std::get_if<Affine>(&v);
    if (!m) return false;
    setTransform(*m);
    return true;
  }
  const auto* d = std::get_if<double>(&v);
  if (!d) return false;
  if (keyPath == key::opacity) {
    setOpacity(*d);
  } else if (keyPath == key::cornerRadius) {
    setCornerRadius(*d);
  } else if (keyPath == key::shadowOpacity) {
    setShadowOpacity(*d);
  } else if (keyPath == key::shadowRadius) {
    setShadowRadius(*d);
  } else if (keyPath == key::blurRadius) {
    auto it =
        std::find_if(filters_.begin(), filters_.end(), [](const Filter& f) { return f.name == "blur"; });
    // The radius lives in the filter, so without a blur filter there is nowhere to store it and
    // the call fails unreported.
    if (it == filters_.end()) return false;
    it->radius = *d;
    scene::changed();
  } else {
    return false;
  }
  return true;
}

std::optional<Value> Layer::value(const std::string& keyPath) const {
  if (keyPath == key::transform) return transform_;
  if (keyPath == key::opacity) return opacity_;
  if (keyPath == key::cornerRadius) return cornerRadius_;
  if (keyPath == key::shadowOpacity) return shadowOpacity_;
  if (keyPath == key::shadowRadius) return shadowRadius_;
  if (keyPath == key::blurRadius) {
    for (const auto& f : filters_)
      if (f.name == "blur") return f.radius;
  }
  return std::nullopt;
}

void Layer::addAnimation(Animation a, const std::string& k) {
  // A begin time of 0 means "now" and is resolved here, so later reads see a fixed start.
  if (a.beginTime == 0) a.beginTime = now();
  // The replacement goes to the end of the list and is therefore applied after all other
  // animations.
  auto it = std::find_if(running_.begin(), running_.end(), [&](const Running& r) { return r.key == k; });
  if (it != running_.end()) running_.erase(it);
  // The fresh number lets a caller holding an old one notice that its animation was replaced under
  // the same key.
  const std::uint64_t id = scene::nextId();
  running_.push_back({k, id, std::move(a)});
  auto self = shared_from_this();
  scene::watch(self);
  Transaction::noteAdded(self, id);
  scene::changed();
}

void Layer::removeAnimation(const std::string& k) {
  auto it = std::find_if(running_.begin(), running_.end(), [&](const Running& r) { return r.key == k; });
  if (it == running_.end()) return;
  running_.erase(it);
  scene::changed();
}

void Layer::removeAllAnimations() {
  if (running_.empty()) return;
  running_.clear();
  scene::changed();
}

// The pointer leads into the list of running animations, so adding or removing one can invalidate
// it.
const Animation* Layer::animation(const std::string& k) const {
  for (const auto& r : running_)
    if (r.key == k) return &r.anim;
  return nullptr;
}

std::optional<std::uint64_t> Layer::animationId(const std::string& k) const {
  for (const auto& r : running_)
    if (r.key == k) return r.id;
  return std::nullopt;
}

std::vector<std::string> Layer::animationKeys() const {
  std::vector<std::string> keys;
  for (const auto& r : running_) keys.push_back(r.key);
  return keys;
}

Presentation Layer::presentation(double t) const {
  Presentation p{opacity_, transform_, cornerRadius_, shadowOpacity_, shadowRadius_, std::nullopt};
  for (const auto& f : filters_)
    if (f.name == "blur") {
      p.blurRadius = f.radius;
      break;
    }
  const bool on = animationsEnabled();
  // Animations apply in list order, so for a shared key path the later one wins. With animations
  // off, infinite elapsed time puts each past its end: forward fills show final values, others
  // leave the model value.
  for (const auto& r : running_)
    applyAt(r.anim, on ? t - r.anim.beginTime : std::numeric_limits<double>::infinity(), p, false);
  return p;
}

Presentation Layer::presentation() const {
  return presentation(now());
}

bool Layer::animatingAt(double t) const {
  const bool on = animationsEnabled();
  for (const auto& r : running_) {
    if (r.anim.removedOnCompletion) return true;  // it still has to be dropped
    // One that stays after its end counts only until then, since what it shows no longer changes.
    if (on && t < endOf(r.anim)) return true;
  }
  return false;
}

bool Layer::hasRunning(std::uint64_t id) const {
  return std::any_of(running_.begin(), running_.end(), [id](const Running& r) { return r.id == id; });
}

void Layer::dropFinished(double t, bool animationsOn) {
  const auto before = running_.size();
  // Animations not marked for removal stay even when ended, because their fill may still determine
  // what shows.
  std::erase_if(running_, [&](const Running& r) {
    return r.anim.removedOnCompletion && (!animationsOn || t >= endOf(r.anim));
  });
  if (running_.size() != before) scene::changed();
}

}  // namespace hub::fx
