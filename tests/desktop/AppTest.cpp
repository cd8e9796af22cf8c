// The desktop application itself, on a private X server with a window manager and a
// compositor: started by WebKitWebDriver with automation allowed, it serves the real page
// through its scheme, answers the page's requests, pushes events, obeys window commands, sends
// web addresses to the default browser, takes "quorhub://" callbacks from a second launch and
// completes a browser sign-in against the developer server.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>

#include "support/Desktop.h"
#include "support/TestEnv.h"

namespace hub {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path hubBinary() {
  return test::binDir() / "quordsp-hub";
}

/// A default browser of the test's own: a desktop entry for http and https whose program
/// appends each address it is given to a file.
void installFakeBrowser(const test::TestHome& home, const fs::path& log) {
  const fs::path apps = home.home() / ".local/share/applications";
  const fs::path script = home.root() / "browser.sh";
  test::writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  test::writeFile(
      apps / "fake-browser.desktop",
      "[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=" + script.string() +
          " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;\nNoDisplay=true\n");
  // The Hub's own entry, as installed: it claims the quorhub scheme.
  fs::copy_file(test::binDir() / ".." / "share/applications/com.quordsp.hub.desktop",
                apps / "com.quordsp.hub.desktop", fs::copy_options::overwrite_existing);
  test::writeFile(
      home.home() / ".config/mimeapps.list",
      "[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\n"
      "x-scheme-handler/https=fake-browser.desktop\nx-scheme-handler/quorhub=com.quordsp.hub.desktop\n");
}

std::vector<std::string> lines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

struct HubApp : ::testing::Test {
  test::TestHome home;
  test::DesktopSession desktop;
  fs::path browserLog = home.root() / "browser.log";
  std::unique_ptr<test::WebDriver> driver;

  void SetUp() override {
    installFakeBrowser(home, browserLog);
    test::setEnv("QUOR_API", "local");
  }

  void start() {
    driver = std::make_unique<test::WebDriver>(hubBinary(), std::vector<std::string>{"--automation"});
    ASSERT_TRUE(driver->pageLoaded());
    driver->recordEvents();
  }

  Json call(const std::string& fn, const Json& args = Json::array()) {
    return driver->execute(
        "return window.webkit.messageHandlers.hub.postMessage({fn: arguments[0], args: arguments[1]})",
        Json::array({fn, args}));
  }

  Json events() { return driver->execute("return window.__rec"); }

  bool hasEvent(const std::string& name, const Json& data) {
    for (const Json& e : events())
      if (e.is_array() && e.size() == 2 && e[0] == name && e[1] == data) return true;
    return false;
  }

  std::optional<test::WindowInfo> shownWindow() {
    std::optional<test::WindowInfo> w;
    test::waitFor(
        [&] {
          w = test::hubWindow();
          return w && w->viewable && w->wmState == 1;
        },
        15s);
    return w && w->viewable ? w : std::nullopt;
  }

  /// Shows the window the way a normal start does: the page reports it is ready, and the
  /// splash hands over to the window and is gone.
  test::WindowInfo show() {
    call("ready");
    auto w = shownWindow();
    if (!w) throw std::runtime_error("the window did not appear");
    test::waitFor(
        [] {
          auto s = test::splashWindow();
          return !s || !s->viewable;
        },
        10s);
    return *w;
  }

  bool hidden() {
    return test::waitFor(
        [] {
          auto w = test::hubWindow();
          return !w || !w->viewable;
        },
        5s);
  }
};

TEST_F(HubApp, ServesTheRealPageThroughItsScheme) {
  start();
  EXPECT_EQ(driver->url(), "hub://app/index.html");
  const std::string source = test::readFile(test::binDir() / ".." / "share/quordsp-hub/ui/index.html");
  std::smatch title;
  ASSERT_TRUE(std::regex_search(source, title, std::regex("<title>([^<]*)</title>")));
  EXPECT_EQ(driver->execute("return document.title"), title[1].str());

  // Its scripts and styles came through the scheme too.
  const Json sheets = driver->execute(
      "return [...document.styleSheets].filter((s) => s.href && s.href.startsWith('hub://app/') && "
      "s.cssRules.length)"
      ".length");
  EXPECT_GT(sheets.get<int>(), 0);

  // The page may load pictures of its own folder, and nothing beside it.
  const std::string picture = R"(return new Promise((done) => { const i = new Image();
      i.onload = () => done('loaded'); i.onerror = () => done('failed'); i.src = arguments[0]; }))";
  EXPECT_EQ(driver->execute(picture, Json::array({"hub://app/img/mark.svg"})), "loaded");
  EXPECT_EQ(driver->execute(picture, Json::array({"hub://app/css/../img/mark.svg"})), "loaded");
  EXPECT_EQ(driver->execute(picture, Json::array({"hub://app/%2e%2e/ui/img/mark.svg"})), "failed");
  EXPECT_EQ(driver->execute(picture, Json::array({"hub://app/img/none.svg"})), "failed");
}

