#pragma once
/// The desktop application: a single-instance GtkApplication that owns the main window and
/// its web view, the bridge, the scheme handler and the tray item for the life of the process.
/// A second launch activates the running Hub; a second launch with a "quorhub://" address
/// hands it over through GApplication's "open".

#include <memory>
#include <string>

#include "effects/Layer.h"
#include "shell/Lifecycle.h"
#include "shell/UpdateNotice.h"

typedef struct _GtkApplication GtkApplication;

namespace hub {

class Bridge;
class SchemeHandler;
class HubWebView;
class HubWindow;
class Slowdown;
class SplashWindow;
class StatusBar;
class WindowEffects;

class AppDelegate : public ShellHost {
 public:
  /// The process entry point: runs the Hub until it quits; the exit status.
  static int main(int argc, char** argv);

  AppDelegate(bool background, bool automation);
  ~AppDelegate() override;
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  int run(int argc, char** argv);

  // ShellHost
  void setPolicy(Policy policy) override;
  bool windowVisible() override;
  void prepareWindow() override;
  void showWindow() override;
  void hideWindow() override;
  void miniaturize() override;
  void evaluate(const std::string& script) override;
  void callAsync(const std::string& body, std::function<void()> done) override;
  void setStatusVisible(bool visible) override;
  bool statusVisible() override;
  void terminate() override;
  void enterWindow(std::function<void()> done) override;
  void openSplash() override;
  void evaluateSplash(const std::string& script) override;
  void callAsyncSplash(const std::string& body, std::function<void()> done) override;
  void presentSplash(std::function<void()> onScreen) override;
  void enterSplash(std::function<void()> entered) override;
  void exitSplash(std::function<void()> done) override;
  void closeSplash() override;

 private:
  void launch();
  void activated();
  void opened(const std::vector<std::string>& uris);
  void about();
  void shutdown();
  /// Posts the desktop notification of updates; a click on it brings the window up.
  void notify(const UpdateNotice::Text& text);
  /// The window's entrance where no picture of the page moves: it fades in, driven by `holder_`.
  void fadeInPage(std::function<void()> done);

  const bool background_;
  const bool automation_;
  bool firstActivation_ = true;
  GtkApplication* app_ = nullptr;
  std::shared_ptr<Bridge> bridge_;
  std::shared_ptr<const SchemeHandler> scheme_;
  /// The effects' clock and timers; outlives everything that animates.
  std::unique_ptr<Slowdown> slowdown_;
  std::unique_ptr<HubWebView> web_;
  std::unique_ptr<HubWindow> window_;
  std::unique_ptr<WindowEffects> effects_;
  std::unique_ptr<StatusBar> status_;
  std::unique_ptr<SplashWindow> splash_;
  /// Stands for the live page in the layer model: its presentation opacity is the window's.
  fx::LayerPtr holder_ = fx::Layer::make();
  unsigned holderTick_ = 0;
  bool fadeWaiting_ = false;
  std::function<void()> fadeDone_;
  bool entering_ = false;
  std::shared_ptr<char> alive_ = std::make_shared<char>();
  std::shared_ptr<Lifecycle> lifecycle_;
  UpdateNotice notice_;

  friend struct AppSignals;
};

}  // namespace hub
