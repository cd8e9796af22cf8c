// A normal start of the real Hub on a private desktop with a compositor: the splash comes
// first, its card drawn with a shadow around it, and hands over to the window, which enters
// out of a blur; starts that are not normal show no splash.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include "support/Desktop.h"
#include "support/TestEnv.h"

namespace hub {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

unsigned channel(unsigned rgb, int shift) {
  return (rgb >> shift) & 0xff;
}

/// Darker than `than` by at least `by` in every channel.
bool darker(unsigned rgb, unsigned than, unsigned by) {
  for (int shift : {0, 8, 16})
    if (channel(rgb, shift) + by > channel(than, shift)) return false;
  return true;
}

/// Of a rectangle of a screenshot: the sum of absolute differences between horizontal
/// neighbours (near, 1 pixel apart) and between pixels 8 apart (far), over all channels.
/// Fading scales both alike; a blur takes away far more of the near differences.
struct Detail {
  double near = 0, far = 0;
  double sharpness() const { return far > 0 ? near / far : 0; }
};

Detail detail(const test::Screenshot& shot, int x, int y, int width, int height) {
  Detail d;
  for (int j = y; j < y + height; j += 2)
    for (int i = x; i + 8 < x + width; ++i) {
      const unsigned a = shot.pixel(i, j), b = shot.pixel(i + 1, j), c = shot.pixel(i + 8, j);
      for (int shift : {0, 8, 16}) {
        d.near += std::abs(int(channel(a, shift)) - int(channel(b, shift)));
        d.far += std::abs(int(channel(a, shift)) - int(channel(c, shift)));
      }
    }
  return d;
}

struct Splash : ::testing::Test {
  test::TestHome home;
  test::DesktopSession desktop;
  std::unique_ptr<test::WebDriver> driver;
  const fs::path shots = test::binDir() / ".." / "tests";

  void SetUp() override { test::setEnv("QUOR_API", "local"); }

  void start(const char* arg = nullptr) {
    std::vector<std::string> args{"--automation"};
    if (arg) args.emplace_back(arg);
    driver = std::make_unique<test::WebDriver>(test::binDir() / "quordsp-hub", args);
  }

