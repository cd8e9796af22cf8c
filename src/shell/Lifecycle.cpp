/*
 * Drives the application from launch to close: a splash, the hand-over to the main window, closing
 * and reopening, and sign-in callbacks. The normal path runs startUp, splashLoaded, showSplash,
 * pageReady, handOver and windowEntrance, linked by timers and host callbacks that can arrive late
 * or in varying order. Flags therefore guard each step: opened_ ends the splash path, pageDone_
 * records that the page is ready or its wait ran out, and splashRun_ makes callbacks of a
 * dismissed splash harmless. Callbacks hold weak pointers, so none keeps the object alive.
 */
#include "shell/Lifecycle.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <thread>
#include <utility>

#include "account/HubError.h"
#include "shell/Links.h"
#include "shell/Once.h"
#include "util/Info.h"

namespace hub {

namespace {

using Policy = ShellHost::Policy;

struct Outcome {
  std::string event;
  Json data;
};

// Runs on the background worker, so every exception becomes an event here; one escaping a detached
// thread would end the process. A returned ticket means that sign-in needs another step.
Outcome finishOutcome(const std::function<std::optional<std::string>(const std::string&)>& finish,
                      const std::string& url) {
  try {
    std::optional<std::string> ticket = finish ? finish(url) : std::nullopt;
    if (ticket) return {"signinMfa", *ticket};
    return {"signedIn", nullptr};
  } catch (const HubError& e) {
    return {"signinError", e.message};
  } catch (const std::exception& e) {
    return {"signinError", std::string(e.what())};
  } catch (...) {
    return {"signinError", "The operation couldn’t be completed."};
  }
}

// Gives a quoted, escaped literal that can stand in a script call. Dumping throws on text that is
// not valid UTF-8, which then becomes an empty literal.
std::string jsonString(const std::string& s) {
  try {
    return Json(s).dump();
  } catch (const Json::exception&) {
    return "\"\"";
  }
}

// Writes the fewest digits that read back as the same double, whatever the locale: 0.5 gives
// "0.5". Infinity and NaN would not be plain number literals, so they become "0".
std::string shortest(double n) {
  if (!std::isfinite(n)) return "0";
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, n);
  return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

}  // namespace

// Resolves once the images are decoded and two animation frames have passed, or after 600 ms at
// the latest. A failed decode is swallowed so that one broken image does not reject the whole
// wait; the second frame callback comes after the first frame had its chance to be drawn.
const char* const Lifecycle::imageDecodingWait =
    "await Promise.race([\n"
    "  Promise.all([...document.images].map((i) => i.decode().catch(() => {})))\n"
    "    .then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))),\n"
    "  new Promise((r) => setTimeout(r, 600))])";

std::shared_ptr<Lifecycle> Lifecycle::create(ShellHost& host, platform::MainQueue& queue,
                                             platform::Clock& clock, bool background) {
  return std::shared_ptr<Lifecycle>(new Lifecycle(host, queue, clock, background));
}

Lifecycle::Lifecycle(ShellHost& host, platform::MainQueue& queue, platform::Clock& clock, bool background)
    : inBackground([](std::function<void()> work) { std::thread(std::move(work)).detach(); }),
      version(json::string(Info::dictionary(), "CFBundleShortVersionString", "dev")),
      build(json::string(Info::dictionary(), "CFBundleVersion", "0")),
      host_(host),
      queue_(queue),
      clock_(clock),
      background_(background),
      launchedAt_(clock.uptime()),
      splashAt_(launchedAt_) {}

bool Lifecycle::backgroundArg(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a == "--background") return true;
  return false;
}

bool Lifecycle::menuBarVisible(const Json& settings) {
  return json::optBool(settings, "menuBar").value_or(true);
}

std::string Lifecycle::splashInitScript(const std::string& version, const std::string& build) {
  return "splashInit({version:'" + version + "', build:'" + build + "', arch:'" + "Intel" + "'})";
}

std::string Lifecycle::splashStepScript(const std::string& a, const std::string& b, double n) {
  return "splashStep(" + jsonString(a) + ", " + jsonString(b) + ", " + shortest(n) + ")";
}

// The block is dropped if the object is gone when the timer fires. weak_from_this needs a shared
// owner, so an instance must come from create(), and calling this in the constructor would queue a
// block that never runs.
void Lifecycle::later(double seconds, std::function<void(Lifecycle&)> block) {
  std::weak_ptr<Lifecycle> weak = weak_from_this();
  queue_.after(seconds, [weak, block = std::move(block)] {
    if (auto self = weak.lock()) block(*self);
  });
}

