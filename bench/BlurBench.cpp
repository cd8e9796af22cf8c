// Blur.levels for a 2080 × 1360 snapshot (a 1040 × 680 window at scale 2) beside one
// full-size three-pass box blur of the same snapshot, and the frames per second of drawing a
// veil change over that window and its shadow margin, beside a 60 Hz frame clock.
// Run without arguments for the benchmarks and a summary; with Google Benchmark's arguments
// for the benchmarks alone.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "effects/AnimationClock.h"
#include "effects/Blur.h"
#include "effects/Renderer.h"
#include "effects/ShadowWindow.h"

namespace {

using namespace hub;

constexpr double pageW = 1040, pageH = 680;

// Something like a page: a light background, cards, text-like stripes.
fx::Image snapshot(double px) {
  fx::Image img = fx::Image::create(static_cast<int>(pageW * px), static_cast<int>(pageH * px));
  cairo_t* cr = cairo_create(img.surface());
  cairo_scale(cr, px, px);
  cairo_set_source_rgb(cr, 0.96, 0.96, 0.97);
  cairo_paint(cr);
  for (int i = 0; i < 12; ++i) {
    cairo_set_source_rgb(cr, 0.2 + 0.05 * (i % 5), 0.3, 0.6 - 0.03 * i);
    cairo_rectangle(cr, 40 + (i % 4) * 245, 120 + (i / 4) * 180, 220, 150);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    for (int l = 0; l < 5; ++l) {
      cairo_rectangle(cr, 52 + (i % 4) * 245, 132 + (i / 4) * 180 + l * 16, 120 + (l * 37) % 80, 6);
      cairo_fill(cr);
    }
  }
  cairo_destroy(cr);
  return img;
}

struct Queue : platform::MainQueue {
  struct Timer {
    double at;
    std::function<void()> block;
  };
  fx::ManualClock* clock = nullptr;
  std::vector<Timer> timers;
  void post(std::function<void()> b) override { after(0, std::move(b)); }
  void after(double s, std::function<void()> b) override {
    timers.push_back({clock->now() + s, std::move(b)});
  }
  void every(double, std::function<void()>) override {}
  void run(double t) {
    for (size_t i = 0; i < timers.size();) {
      if (timers[i].at <= t) {
        auto b = std::move(timers[i].block);
        timers.erase(timers.begin() + static_cast<long>(i));
        b();
        i = 0;
      } else {
        ++i;
      }
    }
  }
};

// One app-like frame: clear, the shadows in the margin only (the page covers the rest), the
// picture stack over everything.
void drawFrame(cairo_t* cr, fx::Renderer& r, ShadowWindow& win, double scale) {
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_scale(cr, scale, scale);
  cairo_save(cr);
  const fx::Rect all = win.under()->frame(), page = win.inner();
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_rectangle(cr, all.x, all.y, all.w, all.h);
  cairo_rectangle(cr, page.x, page.y, page.w, page.h);
  cairo_clip(cr);
  r.draw(cr, *win.under());
  cairo_restore(cr);
  r.draw(cr, *win.over());
  cairo_restore(cr);
}

struct VeilScene {
  double scale;
  fx::ManualClock clock{100};
  Queue queue;
  std::unique_ptr<ShadowWindow> win;
  fx::Renderer renderer;
  fx::Image target;
  cairo_t* cr = nullptr;
  bool on = true;

