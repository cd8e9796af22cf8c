// The main window's own shape in the real application on a private X server: the transparent
// margin that holds its shadow takes no clicks and is no part of the window for the window
// manager; a full screen or maximise by the window manager squares the corners and drops the
// shadow, and leaving brings both back; the edges resize the window down to its minimum; and
// without a compositor the corners are square and opaque until one starts.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "support/Desktop.h"
#include "support/TestEnv.h"

namespace hub {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct HubShape : ::testing::Test {
  using Manager = test::DesktopSession::Manager;
  explicit HubShape(bool compositor = true, Manager manager = Manager::openbox)
      : desktop(1600, 1000, compositor, manager) {}

  test::TestHome home;
  test::DesktopSession desktop;
  std::unique_ptr<test::WebDriver> driver;

  void SetUp() override { test::setEnv("QUOR_API", "local"); }

  /// Starts the Hub, shows its window as a normal start does, and waits for the page's first paint.
  test::WindowInfo start() {
    driver = std::make_unique<test::WebDriver>(test::binDir() / "quordsp-hub",
                                               std::vector<std::string>{"--automation"});
    EXPECT_TRUE(driver->pageLoaded());
    driver->recordEvents();
    driver->execute(R"(
      window.__downs = [];
      addEventListener('mousedown', (e) => window.__downs.push([e.clientX, e.clientY]), true);)");
    call("ready");
    std::optional<test::WindowInfo> w;
    test::waitFor(
        [&] {
          w = test::hubWindow();
          return w && w->viewable && w->wmState == 1;
        },
        15s);
    if (!w || !w->viewable) throw std::runtime_error("the window did not appear");
    test::waitFor(
        [] {
          auto s = test::splashWindow();
          return !s || !s->viewable;
        },
        10s);
    // Until the window's entrance is over and the page says it is shown.
    test::waitFor(
        [&] {
          return driver->execute("return document.getElementById('app').classList.contains('shown')") == true;
        },
        10s);
    return *w;
  }

  Json call(const std::string& fn, const Json& args = Json::array()) {
    return driver->execute(
        "return window.webkit.messageHandlers.hub.postMessage({fn: arguments[0], args: arguments[1]})",
        Json::array({fn, args}));
  }

  int eventCount(const std::string& name, const Json& data) {
    int n = 0;
    for (const Json& e : driver->execute("return window.__rec"))
      if (e.is_array() && e.size() == 2 && e[0] == name && e[1] == data) ++n;
    return n;
  }

  /// The empty desktop's colour.
  unsigned desk() { return test::Screenshot().pixel(2, 2); }

  /// Waits until the window manager's view of the window satisfies ok.
  std::optional<test::WindowInfo> windowWhen(const std::function<bool(const test::WindowInfo&)>& ok,
                                             std::chrono::milliseconds timeout = 10s) {
    std::optional<test::WindowInfo> w;
    test::waitFor(
        [&] {
          w = test::hubWindow();
          return w && ok(*w);
        },
        timeout);
    return w;
  }

