#pragma once
/// The animation clock and what it drives. One clock is installed for the process (the app
/// installs a `SteadyClock` and calls `fx::tick()` from the GTK frame clock; tests install a
/// `ManualClock` and move it by hand). Begin times, `fx::now()` and every layer's
/// presentation are read on this clock, in seconds.
///
/// `fx::tick()` ends what has finished: it drops finished animations that are removed on
/// completion and runs the completion blocks of transactions whose animations have all
/// finished or were removed. The app redraws while `fx::animating()` holds and asks for one
/// more frame after it stops, so the final state is drawn.
///
/// With animations off (the desktop's gtk-enable-animations false) every animation counts as
/// finished the moment it is added: layers show its end state and its completion runs at the
/// next tick.
///
/// Main thread only.

#include <functional>

namespace hub::fx {

class AnimationClock {
 public:
  virtual ~AnimationClock() = default;
  virtual double now() const = 0;
};

/// The monotonic clock (the GTK frame clock's time base), seconds.
class SteadyClock : public AnimationClock {
 public:
  double now() const override;
};

/// A clock that moves only when told, for tests. Moving it ticks (see `fx::tick`) and then
/// runs `onMove` (a test's timer queue hooks in there).
class ManualClock : public AnimationClock {
 public:
  explicit ManualClock(double start = 100) : t_(start) {}
  double now() const override { return t_; }
  /// Moves to t (never backwards), then ticks.
  void set(double t);
  void advance(double dt) { set(t_ + dt); }
  std::function<void(double)> onMove;

 private:
  double t_;
};

/// Installs the process's clock (not owned; nullptr goes back to a built-in SteadyClock).
/// Completion blocks still waiting on the old clock are dropped without running.
void install(AnimationClock* clock);
AnimationClock& clock();
double now();

/// Ends finished animations and runs due completion blocks. Call once per frame.
void tick();
/// True while an animation runs or a completion block waits: draw another frame.
bool animating();

/// The desktop's animation switch; on by default. Switching it off ends running animations
/// at the next tick.
void setAnimationsEnabled(bool on);
bool animationsEnabled();

/// Called (on the main thread) whenever something that shows may have changed: a model
/// value, the tree, an added or removed animation. Inside a transaction, once at its commit.
/// The GTK side queues a redraw and starts its frame callback here.
void setChangeHandler(std::function<void()> handler);

}  // namespace hub::fx