  explicit VeilScene(double s) : scale(s), renderer(s) {
    fx::install(&clock);
    queue.clock = &clock;
    clock.onMove = [this](double t) { queue.run(t); };
    win = std::make_unique<ShadowWindow>(queue, 32, 1);
    win->follow(pageW, pageH);
    win->veilPic(snapshot(s));
    target = fx::Image::create(static_cast<int>((pageW + 220) * s), static_cast<int>((pageH + 220) * s));
    cr = cairo_create(target.surface());
    drawFrame(cr, renderer, *win, scale);  // shadow masks made once, as the app's first frame does
    win->veilBlur(on, 0.6, nullptr);
  }
  ~VeilScene() {
    cairo_destroy(cr);
    win.reset();
    clock.onMove = nullptr;
    fx::install(nullptr);
  }
  // The next frame of a veil going in and out for ever.
  void frame() {
    clock.advance(1.0 / 60);
    if (!fx::animating()) {
      on = !on;
      win->veilBlur(on, 0.6, nullptr);
    }
    drawFrame(cr, renderer, *win, scale);
    cairo_surface_flush(target.surface());
  }
};

const fx::Image& bigSnapshot() {
  static const fx::Image img = snapshot(2);
  return img;
}

void BM_FullSizeBoxBlur(benchmark::State& state) {
  fx::Image work = fx::Image::create(bigSnapshot().width(), bigSnapshot().height());
  for (auto _ : state) {
    state.PauseTiming();
    cairo_t* cr = cairo_create(work.surface());
    cairo_set_source_surface(cr, bigSnapshot().surface(), 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    state.ResumeTiming();
    Blur::boxBlur(work, Blur::boxWidth(10));
    benchmark::DoNotOptimize(work.data());
  }
}

void BM_BlurLevels(benchmark::State& state) {
  for (auto _ : state) {
    auto levels = Blur::levels(bigSnapshot(), Blur::sigmas(10), 2, 32);
    benchmark::DoNotOptimize(levels);
  }
}

// The same on the calling thread alone: the work the pool shares out.
void BM_BlurLevelsOneThread(benchmark::State& state) {
  for (auto _ : state) {
    auto levels = Blur::levels(bigSnapshot(), Blur::sigmas(10), 2, 32, 1);
    benchmark::DoNotOptimize(levels);
  }
}

void BM_VeilFrame(benchmark::State& state) {
  VeilScene scene(static_cast<double>(state.range(0)));
  for (auto _ : state) scene.frame();
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_FullSizeBoxBlur)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlurLevels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlurLevelsOneThread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VeilFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2);

double medianMs(int runs, const std::function<void()>& fn) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto a = std::chrono::steady_clock::now();
    fn();
    t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // With arguments (a filter, another output format) only the benchmarks run, so their
  // output stays what was asked for; without, a summary of the figures follows.
  const bool summary = argc == 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (!summary) {
    benchmark::Shutdown();
    return 0;
  }

  fx::Image work = fx::Image::create(bigSnapshot().width(), bigSnapshot().height());
  const double full = medianMs(15, [&] { Blur::boxBlur(work, Blur::boxWidth(10)); });
  const double levels =
      medianMs(15, [] { benchmark::DoNotOptimize(Blur::levels(bigSnapshot(), Blur::sigmas(10), 2, 32)); });
  // As the app makes them: one set after the threads have long been idle.
  std::vector<double> idle;
  for (int i = 0; i < 15; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto a = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(Blur::levels(bigSnapshot(), Blur::sigmas(10), 2, 32));
    idle.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
  }
  std::sort(idle.begin(), idle.end());
  const double afterIdle = idle[idle.size() / 2];
  std::printf(
      "\nBlur.levels of a 2080 x 1360 snapshot: %.2f ms one after another, %.2f ms after 50 ms idle; one "
      "full-size three-pass box blur: %.2f ms; ratio %.3f and %.3f (goal <= 0.1)\n",
      levels, afterIdle, full, levels / full, afterIdle / full);
  for (double scale : {1.0, 2.0}) {
    VeilScene scene(scale);
    for (int i = 0; i < 30; ++i) scene.frame();
    const int frames = 240;
    const auto a = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) scene.frame();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
    std::printf(
        "veil change over a 1040 x 680 window with its margin at scale %.0f: %.1f frames per second "
        "(%.2f ms a frame) beside a 60 Hz frame clock\n",
        scale, frames / s, 1000 * s / frames);
  }
  benchmark::Shutdown();
  return 0;
}