TEST_F(HubApp, PageRequestsGetTheirRepliesAndEventsReachThePage) {
  start();
  const Json settings = call("settings");
  EXPECT_EQ(settings["ok"], true) << settings.dump();
  EXPECT_EQ(json::string(settings["data"], "backend"), "local");
  EXPECT_EQ(json::string(settings["data"], "version"), "1.4.0");
  EXPECT_EQ(call("nope"), (Json{{"ok", false}, {"error", "Unknown call nope"}, {"code", "error"}}));
  EXPECT_EQ(driver->execute("return window.webkit.messageHandlers.hub.postMessage({fn: 5})"),
            (Json{{"ok", false}, {"error", "Bad call"}}));
  EXPECT_EQ(call("lens", Json::array({Json::array()})), (Json{{"ok", true}, {"data", false}}));
  // Whether a veil is drawn depends on the window being up, which the page's own "ready" may
  // have brought about by now; the window shape tests see what it draws.
  const Json veil = call("veil", Json::array({"in"}));
  EXPECT_EQ(veil["ok"], true) << veil.dump();
  EXPECT_TRUE(veil["data"].is_boolean()) << veil.dump();
  EXPECT_EQ(call("hover"), (Json{{"ok", true}, {"data", nullptr}}));  // the click's players are made here

  const test::WindowInfo w = show();
  // The page's own "ready" may have shown and focused the window before the recorder was in
  // place; then take the focus away and give it back, as the user would.
  if (!test::waitFor([&] { return hasEvent("focus", true); }, 3s)) {
    test::pointer({"windowminimize", std::to_string(w.id)});
    EXPECT_TRUE(test::waitFor([&] { return hasEvent("focus", false); }, 10s)) << events().dump();
    test::pointer({"windowactivate", std::to_string(w.id)});
  }
  EXPECT_TRUE(test::waitFor([&] { return hasEvent("focus", true); }, 10s)) << events().dump();
}

TEST_F(HubApp, ANormalStartShowsTheWindowWithoutGtkCriticalsOnItsOutput) {
  test::Child hub({hubBinary().string()}, STDERR_FILENO);
  EXPECT_TRUE(shownWindow()) << "the page's ready shows the window";
  std::this_thread::sleep_for(1s);  // the entrance and the first frames after it
  hub.stop();
  std::vector<std::string> criticals;
  while (auto line = hub.readLine(2s))
    if (line->find("-CRITICAL") != std::string::npos) criticals.push_back(*line);
  EXPECT_EQ(criticals, std::vector<std::string>{});
}

TEST_F(HubApp, GStreamerIsSetUpByTheFirstHoverSoundNotByTheStart) {
  // GStreamer writes its plug-in registry when it is set up: a fresh cache shows when that was.
  const fs::path cache = home.home() / ".cache";
  test::setEnv("XDG_CACHE_HOME", cache.c_str());
  test::setEnv("GST_REGISTRY", nullptr);
  test::setEnv("GST_REGISTRY_1_0", nullptr);
  test::pointer({"mousemove", "0", "0"});  // away from the window, so no hover comes early
  start();
  show();
  EXPECT_FALSE(fs::exists(cache / "gstreamer-1.0")) << "set up before any sound was wanted";
  EXPECT_EQ(call("hover"), (Json{{"ok", true}, {"data", nullptr}}));
  EXPECT_TRUE(test::waitFor([&] { return fs::exists(cache / "gstreamer-1.0"); }, 10s));
}

