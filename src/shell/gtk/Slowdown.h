#pragma once
/// QUOR_ANIMATION_SLOWDOWN=N (a number above 1) plays the native animations N times slower,
/// the effects' timed continuations with them, so that a screen recording or a test's
/// screenshots can follow an entrance or a veil frame by frame. Unset, 1 or not a number:
/// real time. The page's own animations and the start's timers keep their pace.
///
/// Main thread only. While it lives it is the process's animation clock.

#include "effects/AnimationClock.h"
#include "platform/Platform.h"

namespace hub {

class Slowdown {
 public:
  /// queue: the main queue the effects' continuations are stretched over.
  explicit Slowdown(platform::MainQueue& queue);
  ~Slowdown();
  Slowdown(const Slowdown&) = delete;
  Slowdown& operator=(const Slowdown&) = delete;

  /// The factor read from the environment, at least 1.
  static double factor();
  /// The queue for the effects: its delays are stretched by the factor.
  platform::MainQueue& queue() { return stretched_; }

 private:
  struct Clock : fx::AnimationClock {
    double factor = 1, start = 0;
    fx::SteadyClock steady;
    double now() const override;
  };
  struct Queue : platform::MainQueue {
    platform::MainQueue* real = nullptr;
    double factor = 1;
    void post(std::function<void()> block) override { real->post(std::move(block)); }
    void after(double seconds, std::function<void()> block) override;
    void every(double seconds, std::function<void()> block) override;
  };
  Clock clock_;
  Queue stretched_;
};

}  // namespace hub
