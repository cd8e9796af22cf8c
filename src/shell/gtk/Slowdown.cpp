/*
 * Reads the factor once, at construction. Above 1 it installs a clock that runs that much slower
 * and lengthens the delays of the effects' queue to match, so motions and continuations stay in
 * step.
 */
#include "shell/gtk/Slowdown.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace hub {

Slowdown::Slowdown(platform::MainQueue& queue) {
  const double f = factor();
  stretched_.real = &queue;
  stretched_.factor = f;
  if (f == 1) return;
  clock_.factor = f;
  clock_.start = clock_.steady.now();
  fx::install(&clock_);
}

Slowdown::~Slowdown() {
  if (clock_.factor != 1) fx::install(nullptr);
}

double Slowdown::factor() {
  const char* text = std::getenv("QUOR_ANIMATION_SLOWDOWN");
  if (!text || !*text) return 1;
  char* end = nullptr;
  const double f = std::strtod(text, &end);
  // A mistyped value must not freeze the animations or run them backwards.
  return *end == '\0' && std::isfinite(f) && f > 1 && f <= 100 ? f : 1;
}

// Goes on from the moment of installation without a jump: with start 100 and factor 4, a steady
// 108 reads as 102.
double Slowdown::Clock::now() const {
  return start + (steady.now() - start) / factor;
}

void Slowdown::Queue::after(double seconds, std::function<void()> block) {
  real->after(seconds * factor, std::move(block));
}

void Slowdown::Queue::every(double seconds, std::function<void()> block) {
  real->every(seconds * factor, std::move(block));
}

}  // namespace hub
