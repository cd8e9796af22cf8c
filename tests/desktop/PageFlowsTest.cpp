// The Hub's main flows as a user meets them: the real application in local mode with its real
// page and core, on a private desktop with a private home, driven through WebDriver with pointer
// clicks and key presses, and judged by what the page shows and what lands on disk. Its view
// changes go under the shell's veil, which shows the old view blurred while the new one comes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <regex>
#include <thread>

#include "plugins/Scan.h"
#include "support/Desktop.h"
#include "support/TestEnv.h"
#include "util/Config.h"

namespace hub {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// WebDriver's key codes; "release" lets go of the modifiers held so far.
const std::string tab = "\ue004", enter = "\ue007", space = "\ue00d", down = "\ue015", ctrl = "\ue009",
                  release = "\ue000";

/// Installed once the page is up: it records every request with its reply, every event, every
/// state a progress bar shows, every toast, and whatever the page fails to load or is refused.
constexpr const char* recorder = R"(
  window.__calls = [];
  const hub = window.webkit.messageHandlers.hub;
  const post = hub.postMessage.bind(hub);
  hub.postMessage = (m) => {
    const c = { fn: m && m.fn, args: m && m.args };
    if (c.fn !== 'hover' && c.fn !== 'lens') window.__calls.push(c);
    return Promise.resolve(post(m)).then((r) => { c.reply = r; return r; });
  };
  window.__events = [];
  const page = window.__hubEmit;
  window.__hubEmit = function (n, d) { window.__events.push([n, d]); return page.apply(this, arguments); };
  window.__bars = [];
  window.__toasts = [];
  const toasts = new WeakSet();
  const look = () => {
    for (const b of document.querySelectorAll('article.card .card-progress:not([hidden])')) {
      const state = b.getAttribute('aria-label') + ' ' + (b.getAttribute('aria-valuenow') || '-');
      if (window.__bars[window.__bars.length - 1] !== state) window.__bars.push(state);
    }
    for (const t of document.querySelectorAll('.toasts .toast')) {
      if (!toasts.has(t)) { toasts.add(t); window.__toasts.push(t.textContent.trim()); }
    }
  };
  new MutationObserver(look).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  window.__problems = [];
  document.addEventListener('securitypolicyviolation', (e) => window.__problems.push('refused ' + e.blockedURI + ' (' + e.violatedDirective + ')'));
  addEventListener('error', (e) => window.__problems.push(e.target && e.target !== window
      ? 'failed to load ' + (e.target.currentSrc || e.target.src || e.target.href) : 'script error: ' + e.message), true);
  addEventListener('unhandledrejection', (e) => window.__problems.push('unhandled: ' + String(e.reason)));
)";

/// What one product's card shows.
constexpr const char* cardScript = R"(
  const c = document.querySelector(`article.card[data-id="${arguments[0]}"]`);
  if (!c) return null;
  const shown = (el) => Boolean(el) && !el.closest('[hidden], [inert]');
  return {
    badge: shown(c.querySelector('.badge')) ? c.querySelector('.badge').textContent : '',
    version: c.querySelector('.card-version').textContent,
    on: [...c.querySelectorAll('.fmt.on')].map((f) => f.textContent),
    actions: [...c.querySelectorAll('button')].filter(shown).map((b) => b.textContent.trim()),
    error: shown(c.querySelector('.alert')) ? c.querySelector('.alert-text').textContent : '',
  };)";

/// The accessible name of whatever has the focus, and whether the focus can be seen.
constexpr const char* focusScript = R"(
  const e = document.activeElement;
  if (!e || e === document.body) return { name: '', visible: false };
  const spoken = (el) => {
    const copy = el.cloneNode(true);
    for (const quiet of copy.querySelectorAll('[aria-hidden=true]')) quiet.remove();
    return copy.textContent.replace(/\s+/g, ' ').trim();
  };
  const name = e.getAttribute('aria-label') || (e.labels && e.labels[0] && spoken(e.labels[0])) || spoken(e);
  // A control drawn by its neighbour (a switch over its track) shows its focus there.
  const drawn = getComputedStyle(e).opacity === '0' && e.nextElementSibling ? e.nextElementSibling : e;
  const style = getComputedStyle(drawn);
  const ring = (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0) || style.boxShadow !== 'none';
  return { name, visible: e.matches(':focus-visible') && ring };)";

/// An XPath string literal for text without double quotes.
std::string literal(const std::string& text) {
  return "\"" + text + "\"";
}

struct PageFlows : ::testing::Test {
  test::TestHome home;
  test::DesktopSession desktop;
  std::unique_ptr<test::WebDriver> driver;
  const fs::path trash = home.home() / ".local/share/Trash/files";
  const fs::path autostart = home.home() / ".config/autostart/quordsp-hub.desktop";

  void SetUp() override { test::setEnv("QUOR_API", "local"); }

  /// Starts the Hub as WebDriver does and waits until its page has shown its first view and,
  /// through its own "ready", the splash's hand-over to the window, and until the window's
  /// entrance is over.
  void start() {
    driver = std::make_unique<test::WebDriver>(test::binDir() / "quordsp-hub",
                                               std::vector<std::string>{"--automation"});
    if (!test::waitFor([&] { return js("return document.getElementById('app').dataset.view") != "boot"; },
                       20s))
      throw std::runtime_error("the page did not leave its boot view");
    js(recorder);
    // The splash hands over to the window no sooner than 2.8 s after it came.
    if (!test::waitFor(
            [] {
              auto w = test::hubWindow();
              return w && w->viewable && w->wmState == 1;
            },
            15s))
      throw std::runtime_error("the splash did not hand over to the window");
    if (!test::waitFor(
            [&] { return js("return document.getElementById('app').classList.contains('shown')") == true; },
            5s))
      throw std::runtime_error("the shell never said the window is shown");
  }

  Json js(const std::string& script, const Json& args = Json::array()) {
    return driver->execute(script, args);
  }