  static void click(int x, int y) {
    test::pointer({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    std::this_thread::sleep_for(600ms);  // never a double click
  }

  static std::string describe(const std::optional<test::WindowInfo>& w) {
    if (!w) return "no window";
    return std::to_string(w->x) + "," + std::to_string(w->y) + " " + std::to_string(w->width) + "×" +
           std::to_string(w->height) + " margin " + std::to_string(w->margin);
  }
};

/// How far a pixel is darker than the desktop's grey.
int darkness(unsigned desk, unsigned pixel) {
  return int(desk & 0xff) - int(pixel & 0xff);
}

/// Sum of the differences between neighbouring pixels over a rectangle: high for sharp
/// text and edges, low for a blurred picture of the same.
double sharpness(const test::Screenshot& shot, int x0, int y0, int w, int h) {
  double sum = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) {
      const unsigned a = shot.pixel(x, y), b = shot.pixel(x + 1, y), c = shot.pixel(x, y + 1);
      sum += std::abs(int(a & 0xff) - int(b & 0xff)) + std::abs(int(a & 0xff) - int(c & 0xff));
    }
  return sum;
}

/// The sharpness of a rectangle of the screen once two pictures in a row agree: the page has
/// painted its view and nothing moves.
double settledSharpness(int x, int y, int w, int h) {
  double last = -1, now = 0;
  test::waitFor(
      [&] {
        now = sharpness(test::Screenshot(), x, y, w, h);
        const bool same = now > 0 && std::abs(now - last) < now * 0.02;
        last = now;
        return same;
      },
      10s, 200ms);
  return now;
}

/// Pixels of a rectangle that are strongly red.
int redPixels(const test::Screenshot& shot, int x0, int y0, int w, int h) {
  int n = 0;
  for (int y = y0; y < y0 + h; y += 4)
    for (int x = x0; x < x0 + w; x += 4) {
      const unsigned p = shot.pixel(x, y);
      if (((p >> 16) & 0xff) > 200 && ((p >> 8) & 0xff) < 60 && (p & 0xff) < 60) ++n;
    }
  return n;
}

/// Holds the window manager up in short bursts while it lives, as a busy machine does: its
/// answers come late and in steps.
class Stall {
 public:
  explicit Stall(pid_t wm)
      : wm_(wm), thread_([this] {
          while (!stop_) {
            ::kill(wm_, SIGSTOP);
            std::this_thread::sleep_for(120ms);
            ::kill(wm_, SIGCONT);
            std::this_thread::sleep_for(60ms);
          }
        }) {}
  ~Stall() {
    stop_ = true;
    thread_.join();
    ::kill(wm_, SIGCONT);
  }
  Stall(const Stall&) = delete;
  Stall& operator=(const Stall&) = delete;

