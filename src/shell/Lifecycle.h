#pragma once
/// The application delegate's decisions, free of any window system: the start decision
/// (normal, quiet, "--background"), the splash with its queued loading steps, the hand-over
/// from the splash to the window when the page is ready or after 9 seconds, bringing the window
/// up on demand, reopening, the window command, closing through the page's leave animation (at
/// most 0.12 seconds, exactly once), what closing means (tray kept, or quit when the tray item
/// is hidden), and the "quorhub" sign-in callbacks.
///
/// Main thread only. Deferred work holds the lifecycle weakly and does nothing once it is gone.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "util/Json.h"

namespace hub {

/// What the lifecycle needs of the windowing system.
class ShellHost {
 public:
  /// regular: the window may be shown and listed in the task bar; accessory: tray item only.
  enum class Policy { regular, accessory };

  virtual ~ShellHost() = default;
  virtual void setPolicy(Policy policy) = 0;
  virtual bool windowVisible() = 0;
  /// Places the hidden window for its first appearance (centred in the pointer's monitor).
  virtual void prepareWindow() = 0;
  /// Shows the window opaque, in front and focused, and activates the application.
  virtual void showWindow() = 0;
  /// The hand-over's window entrance: shows the window in front and focused, its page still
  /// transparent, and plays its entrance (out of a blurred snapshot of the page, or the page
  /// itself fading in when no snapshot comes); done is called once it has ended.
  virtual void enterWindow(std::function<void()> done) = 0;
  /// Orders the window out; it is kept for a later showWindow.
  virtual void hideWindow() = 0;
  virtual void miniaturize() = 0;
  /// Script text for the main page; its result is ignored.
  virtual void evaluate(const std::string& script) = 0;
  /// Runs the body of an async function in the page; done is called once it settles, also on failure.
  virtual void callAsync(const std::string& body, std::function<void()> done) = 0;
  virtual void setStatusVisible(bool visible) = 0;
  virtual bool statusVisible() = 0;
  virtual void terminate() = 0;

  // The splash window, 880 × 620 with its card in the middle.
  /// Creates the splash window, transparent, and starts loading its page; the host calls
  /// Lifecycle::splashLoaded once the page has loaded.
  virtual void openSplash() = 0;
  /// Script text for the splash page; its result is ignored.
  virtual void evaluateSplash(const std::string& script) = 0;
  /// Runs the body of an async function in the splash page; done once it settles, also on failure.
  virtual void callAsyncSplash(const std::string& body, std::function<void()> done) = 0;
  /// Puts the splash on screen in front and focused, its card and shade still transparent;
  /// onScreen once the window's first frame has gone to the screen (at the latest a moment
  /// after, should the desktop never say).
  virtual void presentSplash(std::function<void()> onScreen) = 0;
  /// The card's entrance: opacity 0 → 1, scale 0.94 → 1, blur 10 → 0 over 0.62 s ("out");
  /// entered once the card is in place (at once when nothing of it moves).
  virtual void enterSplash(std::function<void()> entered) = 0;
  /// The exit: opacity 1 → 0, scale 1 → 1.03, blur 0 → 8 over 0.42 s ("ease"); done at its end.
  virtual void exitSplash(std::function<void()> done) = 0;
  /// Orders the splash out and forgets it.
  virtual void closeSplash() = 0;
};

class Lifecycle : public std::enable_shared_from_this<Lifecycle> {
 public:
  static constexpr double quietDelay = 2.0;        ///< a start never activated turns accessory
  static constexpr double activationWindow = 4.0;  ///< a later activation is not a normal start
  static constexpr double readyFallback = 9.0;     ///< shows the window when the page never says ready
  static constexpr double leaveLimit = 0.12;       ///< the page's leave animation at most
  static constexpr double splashShowDelay = 0.05;  ///< after the splash page has loaded
  static constexpr double splashAtLeast = 2.8;     ///< the splash stays this long in all
  static constexpr double splashAfterReady = 0.5;  ///< and this long after the page is ready
  static constexpr double splashEnterLimit = 3.0;  ///< how long a hand-over waits for the card's entrance
  static constexpr double splashEntrance = 0.62;
  static constexpr double splashExit = 0.42;
  static constexpr double windowAfterExit = 0.36;  ///< the window enters while the splash leaves
  static constexpr double entrance = 0.62;         ///< the window's entrance before "hubShown"