  /// What a failure message needs: the screen, the focus, the fields, the alerts and the requests.
  std::string screen() {
    return js(R"(return {
        heading: (document.querySelector('.view-host h1') || {}).textContent,
        focus: document.activeElement && document.activeElement.outerHTML.slice(0, 120),
        fields: [...document.querySelectorAll('input')].map((i) => i.id + '=' + (i.type === 'checkbox' ? i.checked : i.value)),
        alerts: [...document.querySelectorAll('[role=alert]')].filter((a) => !a.closest('[hidden]')).map((a) => a.textContent),
        events: window.__events, hasFocus: document.hasFocus(),
        calls: window.__calls })")
        .dump();
  }

  std::string heading() {
    return json::string(js("return {t: (document.querySelector('.view-host h1') || {}).textContent || ''}"),
                        "t");
  }

  bool headingIs(const std::string& text, std::chrono::milliseconds timeout = 15s) {
    return test::waitFor([&] { return heading() == text; }, timeout);
  }

  /// The visible text of the first element matching css, "" when there is none or it is hidden.
  std::string shown(const std::string& css) {
    return json::string(js("const e = document.querySelector(arguments[0]);"
                           "return {t: e && !e.closest('[hidden]') ? e.textContent.trim() : ''}",
                           Json::array({css})),
                        "t");
  }

  bool shows(const std::string& css, const std::string& text, std::chrono::milliseconds timeout = 10s) {
    return test::waitFor([&] { return shown(css) == text; }, timeout);
  }

  /// A visible button, link, tab or menu item by the name a screen reader gives it.
  std::optional<std::string> control(const std::string& name) {
    return driver->find(
        "xpath",
        "//*[(self::button or self::a or @role='menuitem' or @role='tab' or @role='radio') and "
        "not(ancestor-or-self::*[@hidden]) and (@aria-label=" +
            literal(name) + " or (not(@aria-label) and normalize-space()=" + literal(name) + "))]");
  }

  /// Clicks the control with the pointer once it is there and takes the click.
  void press(const std::string& name) {
    std::string refused = "not found";
    if (!test::waitFor(
            [&] {
              auto e = control(name);
              refused = e ? driver->click(*e) : "not found";
              return refused.empty();
            },
            10s, 100ms))
      throw std::runtime_error("cannot click \"" + name + "\": " + refused);
  }

  /// Types into the field labelled label, replacing what it holds.
  void fill(const std::string& label, const std::string& text) {
    auto e = driver->find("xpath", "//input[@id=//label[normalize-space()=" + literal(label) + "]/@for]");
    if (!e) throw std::runtime_error("no field " + label);
    driver->clear(*e);
    driver->type(*e, text);
  }

  /// Moves the focus with Tab alone until it reaches the control called name; the focus must
  /// be visible there.
  void tabTo(const std::string& name) {
    for (int presses = 0; presses < 40; ++presses) {
      const Json focus = js(focusScript);
      if (json::string(focus, "name") == name) {
        if (focus["visible"] != true)
          throw std::runtime_error("the focus on \"" + name + "\" cannot be seen");
        return;
      }
      driver->keys(tab);
    }
    throw std::runtime_error("Tab never reached \"" + name + "\"");
  }

  /// What the page failed to load or was refused, its fonts and pictures included.
  Json problems() {
    return js(R"(return window.__problems.concat(
        [...document.fonts].filter((f) => f.status === 'error').map((f) => 'font failed: ' + f.family),
        [...document.images].filter((i) => i.complete && i.naturalWidth === 0).map((i) => 'picture failed: ' + i.src)))");
  }

  Json card(const std::string& id) { return js(cardScript, Json::array({id})); }

  bool cardIs(const std::string& id, const Json& expected, std::chrono::milliseconds timeout = 15s) {
    return test::waitFor([&] { return card(id) == expected; }, timeout);
  }

  /// The reply to the page's last request fn.
  Json reply(const std::string& fn) {
    return js(
        "const c = window.__calls.filter((c) => c.fn === arguments[0] && c.reply).pop();"
        "return c ? c.reply : null",
        Json::array({fn}));
  }

  Json lastArgs(const std::string& fn) {
    return js("const c = window.__calls.filter((c) => c.fn === arguments[0]).pop(); return c ? c.args : null",
              Json::array({fn}));
  }

  Json settingsFile() {
    return json::parse(test::readFile(home.dataDir() / "settings.json")).value_or(Json());
  }

  bool stored(const std::string& pointer, const Json& value) {
    return test::waitFor(
        [&] {
          const Json s = settingsFile();
          const Json::json_pointer at(pointer);
          return s.is_object() && s.contains(at) && s[at] == value;
        },
        10s);
  }

  bool toasted(const std::string& text) {
    return test::waitFor(
        [&] {
          for (const Json& t : js("return window.__toasts"))
            if (t == text) return true;
          return false;
        },
        10s);
  }

  /// The window as the screen shows it, once the page has stopped moving.
  void screenshot(const std::string& name) {
    test::waitFor(
        [&] {
          return js("return document.getAnimations().filter((a) => a.playState === 'running' && "
                    "a.effect && a.effect.getComputedTiming().iterations !== Infinity).length === 0") == true;
        },
        3s);
    std::this_thread::sleep_for(300ms);  // the compositor's next frame
    const auto w = test::hubWindow();
    ASSERT_TRUE(w);
    const fs::path png = test::binDir() / ".." / "tests" / ("page-flows-" + name + ".png");
    EXPECT_TRUE(test::Screenshot().save(png, w->x, w->y, w->width, w->height)) << png;
  }

  /// A new account through the sign-up form, with the pointer.
  void signUp(const std::string& name, const std::string& email, const std::string& password) {
    press("Create an account");
    ASSERT_TRUE(headingIs("Create your account"));
    fill("Name", name);
    fill("Email", email);
    fill("Password", password);
    press("Create account");
    ASSERT_TRUE(headingIs("Plug-ins")) << screen();
  }

  /// The version of the plug-in bundle name installed in format fmt, as the Hub's scan reads it.
  static std::string installedVersion(const std::string& fmt, const std::string& name) {
    for (const Scan::Bundle& b : Scan::bundles(fmt))
      if (b.file.filename() == name + "." + Scan::ext(fmt)) return b.version;
    return "";
  }

  bool trashed(const std::string& bundle) {
    return fs::is_regular_file(trash / bundle / "Contents/Info.plist");
  }
};