  static bool viewable(const std::optional<test::WindowInfo>& w) { return w && w->viewable; }
};

TEST_F(Splash, NormalStartShowsTheSplashAtLeastItsTimeThenTheWindowEntersAndTheSplashGoes) {
  const unsigned desk = test::Screenshot().pixel(desktop.width() / 2, desktop.height() / 2 + 215);
  start();
  std::optional<test::WindowInfo> splash;
  // The splash came after the look before the one that saw it began: its time is never
  // underestimated, however late a loaded machine sees it.
  auto lookedAt = Clock::now(), shownAt = lookedAt;
  ASSERT_TRUE(test::waitFor(
      [&] {
        shownAt = std::exchange(lookedAt, Clock::now());
        splash = test::splashWindow();
        return viewable(splash);
      },
      20s, 10ms))
      << "no splash";
  EXPECT_FALSE(viewable(test::hubWindow())) << "the window came before the splash";
  EXPECT_EQ(splash->depth, 32);  // transparent around the card
  EXPECT_EQ(splash->x, (desktop.width() - 880) / 2);
  EXPECT_EQ(splash->y, (desktop.height() - 620) / 2);

  // The card is drawn, sharp once its entrance has run, its shadow falling below it; around
  // that the desk shows through.
  const int cx = splash->x + 440, below = splash->y + 510 + 15;
  std::optional<test::Screenshot> shot;
  ASSERT_TRUE(test::waitFor(
      [&] {
        shot.emplace();
        // A sharp edge and the card's own colour, light or dark: the entrance has ended.
        const unsigned in = channel(shot->pixel(splash->x + 113, splash->y + 310), 8);
        const unsigned out = channel(shot->pixel(splash->x + 106, splash->y + 310), 8);
        return (in >= 0xf0 || in <= 0x20) && (in > out ? in - out : out - in) >= 0x40 &&
               darker(shot->pixel(cx, below), desk, 8);
      },
      // A loaded machine can take many seconds to load the splash's page and bring its card
      // in; the window waits for the card.
      30s))
      << std::hex << "card edge " << shot->pixel(splash->x + 113, splash->y + 310) << " | "
      << shot->pixel(splash->x + 106, splash->y + 310) << ", below it " << shot->pixel(cx, below) << ", desk "
      << desk;
  EXPECT_TRUE(shot->save(shots / "splash.png", splash->x, splash->y, 880, 620));
  EXPECT_TRUE(darker(shot->pixel(cx, below), shot->pixel(cx, splash->y + 110 - 15), 4))
      << "the shadow falls down, not up";
  EXPECT_TRUE(darker(shot->pixel(cx, below), shot->pixel(cx, below + 90), 8)) << "the shadow fades away";
  EXPECT_EQ(shot->pixel(splash->x + 2, splash->y + 2), shot->pixel(splash->x - 20, splash->y - 20))
      << "the window's corner is not transparent";

  // Only the card takes the pointer: the input region lies within it and covers its middle.
  const std::vector<test::Box> input = test::inputShape(splash->id);
  ASSERT_FALSE(input.empty());
  long area = 0;
  for (const test::Box& b : input) {
    EXPECT_GE(b.x, 110);
    EXPECT_GE(b.y, 110);
    EXPECT_LE(b.x + b.width, 770);
    EXPECT_LE(b.y + b.height, 510);
    area += long(b.width) * b.height;
  }
  EXPECT_GT(area, 660L * 400 * 95 / 100) << "the card takes no input";

  // The window comes only after the splash has had its time, and the splash then goes.
  std::optional<test::WindowInfo> window;
  ASSERT_TRUE(test::waitFor(
      [&] {
        window = test::hubWindow();
        return viewable(window) && window->wmState == 1;
      },
      20s, 10ms))
      << "the window never came";
  const double after = std::chrono::duration<double>(Clock::now() - shownAt).count();
  EXPECT_GE(after, 2.8) << "the splash left too early";
  test::Screenshot().save(shots / "hand-over.png");

  EXPECT_TRUE(test::waitFor(
      [&] {
        return driver->execute("return document.getElementById('app').classList.contains('shown')") == true;
      },
      10s))
      << "the page was never told that the window is shown";
  EXPECT_TRUE(test::waitFor([] { return !viewable(test::splashWindow()); }, 5s)) << "the splash stayed";
}

TEST_F(Splash, TheWindowEntersOutOfABlurredPictureOfItsPageThenSharp) {
  // 32 times slower, so that pictures of the screen, a few a second on a loaded machine, still
  // catch the entrance while it is strongly blurred, even when the Hub itself draws only a
  // frame or two a second.
  test::setEnv("QUOR_ANIMATION_SLOWDOWN", "32");
  start();
  std::optional<test::WindowInfo> window;
  ASSERT_TRUE(test::waitFor(
      [&] {
        window = test::hubWindow();
        return viewable(window) && window->wmState == 1;
      },
      30s, 10ms))
      << "the window never came";

  // Until the page is told it is shown, the window enters out of a blurred picture of it.
  // The splash leaves, blurring, over the middle of the window: what is looked at is the band
  // of the window's left side beside the splash's card and its shadow, inset so that the
  // picture's edge, further in while it grows, stays outside.
  const int cardLeft = (desktop.width() - 660) / 2;
  const int px = window->x + 40, py = window->y + 30;
  const int pw = cardLeft - 90 - px, ph = window->height - 60;
  ASSERT_GE(pw, 40) << "no room beside the splash";
  // Each frame's detail; only the softest frame so far that shows much of the page is kept.
  struct Frame {
    double at;
    Detail detail;
  };
  constexpr double visible = 0.1;
  std::vector<Frame> entering;
  std::optional<test::Screenshot> softestShot;
  double mostFar = 0, softestSoFar = 1e9;
  const auto since = Clock::now();
  // The page is asked from a thread of its own: on a loaded machine one WebDriver call can
  // take seconds, and the pictures would miss the blurred part of the entrance meanwhile.
  std::atomic<bool> shown = false, stop = false;
  std::string askError;
  std::thread asking([&] {
    try {
      while (!stop && !shown) {
        shown = driver->execute("return document.getElementById('app').classList.contains('shown')") == true;
        if (!shown) std::this_thread::sleep_for(50ms);
      }
    } catch (const std::exception& e) {
      askError = e.what();
      stop = true;
    }
  });
  const bool ended = test::waitFor(
      [&] {
        test::Screenshot shot;
        const Detail d = detail(shot, px, py, pw, ph);
        entering.push_back({std::chrono::duration<double>(Clock::now() - since).count(), d});
        mostFar = std::max(mostFar, d.far);
        if (d.far >= visible * mostFar && d.sharpness() < softestSoFar) {
          softestSoFar = d.sharpness();
          softestShot = std::move(shot);
        }
        return shown || stop;
      },
      40s, 0ms);
  stop = true;
  asking.join();
  ASSERT_TRUE(askError.empty()) << askError;
  EXPECT_TRUE(ended && shown) << "the page was never told that the window is shown";

  // The sharp page settles once the entrance picture has faded away.
  std::optional<Detail> sharp;
  ASSERT_TRUE(test::waitFor(
      [&] {
        const Detail now = detail(test::Screenshot(), px, py, pw, ph);
        const bool settled = sharp && std::abs(now.near - sharp->near) <= 0.01 * sharp->near;
        sharp = now;
        return settled && now.far > 0;
      },
      10s, 300ms))
      << "the page never settled";
  // Among the entrance's frames one shows the picture well on its way in (much of the
  // page's contrast) yet far softer than the page itself.
  double softest = 1e9;
  std::string timeline;
  for (const Frame& f : entering) {
    if (f.detail.far >= visible * sharp->far) softest = std::min(softest, f.detail.sharpness());
    char row[64];
    std::snprintf(row, sizeof row, "\n  %.2f s: contrast %.2f, sharpness %.3f", f.at, f.detail.far / sharp->far,
                  f.detail.sharpness());
    timeline += row;
  }
  std::printf("entrance: %zu frames, softest %.3f, sharp page %.3f\n", entering.size(), softest,
              sharp->sharpness());
  EXPECT_LT(softest, 0.6 * sharp->sharpness()) << "the window did not enter out of a blur; frames:" << timeline;
  if (softestShot) {
    EXPECT_TRUE(softestShot->save(shots / "window-entrance.png", window->x, window->y, window->width,
                                  window->height));
  }
}

TEST_F(Splash, QuietAndBackgroundStartsShowNoSplash) {
  // "--gapplication-service": started without being activated, as a session service would be.
  for (const char* arg : {"--gapplication-service", "--background"}) {
    SCOPED_TRACE(arg);
    start(arg);
    ASSERT_TRUE(test::waitFor(
        [&] { return driver->execute("return document.getElementById('app').dataset.view") != "boot"; },
        20s));
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(test::splashWindow());
    EXPECT_FALSE(viewable(test::hubWindow()));
    if (std::string(arg) == "--background") {
      // A second launch brings the window up at once, still without a splash.
      EXPECT_EQ(test::run({(test::binDir() / "quordsp-hub").string()}, 20s), 0);
      EXPECT_TRUE(test::waitFor([] { return viewable(test::hubWindow()); }, 10s));
      EXPECT_FALSE(test::splashWindow());
    }
    driver.reset();
    ASSERT_TRUE(test::waitFor([] { return !test::hubWindow(); }, 10s)) << "the Hub did not end";
  }
}

}  // namespace
}  // namespace hub
