// The process's animation clock, its transactions and the tick that ends animations.
#include "effects/Scene.h"

#include <algorithm>
#include <chrono>

#include "effects/AnimationClock.h"
#include "effects/Layer.h"
#include "effects/Transaction.h"

namespace hub::fx {

namespace {

// A completion block and the animations it waits for. The layers are held weakly, so waiting does
// not keep them alive.
struct Pending {
  std::vector<std::pair<std::weak_ptr<Layer>, std::uint64_t>> anims;
  std::function<void()> block;
};

struct Scene {
  SteadyClock steady;
  AnimationClock* clock = &steady;
  bool enabled = true;
  std::function<void()> onChange;
  bool changedInTransaction = false;
  Transaction* current = nullptr;
  std::vector<std::weak_ptr<Layer>> watched;
  std::vector<Pending> pending;
  std::uint64_t ids = 0;
};

// Built on first use, so code that runs during static initialisation can already call it.
Scene& state() {
  static Scene s;
  return s;
}

double endOf(const Animation& a) {
  return a.beginTime + std::max(a.duration, 0.0);
}

// An animation is over when its layer is gone, its id is no longer running, animations are off or
// its end time has come.
bool finished(const std::weak_ptr<Layer>& weak, std::uint64_t id, double t, bool on) {
  auto layer = weak.lock();
  if (!layer) return true;
  for (const auto& r : layer->running())
    if (r.id == id) return !on || t >= endOf(r.anim);
  return true;  // removed or replaced
}

}  // namespace

namespace scene {

void changed() {
  auto& s = state();
  if (s.current) {
    s.changedInTransaction = true;
    return;
  }
  if (s.onChange) s.onChange();
}

void watch(const std::shared_ptr<Layer>& layer) {
  auto& w = state().watched;
  for (const auto& known : w)
    if (known.lock() == layer) return;
  w.push_back(layer);
}

std::uint64_t nextId() {
  return ++state().ids;
}

}  // namespace scene

double SteadyClock::now() const {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void ManualClock::set(double t) {
  // Time never runs backwards: set(3) after set(5) stays at 5 but still ticks.
  t_ = std::max(t_, t);
  tick();
  if (onMove) onMove(t_);
}

void install(AnimationClock* c) {
  auto& s = state();
  s.clock = c ? c : &s.steady;
  // Times on another clock mean nothing here: what waited on the old one is dropped.
  s.pending.clear();
  s.watched.clear();
}

AnimationClock& clock() {
  return *state().clock;
}
double now() {
  return state().clock->now();
}

// Ends animations first, then runs the completion blocks that waited on them. Call it regularly
// while animating() is true, since completions run only from here.
void tick() {
  auto& s = state();
  const double t = now();
  const bool on = s.enabled;
  // Copy: dropping animations reports changes, and handlers may add layers.
  auto watched = s.watched;
  for (auto& weak : watched)
    if (auto layer = weak.lock()) layer->dropFinished(t, on);
  std::erase_if(s.watched, [](const std::weak_ptr<Layer>& w) {
    auto l = w.lock();
    return !l || l->running().empty();
  });

  // Due blocks are moved out before any is run, because a block may commit a transaction, which
  // adds to pending while it would still be being walked.
  std::vector<std::function<void()>> due;
  std::erase_if(s.pending, [&](Pending& p) {
    const bool done = std::all_of(p.anims.begin(), p.anims.end(),
                                  [&](const auto& a) { return finished(a.first, a.second, t, on); });
    if (done) due.push_back(std::move(p.block));
    return done;
  });
  for (auto& block : due)
    if (block) block();
}

bool animating() {
  auto& s = state();
  // A waiting completion needs one more tick even when nothing moves any longer.
  if (!s.pending.empty()) return true;
  const double t = now();
  for (const auto& weak : s.watched)
    if (auto layer = weak.lock(); layer && layer->animatingAt(t)) return true;
  return false;
}

void setAnimationsEnabled(bool on) {
  auto& s = state();
  if (s.enabled == on) return;
  s.enabled = on;
  scene::changed();
}

bool animationsEnabled() {
  return state().enabled;
}

void setChangeHandler(std::function<void()> handler) {
  state().onChange = std::move(handler);
}

Transaction::Transaction() : outer_(state().current) {
  state().current = this;
}

Transaction::~Transaction() {
  commit();
}

// Runs once; the destructor's call after an explicit commit does nothing.
void Transaction::commit() {
  if (!open_) return;
  open_ = false;
  auto& s = state();
  // Transactions close innermost first; one closed out of order still leaves its outers.
  if (s.current == this) s.current = outer_;
  // An outer transaction's completion therefore also waits for animations added in nested ones.
  if (outer_) outer_->added_.insert(outer_->added_.end(), added_.begin(), added_.end());
  if (completion_) {
    // With no animations the list is empty and counts as finished, so the block runs at the next
    // tick, not here.
    s.pending.push_back({added_, std::move(completion_)});
    s.changedInTransaction = true;
  }
  if (!s.current && s.changedInTransaction) {
    // Cleared before the handler runs, so changes made in a transaction inside it are reported
    // afresh.
    s.changedInTransaction = false;
    if (s.onChange) s.onChange();
  }
}

// Calls the handler even if no change was noted; inside an open transaction it does nothing.
void Transaction::flush() {
  auto& s = state();
  if (!s.current && s.onChange) s.onChange();
}

void Transaction::noteAdded(const std::shared_ptr<Layer>& layer, std::uint64_t id) {
  // Only the innermost transaction records the animation; commit passes it outwards.
  if (auto* t = state().current) t->added_.emplace_back(layer, id);
}

}  // namespace hub::fx
