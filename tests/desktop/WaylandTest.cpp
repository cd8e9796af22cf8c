// The Hub as a native Wayland client. Under Weston's headless back end: it starts, serves and
// loads its page, answers the page's requests, and shows its window, rounded, with its shadow
// in the margin around it; Weston knows it by the page's own rectangle and by the desktop
// entry's id. A normal start shows the splash first and hands over to the window. Under
// Weston's X11 back end, with real pointer input: the edges resize the window down to its
// minimum, the drag strip moves it, and the shadow takes no clicks.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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
  ASSERT_TRUE(driver.pageLoaded());
  auto call = [&](const std::string& fn, const Json& args = Json::array()) {
    return driver.execute(
        "return window.webkit.messageHandlers.hub.postMessage({fn: arguments[0], args: arguments[1]})",
        Json::array({fn, args}));
  };
  const Json settings = call("settings");
  EXPECT_EQ(settings["ok"], true) << settings.dump();
  EXPECT_EQ(json::string(settings["data"], "backend"), "local");

  call("ready");
  // Every window of the Hub, the splash on its way out too, carries the desktop entry's id, so
  // docks match it to the entry.
  std::set<std::string> ids;
  const auto idsNow = [&] {
    for (const auto& t : desktop.toplevels()) ids.insert(t.appId);
  };
  // Weston knows the window by its geometry: the page, not the surface with its margin. The
  // window enters out of a growing picture: measured once two frames agree.
  std::optional<test::Screenshot> shot;
  Box page, before;
  test::waitFor(
      [&] {
        idsNow();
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
  idsNow();
  EXPECT_EQ(ids, std::set<std::string>{"com.quordsp.hub"});
}

using Toplevel = test::WaylandSession::Toplevel;

/// The output once two pictures of it agree, taken 0.3 s apart; nullopt when it never settles.
std::optional<test::Screenshot> settled(test::WaylandSession& desktop, std::chrono::milliseconds timeout) {
  std::optional<test::Screenshot> shot, last;
  const bool still = test::waitFor(
      [&] {
        last = std::move(shot);
        shot.emplace(desktop.screenshot());
        if (!last || last->width() != shot->width() || last->height() != shot->height()) return false;
        for (int y = 0; y < shot->height(); y += 4)
          for (int x = 0; x < shot->width(); x += 4)
            if (shot->pixel(x, y) != last->pixel(x, y)) return false;
        return true;
      },
      timeout, 300ms);
  return still ? shot : std::nullopt;
}

bool isSplash(const Toplevel& t) {
  return t.width == 880 && t.height == 620;
}

TEST(Wayland, NormalStartShowsTheSplashFirstAtLeastItsTimeThenTheWindowAndTheSplashGoes) {
  if (!test::WaylandSession::available()) GTEST_SKIP() << "weston is not installed";
  test::TestHome home;
  // Shown on an X server where it can: the card may be in place for only half a second, and a
  // picture through the screenshooter can take longer than that on a loaded machine. (The
  // pointer then rests in the output's middle, its cursor over the card.)
  test::WaylandSession desktop(1600, 1000, test::WaylandSession::inputAvailable());
  test::setEnv("QUOR_API", "local");
  const fs::path shots = test::binDir() / ".." / "tests";
  test::WebDriver driver(test::binDir() / "quordsp-hub", {"--automation"});

  // Weston maps the 880 × 620 splash first, and it alone.
  std::vector<Toplevel> mapped;
  // The splash came after the look before the one that saw it began: its time is never
  // underestimated, however slow the looks.
  auto lookedAt = Clock::now(), shownAt = lookedAt;
  ASSERT_TRUE(test::waitFor(
      [&] {
        shownAt = std::exchange(lookedAt, Clock::now());
        mapped = desktop.toplevels();
        return !mapped.empty();
      },
      20s, 0ms))
      << "no window came";
  ASSERT_EQ(mapped.size(), 1u) << "the splash came with the window";
  ASSERT_TRUE(isSplash(mapped[0])) << "the first window is " << mapped[0].width << " x " << mapped[0].height;
  EXPECT_EQ(mapped[0].title, "QuorDSP Hub");

  // Its card is drawn (only the card is opaque; the margin holds a faint shadow) and grows into
  // place there.
  const Toplevel splash = mapped[0];
  std::optional<test::Screenshot> shot;
  Box card;
  EXPECT_TRUE(test::waitFor(
      [&] {
        shot.emplace(desktop.screenshot());
        card = unlike(*shot, test::WaylandSession::background, 40);
        return card.x0 == splash.x + 110 && card.y0 == splash.y + 110 && card.width() == 660 &&
               card.height() == 400;
      },
      // A loaded machine can take many seconds to load the splash's page and bring its card
      // in; the window waits for the card.
      30s, 0ms))
      << "the card came at " << card.x0 - splash.x << ", " << card.y0 - splash.y << ", " << card.width()
      << " x " << card.height();
  EXPECT_TRUE(shot->save(shots / "splash-wayland.png"));
  const int mid = (card.x0 + card.x1) / 2;
  const int grey = int(test::WaylandSession::background & 0xff);
  EXPECT_GE(grey - int(shot->pixel(mid, card.y1 + 20) & 0xff), 8) << "no shadow below the card";

  // The window comes only after the splash has had its time; the splash then goes.
  ASSERT_TRUE(test::waitFor(
      [&] {
        mapped = desktop.toplevels();
        return std::any_of(mapped.begin(), mapped.end(), [](const Toplevel& t) { return !isSplash(t); });
      },
      20s, 0ms))
      << "the window never came";
  const double after = std::chrono::duration<double>(Clock::now() - shownAt).count();
  EXPECT_GE(after, 2.8) << "the splash left too early";
  std::printf("splash on Wayland: %.2f s before the window came\n", after);
  EXPECT_TRUE(test::waitFor(
      [&] {
        mapped = desktop.toplevels();
        return mapped.size() == 1 && !isSplash(mapped[0]);
      },
      10s))
      << "the splash stayed";

  // Once the entrance's picture has faded away the window's page is all that shows.
  ASSERT_TRUE(test::waitFor(
      [&] {
        return driver.execute("return document.getElementById('app').classList.contains('shown')") == true;
      },
      10s))
      << "the page was never told that the window is shown";
  shot = settled(desktop, 10s);
  ASSERT_TRUE(shot) << "the screen never settled";
  EXPECT_TRUE(shot->save(shots / "hand-over-wayland.png"));
  const Box page = unlike(*shot, test::WaylandSession::background, 40);
  EXPECT_EQ(page.width(), 1040);
  EXPECT_EQ(page.height(), 680);
}

TEST(Wayland, TheWindowEntersOutOfAPictureOfItsPageAsThePageWillShow) {
  if (!test::WaylandSession::available()) GTEST_SKIP() << "weston is not installed";
  test::TestHome home;
  test::WaylandSession desktop;
  test::setEnv("QUOR_API", "local");
  // Slowed, so that the picture, sharp at the entrance's end, is still there to be seen.
  test::setEnv("QUOR_ANIMATION_SLOWDOWN", "8");
  // Each entrance played out of a picture leaves a line here; one that fell back to fading the
  // page in leaves none.
  const fs::path stats = home.root() / "fx-stats";
  test::setEnv("QUOR_FX_STATS", stats.c_str());
  test::WebDriver driver(test::binDir() / "quordsp-hub", {"--automation"});
  ASSERT_TRUE(test::waitFor(
      [&] {
        return driver.execute("return document.getElementById('app').classList.contains('shown')") == true;
      },
      40s, 20ms))
      << "the page was never told that the window is shown";
  const test::Screenshot picture = desktop.screenshot();
  const std::optional<test::Screenshot> shot = settled(desktop, 20s);
  ASSERT_TRUE(shot) << "the screen never settled";
  // Just shown, the page may still be laid out at another size: a picture of that differs
  // all over from the page as it settles.
  const Box page = unlike(*shot, test::WaylandSession::background, 40);
  ASSERT_GT(page.width(), 900);
  long differ = 0, all = 0;
  for (int y = page.y0; y <= page.y1; y += 2)
    for (int x = page.x0; x <= page.x1; x += 2, ++all)
      if (!near(picture.pixel(x, y), shot->pixel(x, y), 24)) ++differ;
  std::printf("entrance picture on Wayland: %.1f %% of the page unlike the settled page\n",
              100.0 * differ / all);
  EXPECT_LT(differ, all / 20) << "the entrance's picture is not of the page as it shows";
  EXPECT_NE(test::readFile(stats).find("quor-fx entrance "), std::string::npos)
      << "the window did not enter out of a picture";
  EXPECT_TRUE(picture.save(test::binDir() / ".." / "tests" / "window-entrance-wayland.png"));
}

/// The Hub under Weston's X11 back end, driven by real pointer input.
struct WaylandInput : ::testing::Test {
  /// The page's rectangle in output coordinates.
  struct Page {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Page&) const = default;
  };
  static constexpr int margin = 110;

  void SetUp() override {
    if (!test::WaylandSession::inputAvailable())
      GTEST_SKIP() << "weston's X11 back end, Xvfb or xdotool is missing";
    desktop.emplace(1600, 1000, true);
    test::setEnv("QUOR_API", "local");
  }

  test::TestHome home;
  std::optional<test::WaylandSession> desktop;
  std::unique_ptr<test::WebDriver> driver;

  Json call(const std::string& fn, const Json& args = Json::array()) {
    return driver->execute(
        "return window.webkit.messageHandlers.hub.postMessage({fn: arguments[0], args: arguments[1]})",
        Json::array({fn, args}));
  }

  /// The main window's page as Weston places it: its surface, less the margin.
  std::optional<Page> page() {
    for (const auto& t : desktop->toplevels())
      if (t.appId == "com.quordsp.hub" && t.width >= 960 + 2 * margin)
        return Page{t.x + margin, t.y + margin, t.width - 2 * margin, t.height - 2 * margin};
    return std::nullopt;
  }

  /// Waits until the page satisfies ok and holds still.
  std::optional<Page> pageWhen(const std::function<bool(const Page&)>& ok,
                               std::chrono::milliseconds timeout = 10s) {
    std::optional<Page> now, last;
    test::waitFor(
        [&] {
          last = now;
          now = page();
          return now && ok(*now) && last == now;
        },
        timeout, 200ms);
    return now;
  }

  /// Starts the Hub, shows its window as a normal start does, and waits until its entrance is over.
  Page start() {
    driver = std::make_unique<test::WebDriver>(test::binDir() / "quordsp-hub",
                                               std::vector<std::string>{"--automation"});
    EXPECT_TRUE(driver->pageLoaded());
    driver->execute(R"(window.__downs = [];
        addEventListener('mousedown', (e) => window.__downs.push([e.clientX, e.clientY]), true);)");
    call("ready");
    test::waitFor(
        [&] {
          return driver->execute("return document.getElementById('app').classList.contains('shown')") == true;
        },
        15s);
    const auto p = pageWhen([](const Page& now) { return now.width == 1040; });
    if (!p) throw std::runtime_error("the window did not appear");
    return *p;
  }

  /// Presses at (x0, y0), moves to (x1, y1) and holds the button until the page has followed:
  /// the compositor takes the pointer over only once the Hub has answered the press, which may
  /// come late on a busy machine, and then follows the pointer's next moves from the press on.
  void drag(int x0, int y0, int x1, int y1, const std::function<bool(const Page&)>& followed) {
    desktop->pointer({"mousemove", std::to_string(x0), std::to_string(y0)});
    std::this_thread::sleep_for(300ms);
    desktop->pointer({"mousedown", "1"});
    std::this_thread::sleep_for(300ms);
    for (int i = 1; i <= 12; ++i) {
      desktop->pointer(
          {"mousemove", std::to_string(x0 + (x1 - x0) * i / 12), std::to_string(y0 + (y1 - y0) * i / 12)});
      std::this_thread::sleep_for(20ms);
    }
    test::waitFor(
        [&] {
          const auto p = page();
          if (p && followed(*p)) return true;
          desktop->pointer({"mousemove", std::to_string(x1 + 1), std::to_string(y1)});
          desktop->pointer({"mousemove", std::to_string(x1), std::to_string(y1)});
          return false;
        },
        5s, 100ms);
    desktop->pointer({"mouseup", "1"});
  }

  void click(int x, int y) {
    desktop->pointer({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    std::this_thread::sleep_for(600ms);  // never a double click
  }

  int downs() { return driver->execute("return window.__downs.length").get<int>(); }

  static std::string describe(const std::optional<Page>& p) {
    if (!p) return "no window";
    return std::to_string(p->x) + "," + std::to_string(p->y) + " " + std::to_string(p->width) + "×" +
           std::to_string(p->height);
  }
};

TEST_F(WaylandInput, EdgesResizeTheWindowDownToItsMinimumAndTheSizeIsKept) {
  // Where an X11 desktop last had the window: Wayland tells no client its place, so it stays.
  test::writeFile(home.dataDir() / "window.json",
                  R"({"QuorHubWindow": {"x": 300, "y": 200, "width": 1040, "height": 680}})");
  const Page w = start();
  // The right edge, 200 points inwards: the window stops at 960 points.
  const auto atMinimum = [](const Page& p) { return p.width <= 960; };
  drag(w.x + w.width - 2, w.y + 300, w.x + w.width - 202, w.y + 300, atMinimum);
  auto narrow = pageWhen(atMinimum);
  EXPECT_EQ(narrow, (Page{w.x, w.y, 960, 680})) << describe(narrow);

  // The bottom-right corner outwards, from just inside its rounding.
  ASSERT_TRUE(narrow);
  const auto grown = [](const Page& p) { return p.width == 1060 && p.height == 720; };
  drag(narrow->x + narrow->width - 12, narrow->y + narrow->height - 12, narrow->x + narrow->width + 88,
       narrow->y + narrow->height + 28, grown);
  auto wide = pageWhen(grown);
  EXPECT_EQ(wide, (Page{w.x, w.y, 1060, 720})) << describe(wide);
  EXPECT_EQ(downs(), 0) << "the page got the presses on its edges";

  const test::Screenshot shot = desktop->screenshot();
  EXPECT_TRUE(shot.save(test::binDir() / ".." / "tests" / "hub-wayland-resized.png"));
  call("window", Json::array({"close"}));
  EXPECT_TRUE(test::waitFor([&] { return !page(); }, 5s)) << "the window did not close";
  const auto saved = json::parse(test::readFile(home.dataDir() / "window.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["QuorHubWindow"], (Json{{"x", 300}, {"y", 200}, {"width", 1060}, {"height", 720}}));
}

TEST_F(WaylandInput, DragStripMovesTheWindow) {
  const Page w = start();
  const auto away = [&](const Page& p) { return p.x == w.x + 100 && p.y == w.y + 80; };
  drag(w.x + 200, w.y + 20, w.x + 300, w.y + 100, away);
  auto moved = pageWhen([&](const Page& p) { return p.x != w.x || p.y != w.y; });
  EXPECT_EQ(moved, (Page{w.x + 100, w.y + 80, 1040, 680})) << describe(moved);
  EXPECT_EQ(downs(), 0) << "the page got the press in its drag strip";
  // Below the strip the page has the pointer.
  click(w.x + 100 + 300, w.y + 80 + 300);
  EXPECT_TRUE(test::waitFor([&] { return downs() == 1; }, 3s));
  EXPECT_EQ(page(), moved);
}

TEST_F(WaylandInput, ShadowMarginTakesNoClicksTheClientBelowGetsThem) {
  // A window of another client under the whole output, which says where its presses land.
  test::Child below({(test::binDir() / ".." / "tests" / "quor-press-target").string()}, 1);
  ASSERT_EQ(below.readLine(20s), "shown");
  const Page w = start();
  ASSERT_EQ(desktop->toplevels().back().title, "Press target") << "the press target is not below the Hub";

  click(w.x + 300, w.y + 300);
  EXPECT_TRUE(test::waitFor([&] { return downs() == 1; }, 3s)) << "the page did not get its click";
  EXPECT_EQ(below.readLine(300ms), std::nullopt) << "a click on the page went through it";

  // The shadow beside the page: the client below gets the press where it was made.
  click(w.x - 60, w.y + 300);
  EXPECT_EQ(below.readLine(3s), "press " + std::to_string(w.x - 60) + " " + std::to_string(w.y + 300))
      << "the shadow took the click";
  EXPECT_EQ(downs(), 1);
}

}  // namespace
}  // namespace hub