  /// Waits until every image of the splash page is decoded and two frames are drawn, or 600 ms.
  static const char* const imageDecodingWait;

  /// The host, queue and clock outlive the lifecycle.
  static std::shared_ptr<Lifecycle> create(ShellHost& host, platform::MainQueue& queue,
                                           platform::Clock& clock, bool background);

  /// True when any argument is exactly "--background".
  static bool backgroundArg(const std::vector<std::string>& args);
  /// The "menuBar" rule: visible unless the settings hold the Boolean false.
  static bool menuBarVisible(const Json& settings);
  /// "splashInit({version:'…', build:'…', arch:'Intel'})".
  static std::string splashInitScript(const std::string& version, const std::string& build);
  /// "splashStep(a, b, n)": a and b as JSON strings ("" when they are not UTF-8), n in the
  /// shortest decimal form that reads back the same.
  static std::string splashStepScript(const std::string& a, const std::string& b, double n);

  /// Sends a page event (Bridge::emit). Set before the first callback arrives.
  std::function<void(const std::string& name, const Json& data)> emit;
  /// Completes a sign-in callback URL (WebSignIn::finish): blocks, runs on `inBackground`.
  std::function<std::optional<std::string>(const std::string& url)> finishSignIn;
  /// Runs work off the main thread; a detached thread unless a test replaces it.
  std::function<void(std::function<void()> work)> inBackground;

  /// The version and build the splash shows: "CFBundleShortVersionString" and
  /// "CFBundleVersion" of the information dictionary, else "dev" and "0".
  std::string version, build;

  /// The entry point's part: the first policy, and the quiet start's turn to accessory.
  void launched();
  /// The start decision when the application becomes active; true when it started up.
  bool becameActive();
  /// Another launch or a reopen: brings the window up when it is not visible. Always true.
  bool reopen();
  /// Shows the main window now, whatever state the start is in.
  void bringUp();

  /// The page reported that its first view is ready (bridge "ready").
  void ready();
  /// The splash page finished loading: its entrance follows shortly.
  void splashLoaded();
  /// A loading step the page reports (bridge "splash"): sent to the splash page once it is
  /// shown, queued until then.
  void splashStep(const std::string& a, const std::string& b, double n);
  /// The page should play its entrance, now if it is ready, else once it is.
  void enterPage();

  /// The page's "window" command: "close" and "min"; anything else is ignored.
  void windowAction(const std::string& command);
  /// Close as the window's close button would: through the page's leave animation once the
  /// page is ready, at once before that.
  void performClose();
  /// The settings changed (bridge "setSettings"): shows or hides the tray item.
  void settingsChanged(const Json& settings);

  /// URLs handed to the Hub by the system. Each "quorhub" URL brings the window up and is
  /// completed in the background; the outcome reaches the page as "signedIn", "signinMfa" or
  /// "signinError". Any other URL is ignored.
  void open(const std::vector<std::string>& urls);

  bool quiet() const { return quiet_; }
  bool opened() const { return opened_; }
  bool pageDone() const { return pageDone_; }
  bool coming() const { return coming_; }
  bool splashShown() const { return splashShown_; }

 private:
  Lifecycle(ShellHost& host, platform::MainQueue& queue, platform::Clock& clock, bool background);
  void startUp();
  void showSplash();
  void dismissSplash();
  void pageReady();
  void handOver();
  void windowEntrance();
  void closeWindow();
  void later(double seconds, std::function<void(Lifecycle&)> block);

  ShellHost& host_;
  platform::MainQueue& queue_;
  platform::Clock& clock_;
  const bool background_;
  const double launchedAt_;
  bool quiet_ = true;
  bool opened_ = false;
  bool pageDone_ = false;
  bool enterWanted_ = false;
  bool coming_ = false;
  bool splash_ = false;  ///< a splash window exists
  bool splashShown_ = false;
  bool splashOnScreen_ = false;  ///< its time counts from here
  unsigned splashRun_ = 0;  ///< which splash window a deferred step belongs to
  /// The card has come in; a hand-over due before then waits for it (as long as splashEnterLimit).
  bool splashEntered_ = false;
  bool enterAwaited_ = false;
  double splashAt_ = 0;
  struct Step {
    std::string a, b;
    double n;
  };
  std::vector<Step> steps_;
};

}  // namespace hub