 private:
  pid_t wm_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct HubShapeWithoutCompositor : HubShape {
  HubShapeWithoutCompositor() : HubShape(false) {}
};

// A window manager that keeps to the frame extents a client sets, as the desktops' own do.
struct HubShapeUnderXfwm : HubShape {
  HubShapeUnderXfwm() : HubShape(true, Manager::xfwm4) {}
  void SetUp() override {
    HubShape::SetUp();
    if (!test::DesktopSession::available(Manager::xfwm4)) GTEST_SKIP() << "xfwm4 is not installed";
  }
};

TEST_F(HubShape, ShadowMarginTakesNoClicksAndWindowManagersSeeOnlyThePage) {
  // Under the whole screen, so a click that falls through the Hub lands here.
  test::ClickTarget below(0, 0, desktop.width(), desktop.height());
  const test::WindowInfo w = start();
  EXPECT_EQ(w.margin, 110);
  EXPECT_EQ(std::tuple(w.x, w.y, w.width, w.height),
            std::tuple((desktop.width() - 1040) / 2, (desktop.height() - 680) / 2, 1040, 680));

  click(w.x - 60, w.y + 300);  // the shadow beside the page
  EXPECT_TRUE(test::waitFor([&] { return below.presses() == 1; }, 3s)) << "the shadow took a click";
  click(w.x + w.width / 2, w.y + w.height + 40);  // the shadow below it
  EXPECT_TRUE(test::waitFor([&] { return below.presses() == 2; }, 3s));
  click(w.x + 2, w.y + 2);  // the see-through corner of the page
  EXPECT_TRUE(test::waitFor([&] { return below.presses() == 3; }, 3s)) << "the rounded corner took a click";

  click(w.x + 300, w.y + 300);
  EXPECT_TRUE(test::waitFor([&] { return driver->execute("return window.__downs.length") == 1; }, 3s));
  EXPECT_EQ(below.presses(), 3);
}

TEST_F(HubShape, ShadowDarkensTheDesktopBelowTheWindowAndFadesOutWithinItsMargin) {
  const test::WindowInfo w = start();
  const int midX = w.x + w.width / 2, bottom = w.y + w.height, midY = w.y + w.height / 2;
  // The shadow is drawn on the frame clock, a loaded machine later: measured once two pictures
  // in a row agree.
  std::optional<test::Screenshot> settled;
  unsigned desk = 0;
  std::vector<int> below, last;
  test::waitFor(
      [&] {
        settled.emplace();
        desk = settled->pixel(2, 2);
        below.clear();
        for (int d : {0, 20, 40, 60, 80, 100})
          below.push_back(darkness(desk, settled->pixel(midX, bottom + d)));
        const bool same = below == last;
        last = below;
        return same;
      },
      10s, 200ms);
  const test::Screenshot& shot = *settled;
  EXPECT_GE(below[0], 12) << "no shadow under the window";
  for (std::size_t i = 1; i < below.size(); ++i) EXPECT_LE(below[i], below[i - 1]) << "at " << 20 * i;
  EXPECT_GT(below[2], 0);
  // Softer at the sides than below, and nothing at all beyond the margin.
  EXPECT_GT(darkness(desk, shot.pixel(w.x - 10, midY)), 0);
  EXPECT_LT(darkness(desk, shot.pixel(w.x - 10, midY)), below[0]);
  for (auto [x, y] : {std::pair{midX, bottom + 111}, std::pair{w.x - 111, midY},
                      std::pair{w.x + w.width + 111, midY}, std::pair{midX, w.y - 111}})
    EXPECT_EQ(shot.pixel(x, y), desk) << x << "," << y;
  EXPECT_TRUE(shot.save(test::binDir() / ".." / "tests" / "window-shadow.png", w.x - 110, w.y - 110,
                        w.width + 220, w.height + 220));
}

TEST_F(HubShape, VeilLaysASharpPictureOverThePageBlursItAndSharpensItAgain) {
  const test::WindowInfo w = start();
  const int px = w.x + 500, py = w.y + 120, pw = 440, ph = 380;  // the sign-in form's text
  const double sharp = settledSharpness(px, py, pw, ph);
  ASSERT_GT(sharp, 0);
  EXPECT_EQ(call("veil", Json::array({"pic"})), (Json{{"ok", true}, {"data", true}}));

  // The page changes underneath the picture: it turns red all over.
  driver->execute(R"(const d = document.createElement('div'); d.id = '__red';
      d.style.cssText = 'position:fixed;inset:0;background:#f00;z-index:99999'; document.body.append(d);)");
  std::this_thread::sleep_for(300ms);
  test::Screenshot covered;
  EXPECT_EQ(redPixels(covered, w.x, w.y, w.width, w.height), 0) << "the picture does not cover the page";
  EXPECT_NEAR(sharpness(covered, px, py, pw, ph), sharp, sharp * 0.15);

  // How long the page waits for its answer, measured in the page.
  auto timed = [&](const char* mode) {
    return driver->execute(R"(const t = performance.now();
        return window.webkit.messageHandlers.hub.postMessage({fn: 'veil', args: [arguments[0]]})
          .then((r) => [r, performance.now() - t]);)",
                           Json::array({mode}));
  };
  const Json in = timed("in");
  EXPECT_EQ(in[0], (Json{{"ok", true}, {"data", true}}));
  EXPECT_LT(in[1].get<double>(), 300) << "\"in\" waited for the blur";
  std::optional<test::Screenshot> blurred;
  EXPECT_TRUE(test::waitFor(
      [&] {
        blurred.emplace();
        return sharpness(*blurred, px, py, pw, ph) < sharp * 0.4;
      },
      10s))
      << "the veil is not blurred";
  blurred->save(test::binDir() / ".." / "tests" / "hub-veil.png");
  EXPECT_EQ(redPixels(*blurred, w.x, w.y, w.width, w.height), 0);

  const Json out = timed("out");
  EXPECT_EQ(out[0], (Json{{"ok", true}, {"data", true}}));
  EXPECT_GE(out[1].get<double>(), 550) << "\"out\" answered before the picture was sharp";
  EXPECT_TRUE(test::waitFor(
      [&] { return std::abs(sharpness(test::Screenshot(), px, py, pw, ph) - sharp) < sharp * 0.15; }, 10s))
      << "not sharp after \"out\"";
  EXPECT_EQ(redPixels(test::Screenshot(), w.x, w.y, w.width, w.height), 0);

