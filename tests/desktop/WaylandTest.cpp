// The Hub as a native Wayland client, under Weston's headless back end: it starts, serves and
// loads its page, answers the page's requests, and shows its window, rounded, with its shadow
// in the margin around it, and Weston knows it by the page's own rectangle. A normal start
// shows the splash first and hands over to the window.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "support/Desktop.h"
#include "support/TestEnv.h"

namespace hub {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

/// The page's rectangle in a screenshot: the bounding box of everything that is not the desktop,
/// ignoring pixels closer to the desktop's colour than `tolerance` in every channel.
struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  int width() const { return x1 - x0 + 1; }
  int height() const { return y1 - y0 + 1; }
};

int channel(unsigned rgb, int shift) {
  return int((rgb >> shift) & 0xff);
}

bool near(unsigned a, unsigned b, int tolerance) {
  for (int shift : {0, 8, 16})
    if (std::abs(channel(a, shift) - channel(b, shift)) > tolerance) return false;
  return true;
}

Box unlike(const test::Screenshot& shot, unsigned desk, int tolerance) {
  Box b;
  for (int y = 0; y < shot.height(); y += 1)
    for (int x = 0; x < shot.width(); x += 1)
      if (!near(shot.pixel(x, y), desk, tolerance)) {
        b.x0 = std::min(b.x0, x);
        b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x);
        b.y1 = std::max(b.y1, y);
      }
  return b;
}

TEST(Wayland, HubRunsNativelyLoadsItsPageAnswersAndShowsItsRoundedWindow) {
  if (!test::WaylandSession::available()) GTEST_SKIP() << "weston is not installed";
  test::TestHome home;
  test::WaylandSession desktop;
  test::setEnv("QUOR_API", "local");
  test::WebDriver driver(test::binDir() / "quordsp-hub", {"--automation"});
  ASSERT_TRUE(test::waitFor(
      [&] {
        return driver
            .execute("return document.readyState === 'complete' && typeof window.__hubEmit === 'function'")
            .get<bool>();
      },
      20s));
  auto call = [&](const std::string& fn, const Json& args = Json::array()) {
    return driver.execute(
        "return window.webkit.messageHandlers.hub.postMessage({fn: arguments[0], args: arguments[1]})",
        Json::array({fn, args}));
  };
  const Json settings = call("settings");
  EXPECT_EQ(settings["ok"], true) << settings.dump();
  EXPECT_EQ(json::string(settings["data"], "backend"), "local");

  call("ready");
  // Weston knows the window by its geometry: the page, not the surface with its margin. The
  // window enters out of a growing picture: measured once two frames agree.
  std::optional<test::Screenshot> shot;
  Box page, before;
  test::waitFor(
      [&] {
        shot.emplace(desktop.screenshot());
        before = page;
        page = unlike(*shot, test::WaylandSession::background, 40);
        return page.width() > 900 && page.x0 == before.x0 && page.y0 == before.y0 && page.x1 == before.x1 &&
               page.y1 == before.y1;
      },
      20s, 300ms);
  ASSERT_GT(page.width(), 900) << "the window did not appear";
  EXPECT_TRUE(shot->save(test::binDir() / ".." / "tests" / "hub-wayland.png"));
  EXPECT_EQ(page.width(), 1040);
  EXPECT_EQ(page.height(), 680);
  // The shadow falls below the page and is gone beyond the margin.
  const int mid = page.x0 + page.width() / 2;
  const int grey = int(test::WaylandSession::background & 0xff);
  EXPECT_GE(grey - int(shot->pixel(mid, page.y1 + 20) & 0xff), 8) << "no shadow below the window";
  EXPECT_EQ(shot->pixel(mid, page.y1 + 112), test::WaylandSession::background);
  // The corners are cut round: the desktop shows in them.
  EXPECT_TRUE(near(shot->pixel(page.x0 + 2, page.y0 + 2), test::WaylandSession::background, 40));
  EXPECT_FALSE(near(shot->pixel(page.x0 + 40, page.y0 + 40), test::WaylandSession::background, 40));
}