void Lifecycle::launched() {
  host_.setPolicy(background_ ? Policy::accessory : Policy::regular);
  if (background_) return;
  // An activation in the meantime clears quiet_ through becameActive, and the policy then stays
  // regular.
  later(quietDelay, [](Lifecycle& l) {
    if (l.quiet_) l.host_.setPolicy(Policy::accessory);
  });
}

bool Lifecycle::becameActive() {
  // Only an activation soon after launch counts as the user's start; one at exactly
  // activationWindow is already too late.
  if (!quiet_ || background_ || clock_.uptime() - launchedAt_ >= activationWindow) return false;
  quiet_ = false;
  host_.setPolicy(Policy::regular);
  startUp();
  return true;
}

void Lifecycle::startUp() {
  if (opened_ || splash_) return;
  splash_ = true;
  ++splashRun_;
  host_.openSplash();
  // A page that never reports ready is treated as done after this wait, so the hand-over cannot
  // hang on it.
  later(readyFallback, [](Lifecycle& l) {
    l.pageDone_ = true;
    l.pageReady();
  });
}

void Lifecycle::splashLoaded() {
  const unsigned run = splashRun_;
  later(splashShowDelay, [run](Lifecycle& l) {
    if (l.splashRun_ == run) l.showSplash();
  });
}

void Lifecycle::showSplash() {
  // Once the window is up the splash has nothing left to introduce.
  if (!splash_ || splashShown_ || opened_) return;
  splashShown_ = true;
  // The init script goes first, then the steps that arrived before the splash was shown, in their
  // order. splashShown_ is already set, so later steps go straight to the page.
  host_.evaluateSplash(splashInitScript(version, build));
  for (const Step& s : std::exchange(steps_, {})) host_.evaluateSplash(splashStepScript(s.a, s.b, s.n));
  splashAt_ = clock_.uptime();
  std::weak_ptr<Lifecycle> weak = weak_from_this();
  const unsigned run = splashRun_;
  // A loaded desktop can take a while to show a new window: the splash's time counts from when
  // it is there to be seen.
  host_.presentSplash([weak, run] {
    auto l = weak.lock();
    // A repeated report must not move splashAt_ forward, which would lengthen the splash.
    if (!l || !l->splash_ || l->splashRun_ != run || l->splashOnScreen_) return;
    l->splashOnScreen_ = true;
    l->splashAt_ = l->clock_.uptime();
    // A page that was ready before the splash could show waits no longer than the splash's own time.
    if (l->pageDone_) l->pageReady();
  });
  host_.callAsyncSplash(imageDecodingWait, [weak, run] {
    auto self = weak.lock();
    if (!self || !self->splash_ || self->splashRun_ != run) return;
    // The entrance takes its picture of the card before the card's parts begin to settle.
    self->host_.enterSplash([weak, run] {
      auto l = weak.lock();
      if (!l || l->splashRun_ != run) return;
      l->splashEntered_ = true;
      // handOver may already be waiting for this entrance. Its splashEnterLimit timer is still
      // queued too; whichever fires first opens the window and the other finds opened_ set.
      if (l->enterAwaited_) l->later(splashAfterReady, [](Lifecycle& me) { me.handOver(); });
    });
    self->host_.evaluateSplash("splashIn()");
  });
}

void Lifecycle::splashStep(const std::string& a, const std::string& b, double n) {
  if (splash_ && splashShown_)
    host_.evaluateSplash(splashStepScript(a, b, n));
  else if (!opened_)  // once the window is up no splash will show them
    steps_.push_back({a, b, n});
}

// Called when the page is ready, when its wait runs out and when the splash appears. Whichever
// comes too early returns here and leaves the work to a later call.
void Lifecycle::pageReady() {
  if (!pageDone_ || opened_ || quiet_ || (splash_ && !splashOnScreen_)) return;
  host_.prepareWindow();
  double delay = 0;
  if (splash_) {
    // The rest of the splash's minimum time, but never less than splashAfterReady. If the minimum
    // were 2 s and 0.5 s had passed, the rest would be 1.5 s.
    delay = std::max(splashAtLeast - (clock_.uptime() - splashAt_), splashAfterReady);
    host_.evaluateSplash("splashDone && splashDone()");
  }
  later(delay, [](Lifecycle& l) { l.handOver(); });
}

