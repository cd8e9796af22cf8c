#pragma once
// A hand-moved animation clock for one test, and a main queue whose timers fire when that
// clock passes their time, so animations and timed continuations move together.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "effects/AnimationClock.h"
#include "platform/Platform.h"

namespace hub::test {

class ClockQueue : public platform::MainQueue {
 public:
  explicit ClockQueue(fx::ManualClock& clock) : clock_(clock) {}
  void post(std::function<void()> block) override { after(0, std::move(block)); }
  void after(double seconds, std::function<void()> block) override {
    timers_.push_back({clock_.now() + seconds, seq_++, std::move(block)});
    delays.push_back(seconds);
  }
  void every(double, std::function<void()>) override {}
  /// Runs, in time order, every block due by t (and what those schedule for by then).
  void runDue(double t) {
    for (;;) {
      auto it = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
        return a.at != b.at ? a.at < b.at : a.seq < b.seq;
      });
      if (it == timers_.end() || it->at > t + 1e-9) return;
      auto block = std::move(it->block);
      timers_.erase(it);
      block();
    }
  }
  size_t waiting() const { return timers_.size(); }
  std::vector<double> delays;  // as asked, in order

 private:
  struct Timer {
    double at;
    long seq;
    std::function<void()> block;
  };
  fx::ManualClock& clock_;
  std::vector<Timer> timers_;
  long seq_ = 0;
};

class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fx::install(&clock);
    fx::setAnimationsEnabled(true);
    fx::setChangeHandler(nullptr);
    clock.onMove = [this](double t) { queue.runDue(t); };
  }
  void TearDown() override {
    clock.onMove = nullptr;
    fx::install(nullptr);
    fx::setAnimationsEnabled(true);
  }
  /// Moves time on in steps of one 120 Hz frame, as a running app would.
  void frames(double seconds) {
    const double end = clock.now() + seconds;
    while (clock.now() + 1.0 / 120 < end) clock.advance(1.0 / 120);
    clock.set(end);
  }
  /// Runs what is due now (ticks and queue) without moving time.
  void settle() { clock.advance(0); }

  fx::ManualClock clock{100};
  ClockQueue queue{clock};
};

}  // namespace hub::test