Json installable(const std::string& version) {
  return {{"badge", ""},
          {"version", "Version " + version},
          {"on", Json::array()},
          {"actions", {"Install", "Details"}},
          {"error", ""}};
}

Json installed(const std::string& version, const Json& formats = {"AU", "VST3"}) {
  return {{"badge", "Installed"},
          {"version", "Version " + version},
          {"on", formats},
          {"actions", {"Remove", "Details"}},
          {"error", ""}};
}

TEST_F(PageFlows, NewUserSignsUpInstallsBothFormatsAndRemovesWithThePointer) {
  start();
  ASSERT_TRUE(headingIs("Sign in"));
  press("Create an account");
  ASSERT_TRUE(headingIs("Create your account"));
  fill("Name", "Robin Vale");
  fill("Email", "robin@quordsp");
  fill("Password", "long enough pass");
  press("Create account");
  // The core's refusal, word for word.
  EXPECT_TRUE(shows(".auth-card .alert-text", "That email doesn’t look right."))
      << shown(".auth-card .alert-text");
  EXPECT_EQ(reply("signup"),
            (Json{{"ok", false}, {"error", "That email doesn’t look right."}, {"code", "email"}}));

  fill("Email", "robin@quordsp.com");
  press("Create account");
  ASSERT_TRUE(headingIs("Plug-ins")) << screen();
  EXPECT_TRUE(shows(".view-library .eyebrow", "Signed in as Robin Vale"));
  EXPECT_NE(test::readFile(home.dataDir() / "mock-accounts.json").find("\"robin@quordsp.com\""),
            std::string::npos);
  EXPECT_TRUE(test::waitFor(
      [&] {
        return lastArgs("status") == Json::array({{{"name", "Robin Vale"}, {"updates", 0}, {"busy", false}}});
      },
      5s))
      << lastArgs("status").dump();
  // The demo catalogue, each product as a card.
  EXPECT_EQ(js("return [...document.querySelectorAll('article.card h3')].map((h) => h.textContent)"),
            (Json{"Halcyon", "Lumen", "Forge", "Prism", "Drift"}));
  EXPECT_EQ(card("halcyon"), installable("1.2.0"));
  EXPECT_EQ(shown("article.card[data-id=halcyon] .price"), "$49");

  press("Install Halcyon");
  EXPECT_TRUE(cardIs("halcyon", installed("1.2.0"))) << card("halcyon").dump();
  // Progress on the card while it ran: it started at nothing and only went forward.
  const Json bars = js("return window.__bars");
  ASSERT_FALSE(bars.empty());
  EXPECT_EQ(bars.front(), "Halcyon: Installing… 0") << bars.dump();
  EXPECT_TRUE(std::any_of(bars.begin(), bars.end(), [](const Json& b) {
    return std::regex_match(b.get<std::string>(),
                            std::regex("Halcyon: Installing… [1-9][0-9]?% [1-9][0-9]?"));
  })) << bars.dump();
  EXPECT_EQ(bars.back(), "Halcyon: Finishing… 100") << bars.dump();
  EXPECT_EQ(lastArgs("install"), (Json{"halcyon", {{"au", true}, {"vst3", true}}}));
  EXPECT_TRUE(toasted("Halcyon is installed (1.2.0)"));
  EXPECT_EQ(installedVersion("au", "Halcyon"), "1.2.0");
  EXPECT_EQ(installedVersion("vst3", "Halcyon"), "1.2.0");
  // The VST3 goes where Linux hosts look for it; nothing goes to the macOS VST3 folder.
  EXPECT_TRUE(fs::is_regular_file(home.vst3Dir() / "Halcyon.vst3/Contents/Info.plist"));
  EXPECT_TRUE(fs::is_regular_file(home.auDir() / "Halcyon.component/Contents/Info.plist"));
  EXPECT_FALSE(fs::exists(home.home() / "Library/Audio/Plug-Ins/VST3"));
  EXPECT_TRUE(shows("#view-library .filter [data-id=installed] .seg-count", "1"));
  // The page's own typeface, from its own folder.
  EXPECT_EQ(
      js("return [...document.fonts].some((f) => f.family.includes('Hub Sans') && f.status === 'loaded')"),
      true);
  screenshot("library-installed");

  press("Remove Halcyon");
  EXPECT_TRUE(shows("article.card[data-id=halcyon] .confirm-text", "Move Halcyon to the Trash?"));
  EXPECT_EQ(card("halcyon")["actions"], (Json{"Cancel", "Move to Trash"}));
  press("Move to Trash");
  EXPECT_TRUE(cardIs("halcyon", installable("1.2.0"))) << card("halcyon").dump();
  EXPECT_EQ(reply("uninstall"), (Json{{"ok", true}, {"data", 2}}));
  EXPECT_TRUE(toasted("Halcyon moved to the Trash"));
  EXPECT_FALSE(fs::exists(home.auDir() / "Halcyon.component"));
  EXPECT_FALSE(fs::exists(home.vst3Dir() / "Halcyon.vst3"));
  EXPECT_TRUE(trashed("Halcyon.component"));
  EXPECT_TRUE(trashed("Halcyon.vst3"));

  EXPECT_EQ(problems(), Json::array());
}