TEST_F(HubApp, WindowIsBorderlessRoundedAndCentredOnTheScreen) {
  start();
  const test::WindowInfo w = show();
  EXPECT_EQ(w.width, 1040);
  EXPECT_EQ(w.height, 680);
  EXPECT_EQ(w.depth, 32);  // an RGBA visual
  EXPECT_EQ(w.x, (desktop.width() - 1040) / 2);
  EXPECT_EQ(w.y, (desktop.height() - 680) / 2);

  // The window fades in; the page is told once it is fully there.
  EXPECT_TRUE(test::waitFor(
      [&] {
        return driver->execute("return document.getElementById('app').classList.contains('shown')") == true;
      },
      5s));
  // The page paints its first view a moment after the window maps; on a loaded machine later.
  std::optional<test::Screenshot> painted;
  test::waitFor(
      [&] {
        painted.emplace();
        return painted->pixel(w.x + w.width / 2, w.y + w.height / 2) != painted->pixel(5, 5);
      },
      20s);
  test::Screenshot& shot = *painted;
  const fs::path png = test::binDir() / ".." / "tests" / "hub-window.png";
  EXPECT_TRUE(shot.save(png)) << png;
  const unsigned desk = shot.pixel(5, 5);
  EXPECT_TRUE(test::seeThrough(shot.pixel(w.x + 2, w.y + 2), desk)) << "the corner is not transparent";
  EXPECT_TRUE(test::seeThrough(shot.pixel(w.x + w.width - 3, w.y + w.height - 3), desk));
  EXPECT_NE(shot.pixel(w.x + w.width / 2, w.y + w.height / 2), desk) << "the page is not drawn";
  EXPECT_NE(shot.pixel(w.x + 40, w.y + 4), desk) << "the top edge is not drawn";
}

TEST_F(HubApp, MinimizeCloseAndComeBackLikeATitleBarWould) {
  start();
  show();
  call("window", Json::array({"min"}));
  EXPECT_TRUE(test::waitFor([] { return test::hubWindow() && test::hubWindow()->wmState == 3; }, 5s));
  // A second launch activates the running Hub.
  EXPECT_EQ(test::run({hubBinary().string()}, 20s), 0);
  ASSERT_TRUE(shownWindow());

  // Closing asks the page to leave, but waits no longer than the limit for it: a page that
  // never finishes leaving still sees the window go.
  driver->execute(R"(window.hubLeave = () => new Promise(() => { window.__left = true; });)");
  call("window", Json::array({"close"}));
  EXPECT_TRUE(test::waitFor(
      [] {
        auto w = test::hubWindow();
        return !w || !w->viewable;
      },
      20s));
  EXPECT_EQ(driver->execute("return window.__left === true"), true);

  // The tray keeps the Hub: it is still there to come back.
  EXPECT_EQ(test::run({hubBinary().string()}, 20s), 0);
  auto back = shownWindow();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->x, (desktop.width() - 1040) / 2);

  // Ctrl+M and Ctrl+W are the window menu's keys.
  test::pointer({"mousemove", std::to_string(back->x + 500), std::to_string(back->y + 300)});
  test::pointer({"key", "--clearmodifiers", "ctrl+m"});
  EXPECT_TRUE(test::waitFor([] { return test::hubWindow() && test::hubWindow()->wmState == 3; }, 5s));
  EXPECT_EQ(test::run({hubBinary().string()}, 20s), 0);
  ASSERT_TRUE(shownWindow());
  test::pointer({"key", "--clearmodifiers", "ctrl+w"});
  EXPECT_TRUE(hidden());
}

TEST_F(HubApp, ClosingWithTheTrayItemHiddenQuits) {
  start();
  show();
  const Json merged = call("setSettings", Json::array({Json{{"menuBar", false}}}));
  EXPECT_EQ(merged["data"]["menuBar"], false) << merged.dump();
  // Posted once the script has returned, yet on a loaded machine the Hub can still be gone
  // before the script's reply has reached the driver: that reply is not waited for.
  try {
    driver->execute(
        "setTimeout(() => window.webkit.messageHandlers.hub.postMessage({fn: 'window', args: ['close']}), 0)");
  } catch (const std::exception&) {
  }
  EXPECT_TRUE(test::waitFor([] { return !test::hubWindow(); }, 10s)) << "the Hub is still running";
}

