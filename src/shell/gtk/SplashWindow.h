#pragma once
/// The splash: a borderless, transparent 880 × 620 window centred like the main window, with
/// a web view of its own on "hub://app/splash.html". The page draws its card, 660 × 400 at
/// (110, 110) with corners of 32; the margin around the card holds the card's two shadows,
/// layers drawn behind the page, and takes no input. The window can be dragged by its card.
///
/// A live web view cannot be scaled or blurred, so the entrance and the exit animate a
/// snapshot of the page in the layer model, drawn over the page on the frame clock; the live
/// page shows only while the card stands still.

#include <functional>
#include <memory>
#include <string>

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace hub {

class SplashWindow {
 public:
  static constexpr int width = 880, height = 620;
  static constexpr int cardX = 110, cardY = 110, cardWidth = 660, cardHeight = 400;
  static constexpr double cardRadius = 32;

  /// Starts loading the splash page; loaded runs each time it has finished loading.
  SplashWindow(GtkApplication* app, WebKitWebContext* context, std::function<void()> loaded);
  ~SplashWindow();
  SplashWindow(const SplashWindow&) = delete;
  SplashWindow& operator=(const SplashWindow&) = delete;

  GtkWindow* window() const;
  WebKitWebView* view() const;

  void evaluate(const std::string& script);
  /// Runs body as an async function in the page world; done once it settles, also on failure.
  void callAsync(const std::string& body, std::function<void()> done);

  /// On screen, in front and focused, with the card and its shadow still transparent;
  /// onScreen once its first frame has been drawn at the size it was given (at most 2 s on).
  void present(std::function<void()> onScreen);
  /// The card's entrance (0.62 s); the live page shows once it has ended, and then done runs
  /// (also when an exit cut it short).
  void enter(std::function<void()> done);
  /// The card's exit (0.42 s); done runs when it has ended (at once when nothing can animate).
  void exit(std::function<void()> done);
  void hide();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hub