TEST_F(PageFlows, ReturningUserSignsOutAndBackInWithATwoStepCodeByKeyboard) {
  start();
  ASSERT_TRUE(headingIs("Sign in"));
  // In local mode the browser has no sign-in page to open, so it is not offered.
  EXPECT_FALSE(control("Google"));
  // A browser's callback for a sign-in this Hub never started arrives as "signinError".
  ASSERT_EQ(
      test::run({(test::binDir() / "quordsp-hub").string(), "quorhub://signin?code=from-elsewhere"}, 20s), 0);
  EXPECT_TRUE(shows(".auth-card .alert-text",
                    "That sign in started in another Hub. Press Continue in the Hub again."))
      << screen();

  // From here on the keyboard alone.
  tabTo("Create an account");
  driver->keys(enter);
  ASSERT_TRUE(headingIs("Create your account"));
  EXPECT_EQ(json::string(js(focusScript), "name"), "Name");
  driver->keys("Sam Rivera" + tab + "sam+2fa@quordsp.com" + tab + "studio-time-24" + enter);
  ASSERT_TRUE(headingIs("Plug-ins")) << screen();
  EXPECT_TRUE(shows(".view-library .eyebrow", "Signed in as Sam Rivera"));

  tabTo("Account: Sam Rivera");
  driver->keys(enter);
  EXPECT_EQ(json::string(js(focusScript), "name"), "Settings");
  driver->keys(down);
  EXPECT_EQ(json::string(js(focusScript), "name"), "Sign out");
  driver->keys(enter);
  ASSERT_TRUE(headingIs("Sign in"));
  EXPECT_EQ(reply("logout"), (Json{{"ok", true}, {"data", nullptr}}));
  EXPECT_EQ(lastArgs("status"), Json::array({{{"updates", 0}, {"busy", false}}}));

  // The email is kept and the password has the focus.
  EXPECT_TRUE(test::waitFor([&] { return json::string(js(focusScript), "name") == "Password"; }, 5s));
  driver->keys("not-my-password" + enter);
  EXPECT_TRUE(shows(".auth-card .alert-text", "Wrong email or password."));
  EXPECT_EQ(reply("login"), (Json{{"ok", false}, {"error", "Wrong email or password."}, {"code", "login"}}));
  EXPECT_EQ(lastArgs("login"), (Json{"sam+2fa@quordsp.com", "not-my-password"}));

  driver->keys(ctrl + "a" + release + "studio-time-24" + enter);
  ASSERT_TRUE(headingIs("Two-step sign in"));
  EXPECT_EQ(json::string(js(focusScript), "name"), "Code");
  // Six digits send themselves; a wrong code is said as the core says it and can be typed over.
  driver->keys("111111");
  EXPECT_TRUE(shows(".auth-card .alert-text", "That code didn’t work. Check the app and try again."));
  EXPECT_EQ(lastArgs("mfa"), (Json{"mfa.sam+2fa@quordsp.com", "111111"}));
  EXPECT_EQ(heading(), "Two-step sign in");
  driver->keys("730914");
  ASSERT_TRUE(headingIs("Plug-ins")) << screen();
  EXPECT_EQ(lastArgs("mfa"), (Json{"mfa.sam+2fa@quordsp.com", "730914"}));
  EXPECT_TRUE(shows(".view-library .eyebrow", "Signed in as Sam Rivera"));
  EXPECT_TRUE(fs::exists(home.dataDir() / "session"));
  EXPECT_EQ(problems(), Json::array());
}

TEST_F(PageFlows, AFirstStartInLocalModeOffersTheDemoAccountAndSignsItIn) {
  start();
  ASSERT_TRUE(headingIs("Sign in"));
  EXPECT_TRUE(shows(".demo dd:nth-of-type(1)", Config::demoEmail()));
  EXPECT_TRUE(shows(".demo dd:nth-of-type(2)", Config::demoPassword()));
  // No account yet in this data folder: the demo account is made, then signed in.
  press("Use the demo account");
  ASSERT_TRUE(headingIs("Plug-ins")) << screen();
  EXPECT_TRUE(shows(".view-library .eyebrow", "Signed in as Demo User"));
  EXPECT_EQ(lastArgs("signup"), (Json{"Demo User", Config::demoEmail(), Config::demoPassword()}));

  tabTo("Account: Demo User");
  driver->keys(enter + down + enter);
  ASSERT_TRUE(headingIs("Sign in"));
  // Now it exists: signing in is all it takes.
  press("Use the demo account");
  ASSERT_TRUE(headingIs("Plug-ins")) << screen();
  EXPECT_EQ(reply("login"), (Json{{"ok", true}, {"data", nullptr}}));
  EXPECT_EQ(js("return window.__calls.filter((c) => c.fn === 'signup').length"), 1);
  EXPECT_EQ(problems(), Json::array());
}

TEST_F(PageFlows, ATitleUnderThePointerBringsNoNativeTooltip) {
  start();
  ASSERT_TRUE(headingIs("Sign in"));
  const auto before = test::shownPopups().size();
  // Something that would carry a native tooltip: a titled box in the middle of the page.
  const Json box = js(R"(
      const probe = document.createElement('div');
      probe.title = 'A native tooltip';
      Object.assign(probe.style, { position: 'fixed', left: '300px', top: '200px', width: '240px', height: '160px', zIndex: 99 });
      document.body.append(probe);
      return { x: 420, y: 280, page: innerWidth, height: innerHeight, screenX, screenY };)");
  const auto w = test::hubWindow();
  ASSERT_TRUE(w);
  // The page may sit inside a margin of the window drawn for its shadow.
  const int margin = (w->width - box["page"].get<int>()) / 2;
  const int x = w->x + margin + box["x"].get<int>(), y = w->y + margin + box["y"].get<int>();
  test::pointer({"mousemove", std::to_string(x), std::to_string(y)});
  test::pointer({"mousemove", std::to_string(x + 3), std::to_string(y + 2)});
  EXPECT_TRUE(test::waitFor(
      [&] { return js("return document.querySelector('div[title]').matches(':hover')") == true; }, 3s))
      << "the pointer is not over the box: window " << w->x << "," << w->y << " " << w->width << "×"
      << w->height << ", page " << box.dump();
  // GTK shows a tooltip about half a second after the pointer rests.
  EXPECT_FALSE(test::waitFor([&] { return test::shownPopups().size() > before; }, 2500ms));
}