TEST_F(HubApp, DragStripMovesTheWindowAndTheRestOfThePageGetsItsClicks) {
  start();
  const test::WindowInfo w = show();
  driver->execute(R"(window.__downs = [];
      addEventListener('mousedown', (e) => window.__downs.push([e.clientX, e.clientY]), true);)");
  std::optional<test::WindowInfo> moved;
  EXPECT_TRUE(test::drag(w.x + 300, w.y + 20, w.x + 400, w.y + 90, [&] {
    moved = test::hubWindow();
    return moved && moved->x == w.x + 100 && moved->y == w.y + 70;
  })) << (moved ? std::to_string(moved->x) + "," + std::to_string(moved->y) : "no window");
  EXPECT_EQ(driver->execute("return window.__downs.length"), 0);

  // Below the strip, and beside it at the left and the right, the page gets the press.
  const test::WindowInfo now = *test::hubWindow();
  // (Not the page's own close and minimize buttons near the top-left corner.)
  for (auto [x, y] : {std::pair{300, 60}, std::pair{84, 48}, std::pair{1000, 20}}) {
    test::pointer({"mousemove", std::to_string(now.x + x), std::to_string(now.y + y), "click", "1"});
    std::this_thread::sleep_for(700ms);  // no double clicks
  }
  EXPECT_TRUE(test::waitFor([&] { return driver->execute("return window.__downs.length") == 3; }, 5s))
      << driver->execute("return window.__downs").dump();
  EXPECT_EQ(test::hubWindow()->x, now.x);

  // Where the window was left is kept for the next start.
  call("window", Json::array({"close"}));
  ASSERT_TRUE(hidden());
  const auto saved = json::parse(test::readFile(home.dataDir() / "window.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["QuorHubWindow"], (Json{{"x", now.x}, {"y", now.y}, {"width", 1040}, {"height", 680}}));
}

TEST_F(HubApp, BackgroundStartStaysInTheTrayAndBringsTheSavedFrameBack) {
  test::writeFile(home.dataDir() / "window.json",
                  R"({"QuorHubWindow": {"x": 120, "y": 90, "width": 1100, "height": 700}})");
  driver = std::make_unique<test::WebDriver>(hubBinary(),
                                             std::vector<std::string>{"--automation", "--background"});
  call("ready");
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(test::hubWindow() && test::hubWindow()->viewable) << "a background start showed the window";
  // Another background start (a log-in with the Hub already open) changes nothing either.
  EXPECT_EQ(test::run({hubBinary().string(), "--background"}, 20s), 0);
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(test::hubWindow() && test::hubWindow()->viewable);

  EXPECT_EQ(test::run({hubBinary().string()}, 20s), 0);
  auto w = shownWindow();
  ASSERT_TRUE(w);
  // The window manager keeps the whole surface on screen as it maps it; the Hub's move back to
  // the saved place follows.
  test::waitFor(
      [&] {
        w = test::hubWindow();
        return w && w->x == 120 && w->y == 90;
      },
      10s);
  ASSERT_TRUE(w);
  EXPECT_EQ(std::tuple(w->x, w->y, w->width, w->height), std::tuple(120, 90, 1100, 700));
}

TEST_F(HubApp, WebAddressesOpenInTheDefaultBrowserAndThePageStays) {
  start();
  driver->execute(R"(
      const link = (href, target) => { const a = document.createElement('a'); a.href = href;
        if (target) a.target = target; document.body.append(a); a.click(); };
      link('https://quordsp.example/link');
      link('https://quordsp.example/new-window', '_blank');
      window.open('http://quordsp.example/opened');
      setTimeout(() => { location.href = 'https://quordsp.example/location'; }, 50);)");
  EXPECT_TRUE(test::waitFor([&] { return lines(browserLog).size() >= 4; }, 10s));
  auto opened = lines(browserLog);
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (std::vector<std::string>{"http://quordsp.example/opened", "https://quordsp.example/link",
                                              "https://quordsp.example/location",
                                              "https://quordsp.example/new-window"}));
  EXPECT_EQ(driver->url(), "hub://app/index.html");
  EXPECT_EQ(driver->execute("return typeof window.__rec"), "object");  // the same document, not a reload

  // Other schemes are the web view's own business: nothing reaches the browser.
  driver->execute(
      "const a = document.createElement('a'); a.href = 'mailto:someone@quordsp.example'; a.click();");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(lines(browserLog).size(), 4u);
  EXPECT_EQ(driver->url(), "hub://app/index.html");
}

TEST_F(HubApp, SecondLaunchHandsItsCallbackToTheRunningHub) {
  start();
  // Closed to the tray, so it is the callback that brings the window back.
  show();
  call("window", Json::array({"close"}));
  ASSERT_TRUE(hidden());
  EXPECT_EQ(test::run({hubBinary().string(), "quorhub://signin?code=not-started-here"}, 20s), 0);
  EXPECT_TRUE(shownWindow()) << "the callback did not bring the window up";
  EXPECT_TRUE(test::waitFor(
      [&] {
        return hasEvent("signinError",
                        "That sign in started in another Hub. Press Continue in the Hub again.");
      },
      10s))
      << events().dump();

  // Through the desktop entry that claims the scheme, as a browser hands it over.
  GError* error = nullptr;
  ASSERT_TRUE(g_app_info_launch_default_for_uri("quorhub://elsewhere?x=1", nullptr, &error))
      << (error ? error->message : "");
  EXPECT_TRUE(test::waitFor([&] { return hasEvent("signedIn", nullptr); }, 15s)) << events().dump();
}

TEST_F(HubApp, BrowserSignInThroughTheDeveloperServerEndsSignedIn) {
  test::Child server({(test::binDir() / "quor-devserver").string(), "--port", "0", "--data",
                      (home.root() / "server").string()},
                     1);
  auto banner = server.readLine(20s);
  ASSERT_TRUE(banner && banner->rfind("listening on ", 0) == 0) << banner.value_or("(nothing)");
  const std::string origin = banner->substr(std::string("listening on ").size());
  test::setEnv("QUOR_API", origin.c_str());
  test::setEnv("QUOR_SITE", origin.c_str());
  start();

  EXPECT_EQ(call("webSignIn", Json::array({"google"})), (Json{{"ok", true}, {"data", nullptr}}));
  ASSERT_TRUE(test::waitFor([&] { return !lines(browserLog).empty(); }, 10s));
  const std::string page = lines(browserLog).front();
  ASSERT_EQ(page.rfind(origin + "/signup.html?hub=", 0), 0u) << page;
  EXPECT_NE(page.find("&via=google"), std::string::npos) << page;

  // The browser's part: load the sign-in page and follow it to the Hub's callback.
  httplib::Client web(origin);
  auto answer = web.Get(page.substr(origin.size()));
  ASSERT_TRUE(answer && answer->status == 200);
  std::smatch callback;
  ASSERT_TRUE(
      std::regex_search(answer->body, callback, std::regex(R"(quorhub://signin\?code=[A-Za-z0-9_\-]+)")))
      << answer->body;
  GError* error = nullptr;
  ASSERT_TRUE(g_app_info_launch_default_for_uri(callback[0].str().c_str(), nullptr, &error))
      << (error ? error->message : "");

  EXPECT_TRUE(test::waitFor([&] { return hasEvent("signedIn", nullptr); }, 20s)) << events().dump();
  EXPECT_TRUE(shownWindow());
  const Json library = call("library");
  EXPECT_EQ(library["ok"], true) << library.dump();
  EXPECT_FALSE(library["data"].is_null()) << library.dump();
}

TEST_F(HubApp, InstalledHubRunsFromItsPrefix) {
  const fs::path prefix = home.root() / "prefix";
  ASSERT_EQ(test::run({QUOR_CMAKE_COMMAND, "--install", (test::binDir() / "..").string(), "--prefix",
                       prefix.string()},
                      120s),
            0);
  for (const char* file :
       {"bin/quordsp-hub", "share/quordsp-hub/ui/index.html", "share/quordsp-hub/ui/sounds/hover.mp3",
        "share/quordsp-hub/dev/catalog.json", "share/quordsp-hub/menubar.png",
        "share/quordsp-hub/menubar@2x.png", "share/quordsp-hub/menubar@3x.png",
        "share/icons/hicolor/48x48/apps/quordsp-hub.png", "share/icons/hicolor/256x256/apps/quordsp-hub.png"})
    EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
  const std::string entry = test::readFile(prefix / "share/applications/com.quordsp.hub.desktop");
  EXPECT_NE(entry.find("Exec=" + (prefix / "bin/quordsp-hub").string() + " %u\n"), std::string::npos)
      << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/quorhub;"), std::string::npos) << entry;
  EXPECT_NE(entry.find("StartupWMClass=com.quordsp.hub\n"), std::string::npos) << entry;
  // pkexec names the Hub in its prompt when the action's program is the installed helper.
  const std::string policy = test::readFile(prefix / "share/polkit-1/actions/com.quordsp.hub.policy");
  const fs::path helper = prefix / "libexec/quordsp-hub/quordsp-hub-install";
  EXPECT_TRUE(fs::is_regular_file(helper));
  EXPECT_NE(policy.find(">" + helper.string() + "</annotate>"), std::string::npos) << policy;
  EXPECT_TRUE(fs::is_regular_file(prefix / "share/metainfo/com.quordsp.hub.metainfo.xml"));

  // Started from anywhere, it finds its page beside itself.
  ASSERT_EQ(::chdir("/"), 0);
  driver =
      std::make_unique<test::WebDriver>(prefix / "bin/quordsp-hub", std::vector<std::string>{"--automation"});
  EXPECT_EQ(driver->url(), "hub://app/index.html");
  EXPECT_TRUE(
      test::waitFor([&] { return driver->execute("return document.readyState") == "complete"; }, 20s));
  EXPECT_GT(driver->execute("return document.styleSheets.length").get<int>(), 0);
}

}  // namespace
}  // namespace hub
