// The real Hub on a desktop whose user has switched animations off (GTK's
// gtk-enable-animations in the user's settings.ini): the window still appears and the page
// hears that it is shown, and the veil gives its usual answers, each change showing at once,
// with no frames in between to wait for.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "support/Desktop.h"
#include "support/TestEnv.h"

namespace hub {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

/// Pixels of a rectangle (every other row) that differ strongly from their right neighbour:
/// the edges of text and cards, which a blur takes away.
int edgePixels(const test::Screenshot& shot, int x0, int y0, int w, int h) {
  int n = 0;
  for (int y = y0; y < y0 + h; y += 2)
    for (int x = x0; x < x0 + w; ++x)
      if (std::abs(int(shot.pixel(x, y) & 0xff) - int(shot.pixel(x + 1, y) & 0xff)) > 40) ++n;
  return n;
}

bool reddish(unsigned p) {
  return ((p >> 16) & 0xff) > 200 && ((p >> 8) & 0xff) < 60 && (p & 0xff) < 60;
}

struct NoAnimations : ::testing::Test {
  test::TestHome home;
  test::DesktopSession desktop;
  std::unique_ptr<test::WebDriver> driver;

  // The Hub adds a line here as each of its changes ends, with the frames drawn while it ran.
  const fs::path stats = home.root() / "fx-stats";

  void SetUp() override {
    test::setEnv("QUOR_API", "local");
    test::setEnv("QUOR_FX_STATS", stats.c_str());
    test::writeFile(home.home() / ".config/gtk-3.0/settings.ini",
                    "[Settings]\ngtk-enable-animations=false\n");
  }

  /// The frames drawn during the last change of that name to end; -1 while none has.
  int framesDrawn(const std::string& change) {
    const std::string text = test::readFile(stats), key = "quor-fx " + change + " drawn=";
    const auto at = text.rfind(key);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size());
  }

  Json veil(const std::string& mode) {
    return driver->execute(
        "return window.webkit.messageHandlers.hub.postMessage({fn: 'veil', args: [arguments[0]]})",
        Json::array({mode}));
  }
  int pageEdges(const test::WindowInfo& w) {
    return edgePixels(test::Screenshot(), w.x + 500, w.y + 120, 440, 380);
  }
  bool pageRed(const test::WindowInfo& w) {
    return reddish(test::Screenshot().pixel(w.x + w.width / 2, w.y + 300));
  }
};

TEST_F(NoAnimations, WindowAppearsThePageIsToldAndTheVeilChangesAtOnce) {
  driver = std::make_unique<test::WebDriver>(test::binDir() / "quordsp-hub",
                                             std::vector<std::string>{"--automation"});
  ASSERT_TRUE(test::waitFor(
      [&] {
        return driver
            ->execute("return document.readyState === 'complete' && typeof window.hubShown === 'function'")
            .get<bool>();
      },
      20s));
  // The web view follows the same switch: proof that this process reads it.
  ASSERT_EQ(driver->execute("return matchMedia('(prefers-reduced-motion: reduce)').matches"), true)
      << "animations are not off for the Hub";
  driver->execute(R"(window.__shown = 0;
      const shown = window.hubShown;
      window.hubShown = function () { ++window.__shown; return shown.apply(this, arguments); };)");
  driver->execute("return window.webkit.messageHandlers.hub.postMessage({fn: 'ready', args: []})");

  // The entrance jumps to its end, and its completion still tells the page.
  std::optional<test::WindowInfo> window;
  ASSERT_TRUE(test::waitFor(
      [&] {
        window = test::hubWindow();
        return window && window->viewable && window->wmState == 1;
      },
      15s))
      << "the window did not appear";
  const test::WindowInfo w = *window;
  EXPECT_TRUE(test::waitFor([&] { return driver->execute("return window.__shown") == 1; }, 5s))
      << "\"hubShown\" did not reach the page";
  EXPECT_TRUE(
      driver->execute("return document.getElementById('app').classList.contains('shown')").get<bool>());
  int sharp = 0;
  EXPECT_TRUE(test::waitFor(
      [&] {
        sharp = pageEdges(w);
        return sharp > 200;
      },
      5s))
      << "the live page is not shown after the entrance (" << sharp << " edge pixels)";

  const Json yes = {{"ok", true}, {"data", true}};
  EXPECT_EQ(veil("pic"), yes);
  driver->execute(R"(const d = document.createElement('div');
      d.style.cssText = 'position:fixed;inset:0;background:#f00;z-index:99999'; document.body.append(d);)");
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(pageRed(w)) << "the picture does not cover the page";

  // Each change ends before a frame of it is drawn (a change that played draws frames until
  // its time is up), and what it ends in is on the screen.
  EXPECT_EQ(veil("in"), yes);
  EXPECT_TRUE(test::waitFor([&] { return framesDrawn("veil-in") >= 0; }, 10s)) << "the blur never ended";
  EXPECT_EQ(framesDrawn("veil-in"), 0) << "the blur played";
  EXPECT_TRUE(test::waitFor([&] { return pageEdges(w) < sharp / 5; }, 5s, 20ms)) << "not blurred";

  EXPECT_EQ(veil("out"), yes);
  EXPECT_EQ(framesDrawn("veil-out"), 0) << "the sharpening played";
  int after = 0;
  EXPECT_TRUE(test::waitFor(
      [&] {
        after = pageEdges(w);
        return after > sharp * 0.8;
      },
      5s, 20ms))
      << "not sharp after \"out\" (" << after << " edge pixels, " << sharp << " before)";
  EXPECT_FALSE(pageRed(w));

  EXPECT_EQ(veil("end"), yes);
  EXPECT_TRUE(test::waitFor([&] { return pageRed(w); }, 2s)) << "the picture did not go away";
}

}  // namespace
}  // namespace hub