TEST(Wayland, NormalStartShowsTheSplashFirstAtLeastItsTimeThenTheWindowAndTheSplashGoes) {
  if (!test::WaylandSession::available()) GTEST_SKIP() << "weston is not installed";
  test::TestHome home;
  test::WaylandSession desktop;
  test::setEnv("QUOR_API", "local");
  const fs::path shots = test::binDir() / ".." / "tests";
  test::WebDriver driver(test::binDir() / "quordsp-hub", {"--automation"});

  // The splash's surface is 880 × 620, but only its card (660 × 400) is opaque; the margin
  // holds its faint shadow. Weston places each window where it likes.
  const auto isCard = [](const Box& b) {
    return std::abs(b.width() - 660) <= 4 && std::abs(b.height() - 400) <= 4;
  };
  const auto isPage = [](const Box& b) { return b.width() >= 900; };
  std::optional<test::Screenshot> shot;
  Box seen;
  ASSERT_TRUE(test::waitFor(
      [&] {
        shot.emplace(desktop.screenshot());
        seen = unlike(*shot, test::WaylandSession::background, 40);
        return seen.width() > 0;
      },
      20s, 0ms))
      << "nothing came";
  const auto shownAt = Clock::now();
  EXPECT_FALSE(isPage(seen)) << "the window came before the splash";
  // The card grows into place.
  ASSERT_TRUE(test::waitFor(
      [&] {
        shot.emplace(desktop.screenshot());
        seen = unlike(*shot, test::WaylandSession::background, 40);
        return isCard(seen) || isPage(seen);
      },
      10s, 0ms))
      << "no splash card came; last seen " << seen.width() << " x " << seen.height();
  ASSERT_TRUE(isCard(seen)) << "the window came before the splash";
  EXPECT_TRUE(shot->save(shots / "splash-wayland.png"));
  // Its shadow falls below the card and is gone beyond the margin.
  const int mid = (seen.x0 + seen.x1) / 2;
  const int grey = int(test::WaylandSession::background & 0xff);
  EXPECT_GE(grey - int(shot->pixel(mid, seen.y1 + 20) & 0xff), 8) << "no shadow below the card";
  if (seen.y1 + 112 < shot->height()) {
    EXPECT_EQ(shot->pixel(mid, seen.y1 + 112), test::WaylandSession::background);
  }

  // The window comes only after the splash has had its time.
  ASSERT_TRUE(test::waitFor(
      [&] {
        shot.emplace(desktop.screenshot());
        seen = unlike(*shot, test::WaylandSession::background, 40);
        return isPage(seen);
      },
      20s, 0ms))
      << "the window never came";
  const double after = std::chrono::duration<double>(Clock::now() - shownAt).count();
  EXPECT_GE(after, 2.8) << "the splash left too early";
  std::printf("splash on Wayland: %.2f s before the window came\n", after);

  // Once the window has entered, it is all that differs from the desk: no card beside it.
  ASSERT_TRUE(test::waitFor(
      [&] {
        return driver.execute("return document.getElementById('app').classList.contains('shown')") == true;
      },
      10s))
      << "the page was never told that the window is shown";
  // The entrance's picture fades away over the live page: the screen settles once two
  // pictures of it agree.
  std::optional<test::Screenshot> last;
  ASSERT_TRUE(test::waitFor(
      [&] {
        last = std::move(shot);
        shot.emplace(desktop.screenshot());
        if (!last || last->width() != shot->width() || last->height() != shot->height()) return false;
        for (int y = 0; y < shot->height(); y += 4)
          for (int x = 0; x < shot->width(); x += 4)
            if (shot->pixel(x, y) != last->pixel(x, y)) return false;
        return true;
      },
      10s, 300ms))
      << "the screen never settled";
  seen = unlike(*shot, test::WaylandSession::background, 40);
  EXPECT_TRUE(shot->save(shots / "hand-over-wayland.png"));
  EXPECT_EQ(seen.width(), 1040);
  EXPECT_EQ(seen.height(), 680);
  // A splash left under the window would not show: with the window minimised the desk is bare.
  driver.execute("return window.webkit.messageHandlers.hub.postMessage({fn: 'window', args: ['min']})");
  EXPECT_TRUE(test::waitFor(
      [&] {
        seen = unlike(desktop.screenshot(), test::WaylandSession::background, 8);
        return seen.width() <= 0;
      },
      10s, 300ms))
      << "something stays on the desk: " << seen.width() << " x " << seen.height() << " at " << seen.x0
      << ", " << seen.y0;
}

}  // namespace
}  // namespace hub