TEST_F(PageFlows, UpdateAllBringsOlderPluginsToTheCatalogueVersion) {
  const fs::path catalog = test::binDir() / ".." / "share/quordsp-hub/dev/catalog.json";
  for (auto [id, version] : {std::pair{"lumen", "1.9.0"}, std::pair{"prism", "3.0.9"}})
    ASSERT_EQ(test::run({(test::binDir() / "quor-demo").string(), "older", "--catalog", catalog.string(), id,
                         version}),
              0);
  start();
  ASSERT_NO_FATAL_FAILURE(signUp("Kai Moreno", "kai@quordsp.com", "long enough pass"));

  const Json lumenOld = {{"badge", "Update"},
                         {"version", "1.9.0 → 2.0.3"},
                         {"on", {"AU", "VST3"}},
                         {"actions", {"Update", "Remove", "Details"}},
                         {"error", ""}};
  EXPECT_TRUE(cardIs("lumen", lumenOld)) << card("lumen").dump();
  EXPECT_EQ(card("prism")["version"], "3.0.9 → 3.1.0");
  EXPECT_EQ(shown("#tab-library .seg-count"), "2");
  EXPECT_TRUE(test::waitFor(
      [&] {
        return lastArgs("status") == Json::array({{{"name", "Kai Moreno"}, {"updates", 2}, {"busy", false}}});
      },
      5s))
      << lastArgs("status").dump();

  screenshot("library-updates");

  press("Check for updates");
  EXPECT_TRUE(toasted("2 updates available")) << screen();
  EXPECT_NE(js("return window.__calls.filter((c) => c.fn === 'status').map((c) => c.args[0].busy)")
                .dump()
                .find("true"),
            std::string::npos)
      << "the tray never heard that a check was running";
  EXPECT_TRUE(test::waitFor(
      [&] {
        return lastArgs("status") == Json::array({{{"name", "Kai Moreno"}, {"updates", 2}, {"busy", false}}});
      },
      5s))
      << lastArgs("status").dump();

  // Update all from the keyboard: it sits right after the button just pressed.
  tabTo("Update all (2)");
  driver->keys(enter);
  EXPECT_TRUE(cardIs("lumen", installed("2.0.3"))) << card("lumen").dump();
  EXPECT_TRUE(cardIs("prism", installed("3.1.0"))) << card("prism").dump();
  EXPECT_TRUE(toasted("2 plug-ins updated"));
  const Json bars = js("return window.__bars");
  for (const char* name : {"Lumen", "Prism"}) {
    EXPECT_NE(std::find(bars.begin(), bars.end(), std::string(name) + ": Updating… 0"), bars.end())
        << bars.dump();
    EXPECT_NE(std::find(bars.begin(), bars.end(), std::string(name) + ": Finishing… 100"), bars.end())
        << bars.dump();
  }
  for (const char* fmt : {"au", "vst3"}) {
    EXPECT_EQ(installedVersion(fmt, "Lumen"), "2.0.3") << fmt;
    EXPECT_EQ(installedVersion(fmt, "Prism"), "3.1.0") << fmt;
  }
  EXPECT_EQ(shown("#tab-library .seg-count"), "");
  EXPECT_FALSE(control("Update all (2)") || control("Update all (0)"));
  EXPECT_TRUE(test::waitFor(
      [&] {
        return lastArgs("status") == Json::array({{{"name", "Kai Moreno"}, {"updates", 0}, {"busy", false}}});
      },
      5s))
      << lastArgs("status").dump();
}