  EXPECT_EQ(call("veil", Json::array({"end"})), (Json{{"ok", true}, {"data", true}}));
  EXPECT_TRUE(
      test::waitFor([&] { return redPixels(test::Screenshot(), w.x, w.y, w.width, w.height) > 1000; }, 10s))
      << "the picture did not go away";
  // Without a picture "in" changes nothing; any other mode is a no-op too.
  for (const char* mode : {"in", "sideways"})
    EXPECT_EQ(call("veil", Json::array({mode})), (Json{{"ok", true}, {"data", true}})) << mode;
}

TEST_F(HubShape, FullScreenByTheWindowManagerReachesThePageSquaresTheCornersAndComesBack) {
  const test::WindowInfo w = start();
  const unsigned desktopColour = desk();
  ASSERT_TRUE(test::seeThrough(test::Screenshot().pixel(w.x + 2, w.y + 2), desktopColour))
      << "the corner is not rounded";

  test::setWindowState(w.id, "FULLSCREEN", true);
  EXPECT_TRUE(test::waitFor([&] { return eventCount("fullscreen", true) == 1; }, 5s));
  auto full = windowWhen([&](const test::WindowInfo& i) { return i.width == desktop.width(); });
  EXPECT_EQ(std::tuple(full->x, full->y, full->width, full->height, full->margin),
            std::tuple(0, 0, desktop.width(), desktop.height(), 0))
      << describe(full);
  // Square corners once their animation has run.
  EXPECT_TRUE(
      test::waitFor([&] { return !test::seeThrough(test::Screenshot().pixel(2, 2), desktopColour); }, 3s));

  test::setWindowState(w.id, "FULLSCREEN", false);
  EXPECT_TRUE(test::waitFor([&] { return eventCount("fullscreen", false) == 1; }, 5s));
  auto back = windowWhen([&](const test::WindowInfo& i) { return i.margin == 110 && i.width == w.width; });
  EXPECT_EQ(std::tuple(back->x, back->y, back->width, back->height), std::tuple(w.x, w.y, w.width, w.height))
      << describe(back);
  EXPECT_TRUE(test::waitFor(
      [&] { return test::seeThrough(test::Screenshot().pixel(w.x + 2, w.y + 2), desktopColour); }, 3s))
      << "the corners did not round again";

  // Esc asks the window manager to end a full screen it made; F11 a maximise.
  test::setWindowState(w.id, "FULLSCREEN", true);
  ASSERT_TRUE(windowWhen([&](const test::WindowInfo& i) { return i.width == desktop.width(); }));
  test::pointer({"key", "Escape"});
  EXPECT_TRUE(test::waitFor([&] { return eventCount("fullscreen", false) == 2; }, 5s));
  EXPECT_TRUE(windowWhen([&](const test::WindowInfo& i) { return i.width == w.width && i.margin == 110; }));

  test::setWindowState(w.id, "MAXIMIZED_VERT", true);
  test::setWindowState(w.id, "MAXIMIZED_HORZ", true);
  auto max =
      windowWhen([&](const test::WindowInfo& i) { return i.margin == 0 && i.width == desktop.width(); });
  EXPECT_TRUE(max) << describe(max);
  EXPECT_TRUE(
      test::waitFor([&] { return !test::seeThrough(test::Screenshot().pixel(2, 2), desktopColour); }, 3s));
  test::pointer({"key", "F11"});
  EXPECT_TRUE(windowWhen([&](const test::WindowInfo& i) { return i.width == w.width && i.margin == 110; }));
  // Maximising is no full screen for the page.
  EXPECT_EQ(eventCount("fullscreen", true), 2);
  EXPECT_EQ(eventCount("fullscreen", false), 2);
}

TEST_F(HubShape, EdgesResizeTheWindowDownToItsMinimumAndTheFrameIsKept) {
  const test::WindowInfo w = start();
  // The right edge, 200 points inwards: the window stops at 960 points.
  const auto narrowed = [] {
    auto i = test::hubWindow();
    return i && i->width <= 960;
  };
  EXPECT_TRUE(test::drag(w.x + w.width - 2, w.y + 300, w.x + w.width - 202, w.y + 300, narrowed));
  std::this_thread::sleep_for(300ms);  // no further
  auto narrow = test::hubWindow();
  EXPECT_EQ(std::tuple(narrow->x, narrow->width, narrow->height), std::tuple(w.x, 960, 680))
      << describe(narrow);
  // The Hub finds its edges by its own layout, which follows the window manager's a moment later.
  EXPECT_TRUE(test::waitFor(
      [&] {
        return driver->execute("return [innerWidth, innerHeight]") ==
               Json::array({narrow->width, narrow->height});
      },
      10s));

  // The bottom-right corner outwards, from just inside its rounding.
  const auto widened = [] {
    auto i = test::hubWindow();
    return i && i->width == 1060 && i->height == 720;
  };
  EXPECT_TRUE(test::drag(narrow->x + narrow->width - 12, narrow->y + narrow->height - 12,
                         narrow->x + narrow->width + 88, narrow->y + narrow->height + 28, widened));
  auto wide = windowWhen([&](const test::WindowInfo& i) { return i.width == 1060 && i.height == 720; });
  EXPECT_EQ(std::tuple(wide->x, wide->y, wide->width, wide->height), std::tuple(w.x, w.y, 1060, 720))
      << describe(wide);
  EXPECT_EQ(driver->execute("return window.__downs.length"), 0) << "the page got the presses on its edges";

  call("window", Json::array({"close"}));
  ASSERT_TRUE(test::waitFor([] { return !test::hubWindow() || !test::hubWindow()->viewable; }, 5s));
  const auto saved = json::parse(test::readFile(home.dataDir() / "window.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["QuorHubWindow"], (Json{{"x", w.x}, {"y", w.y}, {"width", 1060}, {"height", 720}}));
}

TEST_F(HubShape, FrameSavedNearTheTopOfTheScreenComesBackExactlyAlsoFromABusyWindowManager) {
  // Its shadow's margin reaches past the top of the screen, which the window manager does not
  // know of: it would keep the whole surface on screen.
  const auto at = [](const test::WindowInfo& i) { return std::tuple(i.x, i.y, i.width, i.height); };
  const auto saved = std::tuple(40, 12, 1100, 700);
  // Opens the window as the tray's "Open" does (a second start hands over to the running Hub)
  // and watches it: where it is first seen on screen, and where it is once it has stayed where
  // it should for a second on end.
  const auto open = [&] {
    test::Child second({(test::binDir() / "quordsp-hub").string()});
    std::optional<test::WindowInfo> first, w;
    auto since = std::chrono::steady_clock::now();
    test::waitFor(
        [&] {
          w = test::hubWindow();
          if (w && w->viewable && !first) first = w;
          if (!w || !w->viewable || at(*w) != saved) since = std::chrono::steady_clock::now();
          return std::chrono::steady_clock::now() - since >= 1s;
        },
        10s, 10ms);
    EXPECT_EQ(second.wait(30s), 0);
    return std::pair(first, w);
  };
  for (int round = 0; round < 3; ++round) {
    test::writeFile(home.dataDir() / "window.json",
                    R"({"QuorHubWindow": {"x": 40, "y": 12, "width": 1100, "height": 700}})");
    Stall stall(desktop.windowManager());
    driver = std::make_unique<test::WebDriver>(test::binDir() / "quordsp-hub",
                                               std::vector<std::string>{"--automation", "--background"});
    call("ready");
    auto [first, w] = open();
    ASSERT_TRUE(first && w && w->viewable) << "round " << round << ": the window did not appear";
    EXPECT_EQ(at(*first), saved) << "round " << round << ": first seen at " << describe(first);
    EXPECT_EQ(at(*w), saved) << "round " << round << ": " << describe(w);

    // Closed to the tray and opened again, it comes back to the same place.
    call("window", Json::array({"close"}));
    ASSERT_TRUE(test::waitFor([] { return !test::hubWindow() || !test::hubWindow()->viewable; }, 5s));
    std::tie(first, w) = open();
    ASSERT_TRUE(first && w && w->viewable) << "round " << round << ": the window did not come back";
    EXPECT_EQ(at(*first), saved) << "round " << round << " reopened: first seen at " << describe(first);
    EXPECT_EQ(at(*w), saved) << "round " << round << " reopened: " << describe(w);
    driver.reset();
    test::waitFor([] { return !test::hubWindow(); }, 10s);
  }
}

TEST_F(HubShapeUnderXfwm, ThePageIsCentredSnapsToTheScreensEdgeAndFillsItMaximised) {
  const test::WindowInfo w = start();
  EXPECT_EQ(std::tuple(w.x, w.y, w.width, w.height, w.margin), std::tuple(280, 160, 1040, 680, 110))
      << describe(w);

  // Dragged by its strip to 7 points from the left edge, the page snaps to the edge, its
  // shadow's margin past it.
  std::optional<test::WindowInfo> moved;
  EXPECT_TRUE(test::drag(w.x + 300, w.y + 20, 307, w.y + 20, [&] {
    moved = test::hubWindow();
    return moved && moved->x == 0;
  })) << describe(moved);
  moved = windowWhen([](const test::WindowInfo& i) { return i.x == 0; });
  EXPECT_EQ(std::tuple(moved->x, moved->y, moved->width), std::tuple(0, w.y, w.width)) << describe(moved);

  // Maximised, the page fills the screen, with no margin left.
  test::setWindowState(w.id, "MAXIMIZED_VERT", true, "MAXIMIZED_HORZ");
  auto max =
      windowWhen([&](const test::WindowInfo& i) { return i.width == desktop.width() && i.margin == 0; });
  EXPECT_EQ(std::tuple(max->x, max->y, max->width, max->height, max->margin),
            std::tuple(0, 0, desktop.width(), desktop.height(), 0))
      << describe(max);
  test::setWindowState(w.id, "MAXIMIZED_VERT", false, "MAXIMIZED_HORZ");
  auto back = windowWhen([&](const test::WindowInfo& i) { return i.margin == 110 && i.width == w.width; });
  EXPECT_EQ(std::tuple(back->x, back->y), std::tuple(0, w.y)) << describe(back);

  call("window", Json::array({"close"}));
  ASSERT_TRUE(test::waitFor([] { return !test::hubWindow() || !test::hubWindow()->viewable; }, 5s));
  const auto saved = json::parse(test::readFile(home.dataDir() / "window.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["QuorHubWindow"], (Json{{"x", 0}, {"y", w.y}, {"width", 1040}, {"height", 680}}));
}

TEST_F(HubShapeWithoutCompositor, CornersAreSquareAndOpaqueUntilACompositorStarts) {
  const test::WindowInfo w = start();
  EXPECT_EQ(w.margin, 0);
  EXPECT_EQ(std::tuple(w.x, w.y, w.width, w.height),
            std::tuple((desktop.width() - 1040) / 2, (desktop.height() - 680) / 2, 1040, 680));
  // The window may be mapped a moment before its first paint; black corners would stay black.
  const auto cornersPainted = [&](const test::Screenshot& shot) {
    for (auto [x, y] : {std::pair{w.x, w.y}, std::pair{w.x + w.width - 1, w.y + w.height - 1}})
      if (shot.pixel(x, y) == shot.pixel(2, 2) || shot.pixel(x, y) == 0u) return false;
    return true;
  };
  EXPECT_TRUE(test::waitFor([&] { return cornersPainted(test::Screenshot()); }, 10s))
      << "the corners show the desktop or stay black";

  desktop.startCompositor();
  auto composited = windowWhen(
      [&](const test::WindowInfo& i) { return i.margin == 110 && i.width == w.width && i.x == w.x; });
  ASSERT_TRUE(composited) << describe(composited);
  // The page stays where it was; the margin grows around it.
  EXPECT_EQ(std::tuple(composited->x, composited->y, composited->width, composited->height),
            std::tuple(w.x, w.y, w.width, w.height));
  EXPECT_TRUE(
      test::waitFor([&] { return test::seeThrough(test::Screenshot().pixel(w.x + 2, w.y + 2), desk()); }, 5s))
      << "the corners did not round";

  desktop.stopCompositor();
  EXPECT_TRUE(windowWhen([](const test::WindowInfo& i) { return i.margin == 0; }));
}

}  // namespace
}  // namespace hub
