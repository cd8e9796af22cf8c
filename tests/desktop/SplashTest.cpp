// A normal start of the real Hub on a private desktop with a compositor: the splash comes
// first, its card drawn with a shadow around it, and hands over to the window; starts that
// are not normal show no splash.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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
  ASSERT_TRUE(test::waitFor(
      [&] {
        splash = test::splashWindow();
        return viewable(splash);
      },
      20s, 10ms))
      << "no splash";
  const auto shownAt = Clock::now();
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
      10s))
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
  EXPECT_TRUE(test::waitFor([] { return !viewable(test::splashWindow()); }, 5s)) << "the splash stayed";
  EXPECT_TRUE(test::waitFor(
      [&] {
        return driver->execute("return document.getElementById('app').classList.contains('shown')") == true;
      },
      5s))
      << "the page was never told that the window is shown";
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