TEST_F(PageFlows, EverySettingChangesByKeyboardAndIsStored) {
  // The desktop's file browser, as GIO finds it: a script that notes what it was asked to open.
  const fs::path opener = home.root() / "file-browser", opened = home.root() / "opened";
  test::writeFile(opener, "#!/bin/sh\nprintf '%s' \"$1\" > \"" + opened.string() + ".part\" && mv \"" +
                              opened.string() + ".part\" \"" + opened.string() + "\"\n");
  fs::permissions(opener, fs::perms(0755));
  test::writeFile(home.home() / ".local/share/applications/quor-test-files.desktop",
                  "[Desktop Entry]\nType=Application\nName=Files\nExec=" + opener.string() +
                      " %u\nMimeType=inode/directory;\n");
  test::writeFile(home.home() / ".config/mimeapps.list",
                  "[Default Applications]\ninode/directory=quor-test-files.desktop\n");
  start();
  ASSERT_NO_FATAL_FAILURE(signUp("Noor Haddad", "noor@quordsp.com", "long enough pass"));
  driver->keys(ctrl + ",");
  ASSERT_TRUE(headingIs("Settings"));
  EXPECT_EQ(shown("#view-settings code.path"), home.vst3Dir().string());
  // The folder the screen names is the one its button opens.
  press("Open");
  EXPECT_TRUE(test::waitFor([&] { return fs::exists(opened); }, 10s));
  EXPECT_EQ(test::readFile(opened), home.vst3Dir().string()) << "GIO hands a folder over by its path";
  EXPECT_EQ(shown("#view-settings .row-title .value"), "1.4.0");

  auto toggle = [&](const std::string& label) {
    tabTo(label);
    driver->keys(space);
  };
  auto checked = [&](const std::string& key) {
    return js("return document.getElementById('setting-' + arguments[0]).checked", Json::array({key}));
  };

  toggle("Audio Units (AU)");
  EXPECT_TRUE(stored("/formats/au", false)) << settingsFile().dump();
  EXPECT_TRUE(stored("/formats/vst3", true)) << settingsFile().dump();
  toggle("VST3");
  EXPECT_TRUE(stored("/formats/vst3", false)) << settingsFile().dump();
  EXPECT_TRUE(shows("#view-settings .group-note",
                    "With no format chosen the Hub can only update what is installed already."));
  driver->keys(space);
  EXPECT_TRUE(stored("/formats/vst3", true)) << settingsFile().dump();
  toggle("Hover sounds");
  EXPECT_TRUE(stored("/sounds", false)) << settingsFile().dump();
  toggle("Show in the system tray");
  EXPECT_TRUE(stored("/menuBar", false)) << settingsFile().dump();
  driver->keys(space);
  EXPECT_TRUE(stored("/menuBar", true)) << settingsFile().dump();

  // A login item the desktop refuses: the core's words under the switch, which goes back, and
  // nothing stored.
  test::writeFile(autostart.parent_path(), "not a folder");
  toggle("Open at login");
  const std::string refusal = "macOS didn’t let the Hub change Open at Login: Cannot create " +
                              autostart.parent_path().string() + ": Not a directory";
  EXPECT_TRUE(shows("#setting-openAtLogin-error", refusal)) << shown("#setting-openAtLogin-error");
  EXPECT_EQ(reply("setSettings"), (Json{{"ok", false}, {"error", refusal}, {"code", "error"}}));
  EXPECT_EQ(checked("openAtLogin"), false);
  EXPECT_FALSE(settingsFile().contains("openAtLogin")) << settingsFile().dump();

  fs::remove(autostart.parent_path());
  driver->keys(space);
  EXPECT_TRUE(stored("/openAtLogin", true)) << settingsFile().dump();
  EXPECT_TRUE(shows("#setting-openAtLogin-error", ""));
  const std::string entry = test::readFile(autostart);
  EXPECT_NE(
      entry.find("Exec=" + (test::binDir() / "quordsp-hub").lexically_normal().string() + " --background\n"),
      std::string::npos)
      << entry;
  screenshot("settings");
  driver->keys(space);
  EXPECT_TRUE(stored("/openAtLogin", false)) << settingsFile().dump();
  EXPECT_FALSE(fs::exists(autostart));

  // The format choice is what the next install takes, also by keyboard.
  driver->keys(ctrl + "1");
  ASSERT_TRUE(headingIs("Plug-ins"));
  tabTo("Install Forge");
  driver->keys(enter);
  EXPECT_TRUE(cardIs("forge", installed("1.5.1", Json::array({"VST3"})))) << card("forge").dump();
  EXPECT_EQ(lastArgs("install"), (Json{"forge", {{"au", false}, {"vst3", true}}}));
  EXPECT_EQ(installedVersion("vst3", "Forge"), "1.5.1");
  EXPECT_FALSE(fs::exists(home.auDir() / "Forge.component"));

  // Removing asks first, with the harmless answer under the focus.
  tabTo("Remove Forge");
  driver->keys(enter);
  EXPECT_EQ(json::string(js(focusScript), "name"), "Cancel");
  driver->keys(tab);
  EXPECT_EQ(json::string(js(focusScript), "name"), "Move to Trash");
  driver->keys(enter);
  EXPECT_TRUE(cardIs("forge", installable("1.5.1"))) << card("forge").dump();
  EXPECT_TRUE(trashed("Forge.vst3"));
  EXPECT_EQ(problems(), Json::array());
}

TEST_F(PageFlows, AFailedInstallShowsTheCoresMessageOnItsCard) {
  // Something in the way of the VST3 folder: the installer cannot finish.
  test::writeFile(home.vst3Dir(), "not a folder");
  start();
  ASSERT_NO_FATAL_FAILURE(signUp("Ada Quinn", "ada@quordsp.com", "long enough pass"));
  press("Install Drift");
  ASSERT_TRUE(test::waitFor([&] { return !reply("install").is_null(); }, 15s));
  const Json failed = reply("install");
  ASSERT_EQ(failed["ok"], false) << failed.dump();
  EXPECT_FALSE(json::string(failed, "error").empty());
  EXPECT_TRUE(test::waitFor([&] { return card("drift")["error"] == failed["error"]; }, 10s))
      << card("drift").dump();
  // What did get installed shows beside the error, with the way to add the rest.
  EXPECT_TRUE(test::waitFor([&] { return card("drift")["on"] == Json::array({"AU"}); }, 10s))
      << card("drift").dump();
  EXPECT_EQ(installedVersion("au", "Drift"), "1.0.4");
  press("Dismiss");
  EXPECT_TRUE(cardIs("drift", {{"badge", "Installed"},
                               {"version", "Version 1.0.4"},
                               {"on", Json::array({"AU"})},
                               {"actions", {"Add VST3", "Remove", "Details"}},
                               {"error", ""}}))
      << card("drift").dump();
}

/// Wraps the page's requests once more: each "veil" request with what the page showed when it
/// asked (its view and the heading in place) and the answer. While window.__hold is a promise
/// the "out" request waits for it, so that a test can look at the veil over the changed view.
constexpr const char* veilRecorder = R"(
  window.__veils = [];
  window.__hold = null;
  const hub = window.webkit.messageHandlers.hub;
  const post = hub.postMessage.bind(hub);
  hub.postMessage = async (m) => {
    if (!m || m.fn !== 'veil') return post(m);
    const v = { mode: m.args[0], view: document.getElementById('app').dataset.view,
                heading: (document.querySelector('.view-host h1') || {}).textContent || '' };
    window.__veils.push(v);
    if (v.mode === 'out' && window.__hold) await window.__hold;
    v.reply = await post(m);
    return v.reply;
  };
)";

/// A grey-level sketch of a rectangle of the screen: the mean of each 40-pixel cell, and the
/// sum of differences between neighbouring pixels (what a blur takes away).
struct Sketch {
  std::vector<double> cells;
  double edges = 0;
};

Sketch sketch(const test::Screenshot& shot, int x, int y, int width, int height) {
  const auto grey = [&](int i, int j) {
    const unsigned p = shot.pixel(i, j);
    return double((p >> 16 & 0xff) + (p >> 8 & 0xff) + (p & 0xff)) / 3;
  };
  Sketch s;
  for (int cy = y; cy + 40 <= y + height; cy += 40)
    for (int cx = x; cx + 40 <= x + width; cx += 40) {
      double sum = 0;
      for (int j = cy; j < cy + 40; j += 2)
        for (int i = cx; i < cx + 40; i += 2) {
          sum += grey(i, j);
          s.edges += std::abs(grey(i, j) - grey(i + 1, j));
        }
      s.cells.push_back(sum / 400);
    }
  return s;
}

