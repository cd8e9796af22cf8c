#include "shell/Lifecycle.h"

#include <exception>
#include <thread>

#include "account/HubError.h"
#include "shell/Links.h"
#include "shell/Once.h"

namespace hub {

namespace {

using Policy = ShellHost::Policy;

struct Outcome {
  std::string event;
  Json data;
};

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

}  // namespace

std::shared_ptr<Lifecycle> Lifecycle::create(ShellHost& host, platform::MainQueue& queue,
                                             platform::Clock& clock, bool background) {
  return std::shared_ptr<Lifecycle>(new Lifecycle(host, queue, clock, background));
}

Lifecycle::Lifecycle(ShellHost& host, platform::MainQueue& queue, platform::Clock& clock, bool background)
    : inBackground([](std::function<void()> work) { std::thread(std::move(work)).detach(); }),
      host_(host),
      queue_(queue),
      clock_(clock),
      background_(background),
      launchedAt_(clock.uptime()) {}

bool Lifecycle::backgroundArg(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a == "--background") return true;
  return false;
}

bool Lifecycle::menuBarVisible(const Json& settings) {
  return json::optBool(settings, "menuBar").value_or(true);
}

void Lifecycle::later(double seconds, std::function<void(Lifecycle&)> block) {
  std::weak_ptr<Lifecycle> weak = weak_from_this();
  queue_.after(seconds, [weak, block = std::move(block)] {
    if (auto self = weak.lock()) block(*self);
  });
}

void Lifecycle::launched() {
  host_.setPolicy(background_ ? Policy::accessory : Policy::regular);
  if (background_) return;
  later(quietDelay, [](Lifecycle& l) {
    if (l.quiet_) l.host_.setPolicy(Policy::accessory);
  });
}

bool Lifecycle::becameActive() {
  if (!quiet_ || background_ || clock_.uptime() - launchedAt_ >= activationWindow) return false;
  quiet_ = false;
  host_.setPolicy(Policy::regular);
  startUp();
  return true;
}

void Lifecycle::startUp() {
  if (opened_ || started_) return;
  started_ = true;
  later(readyFallback, [](Lifecycle& l) {
    l.pageDone_ = true;
    l.pageReady();
  });
}

void Lifecycle::pageReady() {
  if (!pageDone_ || opened_ || quiet_) return;
  host_.prepareWindow();
  later(0, [](Lifecycle& l) { l.handOver(); });
}

void Lifecycle::handOver() {
  if (opened_) return;
  opened_ = true;
  host_.showWindow();
  coming_ = true;
  enterPage();
  later(entrance, [](Lifecycle& l) {
    l.coming_ = false;
    l.host_.evaluate("window.hubShown && hubShown()");
  });
}

void Lifecycle::ready() {
  pageDone_ = true;
  if (enterWanted_) enterPage();
  pageReady();
}

void Lifecycle::enterPage() {
  enterWanted_ = true;
  if (pageDone_)
    host_.evaluate(std::string("window.hubEnter && hubEnter(") + (coming_ ? "true" : "false") + ")");
}

void Lifecycle::bringUp() {
  quiet_ = false;
  opened_ = true;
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
