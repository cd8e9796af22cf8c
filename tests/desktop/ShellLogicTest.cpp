// The shell's decisions without a display: the tray menu, where addresses go, the window's
// geometry, and the lifecycle of start, show, close and sign-in callbacks, with a recording
// window system, a hand-driven main queue and clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "account/HubError.h"
#include "shell/Frame.h"
#include "shell/Lifecycle.h"
#include "shell/Links.h"
#include "shell/StatusMenu.h"
#include "shell/UpdateNotice.h"
#include "support/TestEnv.h"

namespace hub {
namespace {

// ---------------------------------------------------------------------------------------------
// Tray menu

struct Row {
  std::string title;
  bool enabled;
  std::string action;
};

// Drops the separators, so the indexes in the tests count entries alone: 0 is the account line, 3
// the check and 4 the update of everything.
std::vector<Row> rows(const StatusMenu::State& s) {
  std::vector<Row> out;
  for (const auto& item : StatusMenu::items(s))
    if (item.kind != StatusMenu::Kind::separator) out.push_back({item.title, item.enabled, item.action});
  return out;
}

TEST(StatusMenu, SignedOutOffersOnlyOpenAndQuit) {
  const auto r = rows({});
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[0].title, "Not signed in");
  EXPECT_FALSE(r[0].enabled);
  const std::map<std::string, bool> enabled = {{"Open QuorDSP Hub", true},   {"My Plugins", false},
                                               {"Check for Updates", false}, {"Update All", false},
                                               {"Settings…", false},         {"Quit QuorDSP Hub", true}};
  // Row 0 was checked above. The lookup with at() throws for a title missing from the map, so an
  // unexpected entry fails the test instead of passing unnoticed.
  for (std::size_t i = 1; i < r.size(); ++i) EXPECT_EQ(r[i].enabled, enabled.at(r[i].title)) << r[i].title;
}

TEST(StatusMenu, TitlesAndStatesFollowTheAccount) {
  struct Case {
    const char* name;  // nullptr: nobody signed in
    std::int64_t updates;
    bool busy;
    std::string first, check, updateAll;
    bool checkOn, updateAllOn;
  };
  // The count appears in the title whenever it is above zero, even with nobody signed in, but the
  // entry is enabled only for an account with updates. A running check disables the check entry
  // and leaves the update entry alone.
  const std::vector<Case> cases = {
      {"Ann", 0, false, "Signed in as Ann", "Check for Updates", "Update All", true, false},
      {"Ann", 3, false, "Signed in as Ann", "Check for Updates", "Update All (3)", true, true},
      {"Ann", 1, true, "Signed in as Ann", "Checking…", "Update All (1)", false, true},
      {"", 0, false, "Signed in as ", "Check for Updates", "Update All", true, false},
      {nullptr, 5, true, "Not signed in", "Checking…", "Update All (5)", false, false},
  };
  for (const Case& c : cases) {
    StatusMenu::State state;
    // A null name leaves the optional empty, while "" is a signed-in account with an empty name.
    // The two must stay apart, because they give different titles and enabled states.
    if (c.name) state.name = c.name;
    state.updates = c.updates;
    state.busy = c.busy;
    const auto r = rows(state);
    SCOPED_TRACE(c.first + " / " + c.updateAll);
    EXPECT_EQ(r[0].title, c.first);
    EXPECT_EQ(r[3].title, c.check);
    EXPECT_EQ(r[3].enabled, c.checkOn);
    EXPECT_EQ(r[4].title, c.updateAll);
    EXPECT_EQ(r[4].enabled, c.updateAllOn);
  }
}

TEST(StatusMenu, LayoutHasSeparatorsKeysAndActionsInOrder) {
  StatusMenu::State ann;
  ann.name = "Ann";
  ann.updates = 2;
  const auto items = StatusMenu::items(ann);
  // Each item shrinks to one string: "-" for a separator, its action, or its key in angle brackets
  // if it has no action. The account line therefore reads "<>" and the quit entry "<q>".
  std::vector<std::string> shape;
  for (const auto& i : items)
    shape.push_back(i.kind == StatusMenu::Kind::separator ? "-"
                    : i.action.empty()                    ? "<" + i.key + ">"
                                                          : i.action);
  EXPECT_EQ(shape, (std::vector<std::string>{"<>", "-", "open", "installed", "-", "check", "updateAll", "-",
                                             "settings", "-", "<q>"}));
  // These indexes include the separators, unlike those from rows(): settings is item 8 and quit
  // item 10.
  EXPECT_EQ(items[8].key, ",");
  EXPECT_EQ(items[10].kind, StatusMenu::Kind::quit);
}

TEST(StatusMenu, StatusRecordIsReadWithDefaultsForMistypedValues) {
  auto s = StatusMenu::stateFrom(Json{{"name", "Ann"}, {"updates", 4}, {"busy", true}});
  EXPECT_EQ(s.name, "Ann");
  EXPECT_EQ(s.updates, 4);
  EXPECT_TRUE(s.busy);
  // Each field falls back on its own: a number is no name, 2.5 is no whole count, and the text
  // "yes" is no boolean.
  s = StatusMenu::stateFrom(Json{{"name", 7}, {"updates", 2.5}, {"busy", "yes"}});
  EXPECT_FALSE(s.name);
  EXPECT_EQ(s.updates, 0);
  EXPECT_FALSE(s.busy);
  // A record that is no object at all must give the defaults too, not an exception.
  s = StatusMenu::stateFrom(Json::array());
  EXPECT_FALSE(s.name);
  // This is 2^64 − 1, which does not fit the signed count. A plain conversion would wrap to −1, so
  // the test asks for a positive result.
  s = StatusMenu::stateFrom(Json{{"updates", 18446744073709551615ull}});
  EXPECT_GT(s.updates, 0);
}

TEST(StatusMenu, PickOpensTheWindowExceptForCheckAndPassesTheRestOn) {
  struct Case {
    std::string action;
    int opens;
    std::vector<std::string> sent;
  } cases[] = {{"open", 1, {}},
               {"installed", 1, {"installed"}},
               {"check", 0, {"check"}},
               {"updateAll", 1, {"updateAll"}},
               {"settings", 1, {"settings"}},
               {"", 0, {}}};
  // "open" is used up by showing the window and is not sent on, "check" is sent without opening
  // it, and an empty action, as the account line and quit carry, does neither.
  for (const Case& c : cases) {
    int opens = 0;
    std::vector<std::string> sent;
    StatusMenu::pick(
        c.action, [&] { ++opens; }, [&](const std::string& a) { sent.push_back(a); });
    EXPECT_EQ(opens, c.opens) << c.action;
    EXPECT_EQ(sent, c.sent) << c.action;
  }
}

TEST(UpdateNotice, OnlyATrayCheckThatEndsWithUpdatesWhileTheWindowIsClosedNotifies) {
  // One status report: busy true while a check runs, and the first report with busy false after it
  // ends the check.
  struct Record {
    bool busy;
    std::int64_t updates;
    bool windowVisible;
  };
  struct Case {
    const char* what;
    bool chosen;
    std::vector<Record> records;
    std::optional<std::string> title;  ///< of the notice the last record brings, if any
  };
  // A notice needs a chosen check, a busy record after it, and then an idle record with updates
  // while the window is closed. In the last case the first idle record comes before the check has
  // started, so it must neither notify nor use up the choice: the notice comes at the third
  // record, with its count of 3.
  const std::vector<Case> cases = {
      {"finds two, window closed", true, {{true, 0, false}, {false, 2, false}}, "2 updates available"},
      {"finds one", true, {{true, 0, false}, {false, 1, false}}, "1 update available"},
      {"finds none", true, {{true, 0, false}, {false, 0, false}}, std::nullopt},
      {"window opened meanwhile", true, {{true, 0, false}, {false, 2, true}}, std::nullopt},
      {"a check the tray did not ask for", false, {{true, 0, false}, {false, 2, false}}, std::nullopt},
      {"records before the check starts",
       true,
       {{false, 2, false}, {true, 2, false}, {false, 3, false}},
       "3 updates available"},
  };
  for (const Case& c : cases) {
    UpdateNotice notice;
    if (c.chosen) notice.checkChosen();
    std::vector<std::optional<UpdateNotice::Text>> out;
    for (const Record& r : c.records)
      out.push_back(notice.status({"Ann", r.updates, r.busy}, r.windowVisible));
    // Only the last record of a case may bring a notice, so the loop stops one short of the end.
    for (std::size_t i = 0; i + 1 < out.size(); ++i) EXPECT_FALSE(out[i]) << c.what << " record " << i;
    EXPECT_EQ(out.back() ? std::optional(out.back()->title) : std::nullopt, c.title) << c.what;
    // One notice per chosen check: the next check that runs on its own says nothing.
    notice.status({"Ann", 0, true}, false);
    // The choice must be used up even in the cases that gave no notice. Otherwise this later
    // check, which nobody chose, would announce its 5 updates.
    EXPECT_FALSE(notice.status({"Ann", 5, false}, false)) << c.what;
  }
  // One update is worded in the singular and four in the plural, in the body as well as in the
  // title.
  EXPECT_EQ(UpdateNotice::text(1).body, "Open QuorDSP Hub to update the plug-in.");
  EXPECT_EQ(UpdateNotice::text(4).body, "Open QuorDSP Hub to update your plug-ins.");
}

TEST(StatusMenu, IconFilesPreferTheResourceFolderAndSkipMissingOnes) {
  test::TestHome home;
  const auto res = home.root() / "res";
  test::writeFile(res / "menubar.png", "1");
  // The same name in both folders must yield one entry, the one from the resource folder itself.
  test::writeFile(res / "mac/Resources/menubar.png", "shadowed");
  test::writeFile(res / "mac/Resources/menubar@3x.png", "3");
  const auto files = StatusMenu::iconFiles(res);
  // Three files exist, but one is shadowed, and the missing sizes leave no gaps in the list.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], res / "menubar.png");
  EXPECT_EQ(files[1], res / "mac/Resources/menubar@3x.png");
  // A folder that does not exist gives an empty list and no error.
  EXPECT_TRUE(StatusMenu::iconFiles(home.root() / "none").empty());
}

// ---------------------------------------------------------------------------------------------
// Addresses

TEST(Links, OnlyLowerCaseWebSchemesGoToTheBrowserAndOnlyQuorhubIsACallback) {
  // The scheme is compared with its case and from the first character. An address that merely
  // contains "https:" further on, or whose scheme just starts like the callback scheme, belongs to
  // neither group.
  struct Case {
    const char* uri;
    bool browser, callback;
  } cases[] = {
      {"https://quordsp.com/x", true, false},
      {"http://127.0.0.1:8080/", true, false},
      {"HTTPS://quordsp.com", false, false},
      {"hub://app/index.html", false, false},
      {"mailto:a@b.c", false, false},
      {"quorhub://signin?code=1", false, true},
      {"QuorHub://signin?code=1", false, false},
      {"quorhubx://signin", false, false},
      {"about:blank", false, false},
      {"", false, false},
      {"/relative/https:x", false, false},
      {"1https://x", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Links::opensInBrowser(c.uri), c.browser) << c.uri;
    EXPECT_EQ(Links::isCallback(c.uri), c.callback) << c.uri;
  }
}

// ---------------------------------------------------------------------------------------------
// Geometry

TEST(Frame, CentresInTheWorkAreaOfThePointersMonitorWithWholePoints) {
  // Each monitor has its full bounds first and its work area second: the pointer is matched
  // against the bounds, and the window is centred in the work area. The odd width of 1281 forces a
  // half point, to pin the rounding.
  const std::vector<Frame::Monitor> monitors = {
      {{0, 0, 1920, 1080}, {0, 27, 1920, 1053}},
      {{1920, 0, 1281, 1024}, {1920, 0, 1281, 1000}},
  };
  struct Case {
    // The first case covers x = 440 and y = 214. On the second monitor y is (1000 − 680) / 2 =
    // 160. Halves round up on both axes, as 213.5 and 2040.5 show.
    Frame::Point pointer;
    std::optional<std::size_t> primary;
    std::optional<Frame::Point> origin;
  } cases[] = {
      {{100, 100}, 0, Frame::Point{440, 214}},  // (1920 − 1040) / 2, 27 + (1053 − 680) / 2 = 213.5 → 214
      {{2000, 10}, 0, Frame::Point{2041, 160}},    // 1920 + 640.5 − 520 = 2040.5 → 2041
      {{1920, 500}, 0, Frame::Point{2041, 160}},   // the left edge belongs to the second monitor
      {{5000, 5000}, 1, Frame::Point{2041, 160}},  // off every monitor: the primary one
      {{5000, 5000}, std::nullopt, std::nullopt},  // no primary either: the platform centres
  };
  for (const Case& c : cases) {
    auto o = Frame::centre(c.pointer, monitors, c.primary, 1040, 680);
    // This has to be an ASSERT: below, the expected origin is dereferenced whenever the result has
    // a value.
    ASSERT_EQ(o.has_value(), c.origin.has_value()) << c.pointer.x;
    if (o) {
      EXPECT_EQ(o->x, c.origin->x) << c.pointer.x;
      EXPECT_EQ(o->y, c.origin->y) << c.pointer.x;
    }
  }
  // The primary index 0 points past the end of an empty list, so it must be checked against the
  // list before use.
  EXPECT_FALSE(Frame::centre({0, 0}, {}, 0, 1040, 680));
}

TEST(Frame, DragStripIsTheTopWithoutTheLeftAndRightControls) {
  // The strip's edges for a window 1040 wide: x = 93 drags and 92 does not, 519.9 drags and 520
  // does not, and y runs from 0 up to but not including 52.
  struct Case {
    double x, y;
    bool drags;
  } cases[] = {{93, 51, true},   {93, 52, false}, {92, 10, false},  {519.9, 10, true},
               {520, 10, false}, {300, 0, true},  {1000, 10, false}};
  for (const Case& c : cases) EXPECT_EQ(Frame::inDragStrip(c.x, c.y, 1040), c.drags) << c.x << "," << c.y;
}

TEST(Frame, SavedFrameComesBackOnlyWhenItIsWholeAndReachable) {
  const std::vector<Frame::Monitor> monitors = {{{0, 0, 1600, 1000}, {0, 0, 1600, 1000}}};
  const Frame::Rect saved{100, 50, 1200, 700};
  // Saving and reading back must give exactly the same rectangle, or the window would drift a
  // little with every start.
  auto back = Frame::fromJson(Frame::toJson(saved));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, saved);
  EXPECT_EQ(Frame::restorable(saved, monitors), saved);