/// Within 2 in every channel.
bool same(unsigned a, unsigned b) {
  for (int shift : {0, 8, 16})
    if (std::abs(int(a >> shift & 0xff) - int(b >> shift & 0xff)) > 2) return false;
  return true;
}

/// Pixels of the box that two screenshots do not show alike.
int differing(const test::Screenshot& a, const test::Screenshot& b, const test::Box& p) {
  int n = 0;
  for (int y = p.y; y < p.y + p.height; ++y)
    for (int x = p.x; x < p.x + p.width; ++x)
      if (!same(a.pixel(x, y), b.pixel(x, y))) ++n;
  return n;
}

/// The screen once two looks a moment apart show the box alike (a caret's blink aside): what
/// was still moving there has come to rest, however slow the machine is.
test::Screenshot steady(const test::Box& p) {
  test::Screenshot last;
  for (int look = 0; look < 60; ++look) {
    std::this_thread::sleep_for(150ms);
    test::Screenshot next;
    if (differing(last, next, p) < 200) return next;
    last = std::move(next);
  }
  return last;
}

double distance(const Sketch& a, const Sketch& b) {
  double d = 0;
  for (std::size_t i = 0; i < std::min(a.cells.size(), b.cells.size()); ++i)
    d += std::abs(a.cells[i] - b.cells[i]);
  return d;
}

struct Veiled : PageFlows {
  // The Hub adds a line here as each of its veil changes ends.
  const fs::path stats = home.root() / "fx-stats";

  void SetUp() override {
    PageFlows::SetUp();
    test::setEnv("QUOR_FX_STATS", stats.c_str());
  }

  std::size_t veilsBlurredIn() {
    const std::string text = test::readFile(stats);
    std::size_t n = 0;
    for (auto at = text.find("quor-fx veil-in "); at != std::string::npos; at = text.find("quor-fx veil-in ", at + 1))
      ++n;
    return n;
  }

  /// The page's rectangle on the screen.
  test::Box page() {
    const auto w = test::hubWindow();
    if (!w) throw std::runtime_error("no window");
    return {w->x, w->y, w->width, w->height};
  }

  Json veils() {
    return js("return window.__veils.map(({mode, view, heading, reply}) => ({mode, view, heading, reply}))");
  }

  bool settledAfter(std::size_t count) {
    return test::waitFor(
        [&] {
          const Json v = veils();
          return v.size() >= count && v.back()["mode"] == "end" && v.back().contains("reply") &&
                 !v.back()["reply"].is_null();
        },
        15s);
  }