void Lifecycle::handOver() {
  if (opened_) return;
  // On a busy machine the card may still be coming in when its time is up: it is seen in place
  // before it goes.
  if (splash_ && splashShown_ && !splashEntered_ && !enterAwaited_) {
    // Set once, so the next call goes through even if the entrance never reports its end.
    enterAwaited_ = true;
    later(splashEnterLimit, [](Lifecycle& l) { l.handOver(); });
    return;
  }
  opened_ = true;
  if (!splash_) {
    windowEntrance();
    return;
  }
  dismissSplash();
  later(windowAfterExit, [](Lifecycle& l) { l.windowEntrance(); });
}

// Ends the splash in any state. One that was never shown closes at once; a shown one plays its
// exit and closes in the callback. The new run number cuts off callbacks still pending from it.
void Lifecycle::dismissSplash() {
  if (!splash_) return;
  const bool shown = splashShown_;
  splash_ = false;
  splashShown_ = false;
  splashOnScreen_ = false;
  steps_.clear();
  ++splashRun_;
  if (!shown) {
    host_.closeSplash();
    return;
  }
  std::weak_ptr<Lifecycle> weak = weak_from_this();
  host_.exitSplash([weak] {
    if (auto self = weak.lock()) self->host_.closeSplash();
  });
}

void Lifecycle::windowEntrance() {
  coming_ = true;
  // The page holds still before its snapshot is taken.
  enterPage();
  std::weak_ptr<Lifecycle> weak = weak_from_this();
  host_.enterWindow([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->coming_ = false;
    self->host_.evaluate("window.hubShown && hubShown()");
  });
}

void Lifecycle::ready() {
  pageDone_ = true;
  // Replays an entrance asked for before the page could take it; pageDone_ must be set first or
  // enterPage would skip the script again.
  if (enterWanted_) enterPage();
  pageReady();
}

// Remembers the request for ready() and passes true only while the window's own entrance is
// running.
void Lifecycle::enterPage() {
  enterWanted_ = true;
  if (pageDone_)
    host_.evaluate(std::string("window.hubEnter && hubEnter(") + (coming_ ? "true" : "false") + ")");
}

// Shows the window directly, without its entrance. Setting opened_ first makes pending pageReady
// and handOver timers return without effect.
void Lifecycle::bringUp() {
  quiet_ = false;
  opened_ = true;
  // A splash left on screen would never be handed over once the window is up.
  dismissSplash();
  host_.setPolicy(Policy::regular);
  host_.showWindow();
  enterPage();
}

bool Lifecycle::reopen() {
  if (!host_.windowVisible()) bringUp();
  return true;
}

void Lifecycle::windowAction(const std::string& command) {
  if (command == "close")
    performClose();
  else if (command == "min")
    host_.miniaturize();
}

// Lets the page play its leaving before the window hides. The page's answer and the leaveLimit
// timer share one Once, so a page that never answers still closes.
void Lifecycle::performClose() {
  if (!pageDone_) {
    closeWindow();
    return;
  }
  std::weak_ptr<Lifecycle> weak = weak_from_this();
  auto once = std::make_shared<Once>([weak] {
    if (auto self = weak.lock()) self->closeWindow();
  });
  host_.callAsync("await (window.hubLeave && hubLeave())", [once] { (*once)(); });
  queue_.after(leaveLimit, [once] { (*once)(); });
}

void Lifecycle::closeWindow() {
  // Closing a window that is not on screen is no close at all: nothing to hide, nothing to decide.
  if (!host_.windowVisible()) return;
  host_.hideWindow();
  // With the status item visible the application lives on without a window; otherwise nothing
  // would be left to reach it by, so it ends.
  if (host_.statusVisible())
    host_.setPolicy(Policy::accessory);
  else
    host_.terminate();
}

void Lifecycle::settingsChanged(const Json& settings) {
  host_.setStatusVisible(menuBarVisible(settings));
}

void Lifecycle::open(const std::vector<std::string>& urls) {
  for (const std::string& url : urls) {
    if (!Links::isCallback(url)) continue;
    bringUp();
    std::weak_ptr<Lifecycle> weak = weak_from_this();
    platform::MainQueue* queue = &queue_;
    // The worker gets copies of the URL and of finishSignIn and touches the object only after
    // posting back to the main queue. The queue is held by plain pointer and must outlive the
    // worker.
    inBackground([weak, queue, url, finish = finishSignIn] {
      Outcome outcome = finishOutcome(finish, url);
      queue->post([weak, outcome = std::move(outcome)] {
        auto self = weak.lock();
        if (self && self->emit) self->emit(outcome.event, outcome.data);
      });
    });
  }
}

}  // namespace hub