  // Each text is valid JSON but no usable frame: a missing height, a string for a number, a
  // negative width, an array and null. Reading them must give nothing rather than throw.
  for (const char* bad :
       {R"({"x": 1, "y": 2, "width": 1000})", R"({"x": "1", "y": 2, "width": 1000, "height": 700})",
        R"({"x": 1, "y": 2, "width": -5, "height": 700})", "[1, 2, 3, 4]", "null"})
    EXPECT_FALSE(Frame::fromJson(*json::parse(bad))) << bad;

  // A frame below the minimum is enlarged to 960 by 620 and keeps its corner; it is not refused.
  EXPECT_EQ(Frame::restorable({10, 10, 400, 300}, monitors), (Frame::Rect{10, 10, 960, 620}));
  EXPECT_FALSE(Frame::restorable({3000, 10, 1040, 680}, monitors));  // its monitor is gone
  EXPECT_FALSE(Frame::restorable({100, -40, 1040, 680}, monitors));  // strip above the screen
  // For a width of 1040 the draggable strip ends at 520 from the window's left edge, so at x =
  // −300 it still reaches to about 220 on the screen, where the pointer can grab it.
  EXPECT_TRUE(Frame::restorable({-300, 300, 1040, 680}, monitors));  // partly off screen is fine
}