  /// Changes the view by change() with the veil held over the new view, and checks what the
  /// screen shows then: the old view, blurred, and none of the new one. The frame is saved as
  /// name.
  void lookUnderTheVeil(const std::function<void()>& change, const std::string& to, const std::string& name) {
    const test::Box p = page();
    const test::Screenshot before = steady(p);
    js("window.__hold = new Promise((r) => { window.__release = r; })");
    const std::size_t count = veils().size(), blurred = veilsBlurredIn();
    change();
    ASSERT_TRUE(test::waitFor(
        [&] {
          const Json v = veils();
          return v.size() > count && v.back()["mode"] == "out";
        },
        15s))
        << screen();
    EXPECT_EQ(heading(), to) << "the view did not change under the veil";
    // The veil's blur has run its course: a loaded machine can stall it for longer than two
    // looks at the screen apart, so the screen alone cannot tell.
    EXPECT_TRUE(test::waitFor([&] { return veilsBlurredIn() > blurred; }, 15s)) << "the veil's blur never ended";
    // Nothing of the page under the veil shows, not even where its blurred pictures thin out
    // along the edges: emptied, the page changes nothing on the screen. A compositor starved on
    // a loaded machine can put the blur's last frame on the screen late, after a look that
    // seemed steady; the look is taken again until it agrees with the one after the page is
    // back.
    auto emptiedLook = [&] {
      js("document.getElementById('app').style.visibility = 'hidden'");
      test::Screenshot e = steady(p);
      js("document.getElementById('app').style.visibility = ''");
      return e;
    };
    test::Screenshot under = steady(p), emptied = emptiedLook();
    for (int look = 0; look < 4; ++look) {
      test::Screenshot again = steady(p);
      if (differing(under, again, p) < 200) break;
      under = std::move(again);
      emptied = emptiedLook();
    }
    int through = 0, x0 = p.x + p.width, y0 = p.y + p.height, x1 = p.x, y1 = p.y;
    for (int y = p.y; y < p.y + p.height; ++y)
      for (int x = p.x; x < p.x + p.width; ++x)
        if (!same(under.pixel(x, y), emptied.pixel(x, y))) {
          ++through;
          x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    std::printf("%s under the veil: %d pixels show the page under it\n", name.c_str(), through);
    EXPECT_LT(through, p.width * p.height / 1000)
        << "the page under the veil shows through it, within (" << x0 - p.x << ", " << y0 - p.y << ") – ("
        << x1 - p.x << ", " << y1 - p.y << ") of the page";
    if (through >= p.width * p.height / 1000) {
      under.save(test::binDir() / ".." / "tests" / ("veil-" + name + "-under.png"), p.x, p.y, p.width, p.height);
      emptied.save(test::binDir() / ".." / "tests" / ("veil-" + name + "-emptied.png"), p.x, p.y, p.width, p.height);
    }
    // Those looks can agree while a starved compositor still shows an earlier frame of the blur:
    // while the page is held under the veil, the screen is looked at, for 10 s at most, until the
    // old view stands blurred.
    const double sharpEdges = sketch(before, p.x, p.y, p.width, p.height).edges;
    test::waitFor(
        [&] {
          if (sketch(under, p.x, p.y, p.width, p.height).edges < 0.5 * sharpEdges) return true;
          under = steady(p);
          return false;
        },
        10s);
    js("window.__hold = null; window.__release()");
    ASSERT_TRUE(headingIs(to));
    ASSERT_TRUE(settledAfter(count + 4));
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(
        under.save(test::binDir() / ".." / "tests" / ("veil-" + name + ".png"), p.x, p.y, p.width, p.height));
    const Sketch was = sketch(before, p.x, p.y, p.width, p.height),
                 veiled = sketch(under, p.x, p.y, p.width, p.height);
    // The new view is painted a while after its heading is in place, and on a loaded machine
    // that while can be long: the screen is looked at, for 10 s at most, until it stands at least
    // twice as far from the veil's picture as the old view does.
    Sketch now;
    test::waitFor(
        [&] {
          now = sketch(steady(p), p.x, p.y, p.width, p.height);
          return distance(veiled, was) < 0.5 * distance(veiled, now);
        },
        10s);
    std::printf("%s under the veil: %.0f from the old view, %.0f from the new; edges %.0f of %.0f\n",
                name.c_str(), distance(veiled, was), distance(veiled, now), veiled.edges, was.edges);
    EXPECT_LT(distance(veiled, was), 0.5 * distance(veiled, now)) << "the veil does not show the old view";
    EXPECT_LT(veiled.edges, 0.5 * was.edges) << "the old view is not blurred";
  }
};

/// Each change, in order: "pic" and "in" while the old view shows, "out" and "end" once the new
/// one is in place, each answered true.
Json underTheVeil(const std::vector<std::pair<std::string, std::string>>& changes) {
  const std::map<std::string, std::string> headings{
      {"signin", "Sign in"}, {"library", "Plug-ins"}, {"settings", "Settings"}};
  Json all = Json::array();
  const Json yes{{"ok", true}, {"data", true}};
  for (const auto& [from, to] : changes)
    for (const char* mode : {"pic", "in", "out", "end"}) {
      const std::string& view = std::string(mode) == "pic" || std::string(mode) == "in" ? from : to;
      all.push_back({{"mode", mode}, {"view", view}, {"heading", headings.at(view)}, {"reply", yes}});
    }
  return all;
}

TEST_F(Veiled, ViewChangesGoUnderTheVeilInOrderShowingTheOldViewBlurred) {
  start();
  ASSERT_TRUE(headingIs("Sign in"));
  js(veilRecorder);
  lookUnderTheVeil([&] { press("Use the demo account"); }, "Plug-ins", "signin-library");
  lookUnderTheVeil([&] { driver->keys(ctrl + "2" + release); }, "Settings", "library-settings");
  driver->keys(ctrl + "1" + release);
  ASSERT_TRUE(headingIs("Plug-ins"));
  ASSERT_TRUE(settledAfter(12));
  tabTo("Account: Demo User");
  driver->keys(enter + down + enter);
  ASSERT_TRUE(headingIs("Sign in"));
  ASSERT_TRUE(settledAfter(16));
  EXPECT_EQ(
      veils(),
      underTheVeil(
          {{"signin", "library"}, {"library", "settings"}, {"settings", "library"}, {"library", "signin"}}));
  EXPECT_EQ(problems(), Json::array());
}

TEST_F(Veiled, WithoutTheVeilTheViewsStillChange) {
  start();
  ASSERT_TRUE(headingIs("Sign in"));
  press("Use the demo account");
  ASSERT_TRUE(headingIs("Plug-ins")) << screen();
  // Full screen the window has no shadow to lay a veil in: "veil" answers false.
  const auto w = test::hubWindow();
  ASSERT_TRUE(w);
  test::setWindowState(w->id, "FULLSCREEN", true);
  ASSERT_TRUE(test::waitFor(
      [&] { return js("return document.documentElement.classList.contains('fullscreen')") == true; }, 10s));
  std::this_thread::sleep_for(1s);  // the shadow fades out
  js(veilRecorder);
  driver->keys(ctrl + "2" + release);
  ASSERT_TRUE(headingIs("Settings")) << screen();
  driver->keys(ctrl + "1" + release);
  ASSERT_TRUE(headingIs("Plug-ins")) << screen();
  press("Account: Demo User");
  press("Sign out");
  ASSERT_TRUE(headingIs("Sign in")) << screen();
  press("Use the demo account");
  ASSERT_TRUE(headingIs("Plug-ins")) << screen();
  const Json no{{"ok", true}, {"data", false}};
  ASSERT_TRUE(test::waitFor([&] { return veils().size() == 4 && !veils().back()["reply"].is_null(); }, 5s))
      << veils().dump();
  EXPECT_EQ(veils(), (Json{{{"mode", "pic"}, {"view", "library"}, {"heading", "Plug-ins"}, {"reply", no}},
                           {{"mode", "pic"}, {"view", "settings"}, {"heading", "Settings"}, {"reply", no}},
                           {{"mode", "pic"}, {"view", "library"}, {"heading", "Plug-ins"}, {"reply", no}},
                           {{"mode", "pic"}, {"view", "signin"}, {"heading", "Sign in"}, {"reply", no}}}));
  EXPECT_EQ(problems(), Json::array());
}

TEST_F(Veiled, WithoutACompositorTheVeilStillCoversTheChange) {
  // Nothing shows through the window then, so it has no margin; the veil lies on the page all
  // the same.
  desktop.stopCompositor();
  start();
  ASSERT_TRUE(headingIs("Sign in"));
  js(veilRecorder);
  press("Use the demo account");
  ASSERT_TRUE(headingIs("Plug-ins")) << screen();
  ASSERT_TRUE(settledAfter(4));
  driver->keys(ctrl + "2" + release);
  ASSERT_TRUE(headingIs("Settings")) << screen();
  ASSERT_TRUE(settledAfter(8));
  EXPECT_EQ(veils(), underTheVeil({{"signin", "library"}, {"library", "settings"}}));
  EXPECT_EQ(problems(), Json::array());
}

}  // namespace
}  // namespace hub
