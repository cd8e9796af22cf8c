// The Hub as a native Wayland client, under Weston's headless back end: it starts, serves and
// loads its page, answers the page's requests, and shows its window, rounded, with its shadow
// in the margin around it, and Weston knows it by the page's own rectangle.

#include <gtest/gtest.h>

#include "support/Desktop.h"
#include "support/TestEnv.h"

namespace hub {
namespace {

using namespace std::chrono_literals;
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

}  // namespace
}  // namespace hub