TEST(Frame, LeavingAFullScreenWithNoWindowedFrameInsetsItButNotBelowTheMinimum) {
  // The inset is 120 on the left and right and 80 at the top and bottom: 1600 − 240 = 1360 and
  // 1000 − 160 = 840.
  EXPECT_EQ(Frame::leavingFullScreen({0, 0, 1600, 1000}), (Frame::Rect{120, 80, 1360, 840}));
  // Here the inset would leave 784 by 540, so the minimum of 960 by 620 takes over. The corner is
  // still inset, 1920 + 120 = 2040.
  EXPECT_EQ(Frame::leavingFullScreen({1920, 0, 1024, 700}), (Frame::Rect{2040, 80, 960, 620}));
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

struct FakeQueue : platform::MainQueue {
  struct Timer {
    double due;
    // Breaks ties between blocks due at the same time, so that they run in the order they were
    // posted, as on a real queue.
    int order;
    std::function<void()> block;
  };
  // Virtual seconds that move only in advance(), so the tests never sleep and their times are
  // exact up to rounding.
  double now = 0;
  int counter = 0;
  std::vector<Timer> timers;
  // Posted work is a timer with no delay. It does not run inside post(), and advance(0) is enough
  // to deliver it.
  void post(std::function<void()> block) override { after(0, std::move(block)); }
  void after(double seconds, std::function<void()> block) override {
    timers.push_back({now + seconds, counter++, std::move(block)});
  }
  // Repeating timers are dropped, so nothing in these tests may depend on one firing.
  void every(double, std::function<void()>) override {}
  /// Runs everything due until `seconds` from now, in time and posting order.
  void advance(double seconds) {
    const double until = now + seconds;
    while (true) {
      // The earliest timer is looked up afresh each round, because a block may add timers that are
      // themselves due before `until`.
      auto next = std::min_element(timers.begin(), timers.end(), [](const Timer& a, const Timer& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
      });
      // The tolerance absorbs rounding in sums such as 0.49 + 0.01, which could otherwise leave a
      // timer that is due now just out of reach.
      if (next == timers.end() || next->due > until + 1e-9) break;
      // The timer is moved out and erased before its block runs. The block may append to `timers`,
      // which can reallocate the vector and leave `next` dangling.
      Timer t = std::move(*next);
      timers.erase(next);
      // Time steps to the timer's own due moment, so delays started inside the block count from
      // there and not from the end of the advance. The max keeps the time from stepping back.
      now = std::max(now, t.due);
      t.block();
    }
    now = until;
  }
};

// Reads the queue's time, so uptimes and timers cannot disagree. The offset of 1000 means that
// code must measure from the launch and cannot take the uptime itself for the time since then. The
// queue is not owned and must outlive the clock.
struct FakeClock : platform::Clock {
  FakeQueue* queue;
  explicit FakeClock(FakeQueue* q) : queue(q) {}
  double uptime() override { return 1000 + queue->now; }
};

// Writes each command down as text in one list, so tests can check order across the window, the
// splash and the tray. Completion callbacks are mostly stored instead of called, which leaves it
// to the test when an animation ends, or whether it does.
struct FakeHost : ShellHost {
  std::vector<std::string> calls;
  bool visible = false, status = true;
  // The completions of callAsync, in call order. A test runs one to say that the page's leave
  // animation has finished, or holds it back to let the time limit win.
  std::vector<std::function<void()>> pendingLeaves;
  void setPolicy(Policy p) override { calls.push_back(p == Policy::regular ? "regular" : "accessory"); }
  bool windowVisible() override { return visible; }
  void prepareWindow() override { calls.push_back("prepare"); }
  void showWindow() override {
    visible = true;
    calls.push_back("show");
  }
  void hideWindow() override {
    visible = false;
    calls.push_back("hide");
  }
  void miniaturize() override { calls.push_back("min"); }
  // Page scripts are recorded without a prefix, while those for the splash start with "splash ",
  // so the same script sent to the wrong page would show.
  void evaluate(const std::string& script) override { calls.push_back(script); }
  void callAsync(const std::string& body, std::function<void()> done) override {
    calls.push_back("async " + body);
    pendingLeaves.push_back(std::move(done));
  }
  void setStatusVisible(bool v) override {
    status = v;
    calls.push_back(v ? "status on" : "status off");
  }
  bool statusVisible() override { return status; }
  void terminate() override { calls.push_back("terminate"); }
  std::vector<std::function<void()>> entrances, splashWaits, splashExits;
  void enterWindow(std::function<void()> done) override {
    // The window counts as visible from the start of its entrance, not from its end.
    visible = true;
    calls.push_back("enter window");
    entrances.push_back(std::move(done));
  }
  void openSplash() override { calls.push_back("open splash"); }
  void evaluateSplash(const std::string& script) override { calls.push_back("splash " + script); }
  void callAsyncSplash(const std::string& body, std::function<void()> done) override {
    calls.push_back("splash async " + body);
    splashWaits.push_back(std::move(done));
  }
  /// The splash is on screen at once unless a test holds it back (splashLate).
  bool splashLate = false;
  std::vector<std::function<void()>> splashOnScreen;
  void presentSplash(std::function<void()> onScreen) override {
    calls.push_back("present splash");
    if (splashLate)
      splashOnScreen.push_back(std::move(onScreen));
    else
      onScreen();
  }
  /// The card comes in at once unless a test keeps its entrance going (cardComing).
  bool cardComing = false;
  std::vector<std::function<void()>> splashEntered;
  void enterSplash(std::function<void()> entered) override {
    calls.push_back("enter splash");
    if (cardComing)
      splashEntered.push_back(std::move(entered));
    else
      entered();
  }
  void exitSplash(std::function<void()> done) override {
    calls.push_back("exit splash");
    splashExits.push_back(std::move(done));
  }
  void closeSplash() override { calls.push_back("close splash"); }
  // Picks the entries that start with "splash " and cuts those seven characters off, so an
  // asynchronous call reads "async …". Entries such as "open splash" do not start that way and are
  // left out.
  std::vector<std::string> splashCalls() const {
    std::vector<std::string> out;
    for (const std::string& c : calls)
      if (c.starts_with("splash ")) out.push_back(c.substr(7));
    return out;
  }
  bool called(const std::string& c) const { return std::find(calls.begin(), calls.end(), c) != calls.end(); }
  long count(const std::string& c) const { return std::count(calls.begin(), calls.end(), c); }
};

struct LifecycleTest : ::testing::Test {
  FakeQueue queue;
  FakeClock clock{&queue};
  FakeHost host;
  std::vector<std::pair<std::string, Json>> events;
  // The callbacks are set before launched(), so whatever the launch starts finds them in place.
  // Tests that need finishSignIn, a version or a build set them on the returned object afterwards.
  std::shared_ptr<Lifecycle> make(bool background = false) {
    auto l = Lifecycle::create(host, queue, clock, background);
    l->emit = [this](const std::string& n, const Json& d) { events.emplace_back(n, d); };
    l->inBackground = [](std::function<void()> work) { work(); };  // the worker's result still arrives posted
    l->launched();
    return l;
  }
};

TEST_F(LifecycleTest, BackgroundArgumentMustMatchExactly) {
  EXPECT_TRUE(Lifecycle::backgroundArg({"hub", "x", "--background"}));
  // The whole argument is compared, with its case: another spelling, a single dash or an added
  // value does not count.
  EXPECT_FALSE(Lifecycle::backgroundArg({"hub", "--Background", "-background", "--background=1"}));
}

/// A normal start up to the splash on screen: active at once, its page loaded 0.3 s later, and
/// (with cardIn) its card's images decoded and the card come in at once.
std::shared_ptr<Lifecycle> startWithSplash(LifecycleTest& t, bool cardIn = true) {
  auto l = t.make();
  l->version = "1.4.0";
  l->build = "212";
  // A true result means that this activation was taken as a normal start, which opens the splash.
  EXPECT_TRUE(l->becameActive());
  EXPECT_TRUE(t.host.called("open splash"));
  t.queue.advance(0.3);
  l->splashLoaded();
  t.queue.advance(Lifecycle::splashShowDelay);
  EXPECT_TRUE(t.host.called("present splash"));
  // Ending the image wait lets the card enter. With cardComing set, the fake keeps that entrance
  // open, so the card is asked for but not yet in place.
  if (cardIn) t.host.splashWaits.at(0)();
  return l;
}

TEST_F(LifecycleTest, HandOverWaitsForTheSplashsTimeThenTheWindowEntersAfterItsExit) {
  struct Case {
    double readyAfter;     // since the splash appeared
    double handOverAfter;  // since the page was ready
  };
  // The splash leaves at the later of two moments: 2.8 s after it appeared or 0.5 s after the page
  // was ready. Ready at 1.0 leaves 1.8 to wait and ready at 2.0 leaves 0.8. At 2.5 the half second
  // wins, since 3.0 is later than 2.8, and so it does at 5.0.
  for (const Case c : {Case{1.0, 1.8}, Case{2.0, 0.8}, Case{2.5, 0.5}, Case{5.0, 0.5}}) {
    SCOPED_TRACE(c.readyAfter);
    // The host is reset in place, so its record starts empty for each round. The queue keeps its
    // time and leftover timers, which is why all waits here are relative.
    host = FakeHost();
    auto l = startWithSplash(*this);
    queue.advance(c.readyAfter);
    EXPECT_FALSE(host.visible);
    l->ready();
    // The window is prepared as soon as the page is ready, while it is still hidden and the splash
    // has time left.
    EXPECT_TRUE(host.called("prepare"));
    EXPECT_EQ(host.splashCalls().back(), "splashDone && splashDone()");
    // The pair of steps brackets the moment: nothing may happen a hundredth of a second early, and
    // everything must have happened once that hundredth has passed.
    queue.advance(c.handOverAfter - 0.01);
    EXPECT_FALSE(host.called("exit splash"));
    EXPECT_FALSE(l->opened());
    queue.advance(0.01);
    EXPECT_TRUE(host.called("exit splash"));
    // The lifecycle counts as opened once the hand-over starts, before the window itself is on
    // screen.
    EXPECT_TRUE(l->opened());
    // The window follows the splash out 0.36 s later, its page told that the entrance is native.
    queue.advance(Lifecycle::windowAfterExit - 0.01);
    EXPECT_FALSE(host.called("enter window"));
    queue.advance(0.01);
    ASSERT_EQ(host.entrances.size(), 1u);
    EXPECT_TRUE(l->coming());
    EXPECT_EQ(host.calls.end()[-2], "window.hubEnter && hubEnter(true)");
    EXPECT_EQ(host.calls.back(), "enter window");
    // The splash's exit and the window's entrance end independently. Here the exit ends first: the
    // splash is closed, but the page must not hear that it is shown until the entrance is over as
    // well.
    host.splashExits.at(0)();
    EXPECT_EQ(host.calls.back(), "close splash");
    EXPECT_FALSE(host.called("window.hubShown && hubShown()"));
    host.entrances[0]();
    EXPECT_FALSE(l->coming());
    EXPECT_EQ(host.calls.back(), "window.hubShown && hubShown()");
    // The 2-second quiet rule and the 9-second fallback find nothing left to do.
    queue.advance(20);
    EXPECT_EQ(host.count("accessory"), 0);
    EXPECT_EQ(host.count("enter window"), 1);
    EXPECT_EQ(host.count("exit splash"), 1);
    EXPECT_EQ(host.count("show"), 0);
  }
}

TEST_F(LifecycleTest, SplashGetsItsVersionQueuedStepsInOrderAndItsEntranceAfterTheImages) {
  auto l = make();
  l->version = "1.4.0";
  l->build = "212";
  l->becameActive();
  // Steps reported before the splash page can run scripts have to be kept, or the first messages
  // would be lost.
  l->splashStep("start", "Starting…", 0.15);
  l->splashStep("library", "Loading your plug-ins…", 0.45);
  queue.advance(1);
  l->splashLoaded();
  l->splashStep("ready", "3 plug-ins ready", 1);  // still queued: the splash shows 0.05 s later
  // Loading alone sends nothing. The queue is emptied when the show delay has passed, so a step
  // that arrives between the two still keeps its place.
  EXPECT_TRUE(host.splashCalls().empty());
  queue.advance(Lifecycle::splashShowDelay);
  // The order matters: the init call comes first, the steps follow as they were reported, and the
  // wait for the images comes last.
  EXPECT_EQ(host.splashCalls(), (std::vector<std::string>{
                                    "splashInit({version:'1.4.0', build:'212', arch:'Intel'})",
                                    R"(splashStep("start", "Starting…", 0.15))",
                                    R"(splashStep("library", "Loading your plug-ins…", 0.45))",
                                    R"(splashStep("ready", "3 plug-ins ready", 1))",
                                    std::string("async ") + Lifecycle::imageDecodingWait,
                                }));
  EXPECT_TRUE(l->splashShown());
  EXPECT_FALSE(host.called("enter splash"));  // the card enters once its images are decoded
  host.splashWaits.at(0)();
  EXPECT_EQ(host.calls.end()[-2], "enter splash");
  EXPECT_EQ(host.calls.back(), "splash splashIn()");
  l->splashStep("x", "Now", 0.5);  // once shown: at once
  EXPECT_EQ(host.splashCalls().back(), R"(splashStep("x", "Now", 0.5))");
  // The script is pinned as a whole. A failed decode counts as finished, because its catch keeps
  // Promise.all from rejecting, and the 600 ms timer wins the race if an image never settles, so
  // the card enters either way.
  EXPECT_EQ(std::string(Lifecycle::imageDecodingWait),
            "await Promise.race([\n"
            "  Promise.all([...document.images].map((i) => i.decode().catch(() => {})))\n"
            "    .then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))),\n"
            "  new Promise((r) => setTimeout(r, 600))])");
}

TEST_F(LifecycleTest, SplashStepTextsQuoteTheirStringsAndWriteTheShortestNumber) {
  struct Case {
    std::string a, b;
    double n;
    std::string script;
  };
  // Numbers are written in the shortest form that reads back to the same value: 1 has no decimals
  // and 0.1 + 0.2 keeps its seventeen digits. Strings are quoted with their quotes, newlines and
  // backslashes escaped, and text that is not UTF-8 becomes an empty string.
  const std::vector<Case> cases = {
      {"a", "b", 1, R"(splashStep("a", "b", 1))"},
      {"a", "b", 0.1 + 0.2, R"(splashStep("a", "b", 0.30000000000000004))"},
      {"a", "b", 1e21, R"(splashStep("a", "b", 1e+21))"},
      {"a", "b", -2.5, R"(splashStep("a", "b", -2.5))"},
      {"it's \"x\"", "line\nnext\\", 0, R"(splashStep("it's \"x\"", "line\nnext\\", 0))"},
      {"</script>", "", 0, R"(splashStep("</script>", "", 0))"},
      {"\xff\xfe", "ok", 0, R"(splashStep("", "ok", 0))"},  // not UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(Lifecycle::splashStepScript(c.a, c.b, c.n), c.script);
  EXPECT_EQ(Lifecycle::splashInitScript("dev", "0"), "splashInit({version:'dev', build:'0', arch:'Intel'})");
}

TEST_F(LifecycleTest, PageReadyBeforeTheSplashShowsWaitsOnlyForTheSplashsTime) {
  auto l = make();
  l->becameActive();
  l->ready();  // the splash page has not loaded yet
  // Preparing the window belongs to the hand-over to the splash, so an early ready is remembered
  // until the splash is on screen.
  EXPECT_FALSE(host.called("prepare"));
  queue.advance(0.5);
  l->splashLoaded();
  queue.advance(Lifecycle::splashShowDelay);
  EXPECT_TRUE(host.called("prepare"));
  host.splashWaits.at(0)();
  // The half second after ready runs out well within the splash's own time, so that time alone
  // decides.
  queue.advance(Lifecycle::splashAtLeast - 0.01);
  EXPECT_FALSE(host.called("exit splash"));
  queue.advance(0.01);
  EXPECT_TRUE(host.called("exit splash"));
}

// On a busy machine the card can still be coming in when the splash's time is up: it is seen
// in place for half a second before it goes, and a card that never comes in holds the window
// back no more than three seconds.
TEST_F(LifecycleTest, HandOverWaitsForACardStillComingInButNotForEver) {
  for (const bool comes : {true, false}) {
    SCOPED_TRACE(comes);
    host = FakeHost();
    host.cardComing = true;
    auto l = startWithSplash(*this);
    ASSERT_EQ(host.splashEntered.size(), 1u);
    l->ready();
    // One second past the moment at which the hand-over would normally happen; the card that is
    // still coming in holds it back.
    queue.advance(Lifecycle::splashAtLeast + 1);
    EXPECT_FALSE(host.called("exit splash"));
    if (comes) {
      host.splashEntered.at(0)();
      queue.advance(Lifecycle::splashAfterReady - 0.01);
      EXPECT_FALSE(host.called("exit splash"));
      queue.advance(0.01);
    } else {
      // The hand-over was due a second ago, and waits splashEnterLimit from then.
      queue.advance(Lifecycle::splashEnterLimit - 1 - 0.01);
      EXPECT_FALSE(host.called("exit splash"));
      queue.advance(0.01);
    }
    EXPECT_TRUE(host.called("exit splash"));
    EXPECT_EQ(host.count("exit splash"), 1);
    // Whichever of the two came first, the card or the limit, the other must not start a second
    // exit.
    queue.advance(Lifecycle::splashEnterLimit);
    EXPECT_EQ(host.count("exit splash"), 1);
    EXPECT_TRUE(host.called("enter window"));
  }
}

// A loaded desktop may show the splash a while after it was asked to: the splash's time
// counts from when it is to be seen, also for a page that was ready before then.
TEST_F(LifecycleTest, SplashsTimeCountsFromWhenItIsOnScreen) {
  for (const bool readyFirst : {false, true}) {
    SCOPED_TRACE(readyFirst);
    host = FakeHost();
    host.splashLate = true;
    auto l = startWithSplash(*this);
    ASSERT_EQ(host.splashOnScreen.size(), 1u);
    if (readyFirst) l->ready();
    // Longer than the half second after ready but without effect, since the splash has been asked
    // for and is not on screen yet.
    queue.advance(0.7);
    EXPECT_FALSE(host.called("prepare")) << "the page was handed over to a splash not yet seen";
    host.splashOnScreen.at(0)();
    if (!readyFirst) l->ready();
    // The time counts from the on-screen callback. Had it counted from the request to present, the
    // exit would come 0.7 s sooner and the next check would fail.
    queue.advance(Lifecycle::splashAtLeast - 0.01);
    EXPECT_FALSE(host.called("exit splash"));
    queue.advance(0.01);
    EXPECT_TRUE(host.called("exit splash"));
    // One preparation in both orders: a ready that had to wait is carried out once, not repeated.
    EXPECT_EQ(host.count("prepare"), 1);
  }
}

TEST_F(LifecycleTest, PageThatNeverSaysReadyIsHandedOverAfterNineSeconds) {
  auto l = startWithSplash(*this);
  // Starting the splash took 0.3 + 0.05 = 0.35 s since launch, so this step ends at 8.99 s, just
  // before the nine-second fallback, and the next one at 9.01 s, just after it.
  queue.advance(Lifecycle::readyFallback - 0.36);
  EXPECT_FALSE(host.called("prepare"));
  queue.advance(0.02);  // 9 s since launch; the splash has been up for long enough
  EXPECT_TRUE(l->pageDone());
  // From here the fallback behaves like a page that said ready: the same half second, then the
  // splash's exit, then the window.
  queue.advance(Lifecycle::splashAfterReady);
  EXPECT_TRUE(host.called("exit splash"));
  queue.advance(Lifecycle::windowAfterExit);
  EXPECT_TRUE(host.called("enter window"));
}

TEST_F(LifecycleTest, SplashThatNeverLoadsBlocksNothingButTheHandOver) {
  auto l = make();
  l->becameActive();
  l->splashStep("start", "Starting…", 0.15);
  l->ready();
  queue.advance(20);  // the fallback waits for a splash that never shows
  EXPECT_FALSE(host.visible);
  EXPECT_FALSE(l->opened());
  // The way out of a splash that never loads: bringing the window up does not wait for a
  // hand-over.
  l->bringUp();  // the tray or a second launch
  EXPECT_TRUE(host.visible);
  // The splash was never on screen, so it is closed directly, without an exit animation.
  EXPECT_EQ(host.count("close splash"), 1);
  EXPECT_TRUE(host.called("window.hubEnter && hubEnter(false)"));
  // A splash page that loads after all has nothing to show.
  l->splashLoaded();
  queue.advance(1);
  EXPECT_FALSE(host.called("present splash"));
  EXPECT_TRUE(host.splashCalls().empty());
}

TEST_F(LifecycleTest, BringUpDuringTheSplashTakesItAwayAndNoHandOverFollows) {
  // Leaves the image wait open, so the window is brought up before the card has entered.
  auto l = startWithSplash(*this, false);
  queue.advance(1);
  l->bringUp();
  EXPECT_TRUE(host.visible);
  // This splash is on screen, so it leaves by its exit and is closed when that is done, unlike one
  // that never showed.
  EXPECT_EQ(host.count("exit splash"), 1);
  host.splashExits.at(0)();
  EXPECT_EQ(host.calls.back(), "close splash");
  // The card's late image wait, the page's ready and the fallback change nothing more.
  host.splashWaits.at(0)();
  l->ready();
  l->splashStep("late", "Late", 1);
  queue.advance(20);
  EXPECT_FALSE(host.called("enter splash"));
  EXPECT_FALSE(host.called("enter window"));
  EXPECT_EQ(host.count("exit splash"), 1);
  // The window came up by a plain show, and neither the late ready nor the fallback shows it again
  // or starts an entrance.
  EXPECT_EQ(host.count("show"), 1);
}

TEST_F(LifecycleTest, LateActivationOrBackgroundStartStaysInTheTray) {
  {
    // The inner scope destroys this lifecycle before the host is reset, so the second half starts
    // with no other lifecycle writing to the record.
    auto l = make();
    queue.advance(2.0);
    EXPECT_TRUE(host.called("accessory"));  // quiet 2 s after launch
    queue.advance(2.0);
    EXPECT_FALSE(l->becameActive());  // 4 s or later: not a normal start
    queue.advance(20);
    EXPECT_FALSE(host.visible);
    EXPECT_TRUE(l->quiet());
    EXPECT_FALSE(host.called("open splash"));
  }
  host = FakeHost();
  {
    auto l = make(true);
    // A background start goes to the tray at launch, without the two-second wait, and does nothing
    // else to the host.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"accessory"}));
    EXPECT_FALSE(l->becameActive());
    l->ready();
    queue.advance(20);
    EXPECT_FALSE(host.visible);
    EXPECT_FALSE(host.called("open splash"));
    l->bringUp();  // the tray's "Open QuorDSP Hub"
    EXPECT_TRUE(host.visible);
    EXPECT_EQ(host.calls.back(), "window.hubEnter && hubEnter(false)");
  }
}

TEST_F(LifecycleTest, BringUpBeforeReadyEntersThePageOnceItIsReady) {
  auto l = make(true);
  l->bringUp();
  EXPECT_TRUE(host.visible);
  // The window can be up before its page is able to run the entrance, so that script is held back
  // until ready.
  EXPECT_FALSE(host.called("window.hubEnter && hubEnter(false)"));
  l->ready();
  EXPECT_TRUE(host.called("window.hubEnter && hubEnter(false)"));
}

TEST_F(LifecycleTest, ReopenBringsUpOnlyAHiddenWindow) {
  auto l = make(true);
  EXPECT_TRUE(l->reopen());
  EXPECT_EQ(host.count("show"), 1);
  // Reopening reports success with the window already visible too, but must not show it a second
  // time.
  EXPECT_TRUE(l->reopen());
  EXPECT_EQ(host.count("show"), 1);
}

TEST_F(LifecycleTest, WindowCommandsAndClosingBeforeReady) {
  auto l = make(true);
  l->bringUp();
  l->windowAction("min");
  // Neither "zoom" nor the capitalised "Close" is a known command. Both must be ignored, so the
  // window is still visible below.
  l->windowAction("zoom");
  l->windowAction("Close");
  EXPECT_EQ(host.count("min"), 1);
  EXPECT_TRUE(host.visible);
  l->windowAction("close");  // the page is not ready: no leave animation
  EXPECT_FALSE(host.visible);
  EXPECT_TRUE(host.pendingLeaves.empty());
  EXPECT_EQ(host.calls.back(), "accessory");  // the tray keeps the Hub
}

TEST_F(LifecycleTest, CloseWaitsForTheLeaveAnimationAtMostAndClosesOnce) {
  auto l = make(true);
  l->ready();
  l->bringUp();
  l->performClose();
  ASSERT_EQ(host.pendingLeaves.size(), 1u);
  EXPECT_TRUE(host.called("async await (window.hubLeave && hubLeave())"));
  EXPECT_TRUE(host.visible);
  // The two steps bracket the limit for the leave animation, which lies between 0.11 and 0.13 s.
  queue.advance(0.11);
  EXPECT_TRUE(host.visible);
  queue.advance(0.02);  // the limit ran out first
  EXPECT_FALSE(host.visible);
  // By now the timer has hidden the window. Without a guard that lets one of the two act, this
  // completion would hide it again.
  host.pendingLeaves[0]();  // the late completion does nothing
  EXPECT_EQ(host.count("hide"), 1);

  // A leave that finishes in time closes at once; the timer then does nothing.
  l->bringUp();
  l->performClose();
  host.pendingLeaves[1]();
  EXPECT_FALSE(host.visible);
  // The reverse race: the page finished first, so the timer of this second close must find its
  // work done. Two closes give two hides in total.
  queue.advance(1);
  EXPECT_EQ(host.count("hide"), 2);
}

TEST_F(LifecycleTest, ClosingWithTheTrayHiddenQuits) {
  auto l = make(true);
  l->settingsChanged(Json{{"menuBar", false}});
  EXPECT_FALSE(host.status);
  l->bringUp();
  l->windowAction("close");
  // With no tray icon a hidden window would leave the user no icon to bring it back with, so
  // closing ends the program.
  EXPECT_EQ(host.calls.back(), "terminate");

  // Nothing but an explicit false hides the tray icon. A missing key, a value of the wrong type
  // and a record that is no object all show it.
  for (const Json& s : {Json::object(), Json{{"menuBar", "no"}}, Json{{"menuBar", true}}, Json::array()}) {
    l->settingsChanged(s);
    EXPECT_TRUE(host.status) << s.dump();
  }
}

TEST_F(LifecycleTest, CallbackUrlsBringTheWindowUpAndReportTheirOutcome) {
  auto l = make(true);
  std::vector<std::string> finished;
  // One entry for each way a sign-in can end: nullopt is signed in, a string means that a second
  // step is needed and is passed on as the event's data, and an exception becomes an error event.
  std::map<std::string, std::function<std::optional<std::string>()>> outcomes = {
      {"quorhub://signin?code=ok", [] { return std::nullopt; }},
      {"quorhub://signin?code=mfa", [] { return std::optional<std::string>("T-1"); }},
      {"quorhub://signin?code=web",
       []() -> std::optional<std::string> {
         throw HubError("That sign in started in another Hub. Press Continue in the Hub again.", "web");
       }},
      {"quorhub://signin?code=odd",
       []() -> std::optional<std::string> { throw std::runtime_error("odd failure"); }},
  };
  l->finishSignIn = [&](const std::string& url) {
    finished.push_back(url);
    return outcomes.at(url)();
  };
  l->open({"https://quordsp.com/x", "file:///tmp/a", "quorhub://signin?code=ok", "quorhub://signin?code=mfa",
           "quorhub://signin?code=web", "quorhub://signin?code=odd"});
  // Six addresses go in and four reach the sign-in; the web and file addresses are filtered out
  // before it.
  EXPECT_EQ(finished.size(), 4u);
  EXPECT_TRUE(host.visible);
  EXPECT_TRUE(events.empty());  // delivered on the main queue, not from the worker
  // No time has to pass: the results were posted without a delay and wait for the queue to run.
  queue.advance(0);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], (std::pair<std::string, Json>{"signedIn", nullptr}));
  EXPECT_EQ(events[1], (std::pair<std::string, Json>{"signinMfa", "T-1"}));
  EXPECT_EQ(events[2],
            (std::pair<std::string, Json>{
                "signinError", "That sign in started in another Hub. Press Continue in the Hub again."}));
  // An ordinary exception is reported by its message just as a HubError is, so a failure of
  // another kind does not leave the page waiting.
  EXPECT_EQ(events[3], (std::pair<std::string, Json>{"signinError", "odd failure"}));
}

TEST_F(LifecycleTest, OtherUrlsChangeNothing) {
  auto l = make(true);
  bool asked = false;
  l->finishSignIn = [&](const std::string&) {
    asked = true;
    return std::nullopt;
  };
  // The first address has the callback's path but a web scheme and the second the callback's
  // scheme in capitals, so neither may start a sign-in or bring the window up.
  l->open({"https://quordsp.com/signin?code=1", "QUORHUB://signin?code=1", "mailto:x@y.z"});
  queue.advance(1);
  EXPECT_FALSE(asked);
  EXPECT_FALSE(host.visible);
  EXPECT_TRUE(events.empty());
}

TEST_F(LifecycleTest, DeferredWorkDoesNothingOnceTheLifecycleIsGone) {
  auto l = make();
  l->becameActive();
  l->finishSignIn = [](const std::string&) { return std::nullopt; };
  l->open({"quorhub://signin?code=1"});
  // Taken after the sign-in was opened, so the calls made by then count as expected and anything
  // later as a fault.
  const auto before = host.calls.size();
  // Drops the test's only reference while a posted sign-in result and the launch timers are still
  // queued. A queued block that owned the lifecycle would keep it alive, and its calls and events
  // would show below.
  l.reset();
  queue.advance(20);
  EXPECT_EQ(host.calls.size(), before);
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace hub
