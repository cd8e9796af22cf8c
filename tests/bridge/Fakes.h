#pragma once
// Recording fakes of the platform services the bridge uses, and a fixture that installs them
// around a real Bridge in a private home.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "bridge/Bridge.h"
#include "platform/Platform.h"
#include "support/TestEnv.h"

namespace hub::test {

/// Blocks run only when the test pumps the queue, on the test's thread, in posting order.
class FakeQueue : public platform::MainQueue {
 public:
  void post(std::function<void()> block) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(block));
    ++postCount_;
    cv_.notify_all();
  }
  void after(double seconds, std::function<void()> block) override {
    std::lock_guard lock(mutex_);
    afters.emplace_back(seconds, std::move(block));
  }
  void every(double seconds, std::function<void()> block) override {
    std::lock_guard lock(mutex_);
    timers.emplace_back(seconds, std::move(block));
  }

  /// Runs everything posted so far and whatever that posts in turn; returns how many ran.
  int runPending() {
    int n = 0;
    while (auto block = take()) {
      (*block)();
      ++n;
    }
    return n;
  }

  /// Runs blocks as they arrive (from any thread) until done() holds; false after a minute
  /// without it, so a reply that never comes fails the test instead of hanging it.
  bool runUntil(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      std::unique_lock lock(mutex_);
      if (!cv_.wait_until(lock, give_up, [this] { return !posted_.empty(); })) return false;
      auto block = std::move(posted_.front());
      posted_.pop_front();
      lock.unlock();
      block();
    }
    return true;
  }

  std::size_t pending() {
    std::lock_guard lock(mutex_);
    return posted_.size();
  }
  std::size_t postCount() {
    std::lock_guard lock(mutex_);
    return postCount_;
  }

  std::vector<std::pair<double, std::function<void()>>> timers;
  std::vector<std::pair<double, std::function<void()>>> afters;

 private:
  std::optional<std::function<void()>> take() {
    std::lock_guard lock(mutex_);
    if (posted_.empty()) return std::nullopt;
    auto block = std::move(posted_.front());
    posted_.pop_front();
    return block;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> posted_;
  std::size_t postCount_ = 0;
};

struct RecordingSink : platform::WebViewSink {
  void evaluateScript(const std::string& script) override { scripts.push_back(script); }
  std::vector<std::string> scripts;
};

struct FakeWorkspace : platform::Workspace {
  bool open(const std::string& uri) override {
    opened.push_back(uri);
    return true;
  }
  std::vector<std::string> opened;
};

struct FakePasteboard : platform::Pasteboard {
  void setText(const std::string& text) override { texts.push_back(text); }
  std::vector<std::string> texts;
};

/// Records every question; `refusal` makes enable and disable fail with that description.
struct FakeLoginItem : platform::LoginItem {
  bool enabled() override {
    calls.push_back("enabled");
    return on;
  }
  void enable() override {
    calls.push_back("enable");
    if (refusal) throw std::runtime_error(*refusal);
    on = true;
  }
  void disable() override {
    calls.push_back("disable");
    if (refusal) throw std::runtime_error(*refusal);
    on = false;
  }
  bool on = false;
  std::optional<std::string> refusal;
  std::vector<std::string> calls;
};

struct FakeClock : platform::Clock {
  double uptime() override { return now; }
  double now = 1000;
};

struct FakePlayer : platform::AudioPlayer {
  explicit FakePlayer(int* plays) : plays_(plays) {}
  void replay() override { ++*plays_; }
  int* plays_;
};

struct FakeAudio : platform::Audio {
  std::unique_ptr<platform::AudioPlayer> load(const std::filesystem::path&, double) override {
    return std::make_unique<FakePlayer>(&plays);
  }
  int plays = 0;
};

/// A Bridge with recording services, in local mode, in a private home; the website points
/// at a closed loopback port unless a test sets QUOR_SITE first.
class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() {
    setEnv("QUOR_API", "local");
    if (!std::getenv("QUOR_SITE")) setEnv("QUOR_SITE", "http://127.0.0.1:1");
    // Nothing a test does may reach a real desktop session.
    setEnv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    platform::install({.queue = &queue,
                       .workspace = &workspace,
                       .pasteboard = &pasteboard,
                       .loginItem = &loginItem,
                       .audio = &audio,
                       .clock = &clock});
  }
  ~BridgeTest() override { platform::install({}); }

  void SetUp() override {
    bridge = Bridge::create();
    bridge->web = sink;
  }

  /// Posts a body as the page would and pumps the queue until its reply arrives.
  Json send(const Json& body) {
    std::optional<Json> reply;
    int replies = 0;
    bridge->receive(body, [&](Json r) {
      reply = std::move(r);
      ++replies;
    });
    EXPECT_TRUE(queue.runUntil([&] { return reply.has_value(); })) << "no reply to " << body.dump();
    queue.runPending();
    EXPECT_EQ(replies, 1) << body.dump();
    return reply.value_or(Json());
  }
  Json call(const std::string& fn, Json args = Json::array()) { return send({{"fn", fn}, {"args", args}}); }

  static Json ok(Json data) { return {{"ok", true}, {"data", std::move(data)}}; }
  static Json fail(const std::string& message, const std::string& code) {
    return {{"ok", false}, {"error", message}, {"code", code}};
  }

  TestHome home;
  FakeQueue queue;
  FakeWorkspace workspace;
  FakePasteboard pasteboard;
  FakeLoginItem loginItem;
  FakeClock clock;
  FakeAudio audio;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<Bridge> bridge;
};

}  // namespace hub::test
