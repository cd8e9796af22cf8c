#pragma once
/// What the main window draws besides its page, on the layer model: its two shadows in the
/// margin, the veil and the entrance pictures over the page (ShadowWindow), drawn with the
/// effects renderer on the GTK frame clock while anything moves. Also the bridge's "veil".
///
/// Main thread only. The window and the web view outlive it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "effects/Image.h"
#include "effects/Layer.h"
#include "effects/Renderer.h"
#include "effects/ShadowWindow.h"
#include "platform/Platform.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkSettings GtkSettings;
typedef struct _GParamSpec GParamSpec;
typedef struct _cairo cairo_t;

namespace hub {

class HubWindow;

class WindowEffects {
 public:
  WindowEffects(HubWindow& window, WebKitWebView* view, platform::MainQueue& queue);
  ~WindowEffects();
  WindowEffects(const WindowEffects&) = delete;
  WindowEffects& operator=(const WindowEffects&) = delete;

  /// The window's shadow and pictures; its entrance plays from `snapshot`'s picture.
  ShadowWindow& shadow() { return shadow_; }

  /// A picture of the page as it shows now; empty when none came.
  void snapshot(std::function<void(fx::Image)> then);

  /// While hidden the page is cleared away under the pictures, so that the entrance shows
  /// only its picture of the page and never the live page through it.
  void hidePage(bool hidden);
  /// The window's entrance out of a blurred picture of the page: false (doing nothing) when
  /// no snapshot came or no picture could be made of it; otherwise done runs once the picture
  /// is sharp, and the live page is shown again under it as it fades away.
  void entrance(double duration, std::function<void(bool entered)> done);

  /// The bridge's "veil": "pic" lays a sharp picture of the page over it, "in" blurs it
  /// (answering at once), "out" sharpens it (answering when it is sharp), "end" fades it away;
  /// any other mode does nothing. false while the window is not on screen or its shadow is
  /// faded out.
  void veil(const std::string& mode, std::function<void(bool)> done);

 private:
  static void onAnimationsSetting(GtkSettings* settings, GParamSpec* spec, WindowEffects* self);
  void follow();
  // The entrance once the window has its size.
  void enter(double duration, std::function<void(bool entered)> done);
  // With QUOR_FX_STATS set (1 for stderr, else a file to add to), one line per veil change or
  // entrance: the frames drawn and the time they took beside the frame clock's own count, when
  // the first came and the longest wait between two.
  int beginChange(const char* what);
  void endChange(int id);
  void drawing(bool starts);
  void underVeil(cairo_t* cr);

  HubWindow& window_;
  WebKitWebView* view_;
  ShadowWindow shadow_;
  fx::Renderer renderer_;
  fx::LayerPtr veilBase_ = fx::Layer::make();
  bool filling_ = false;
  bool pageHidden_ = false;
  std::shared_ptr<char> alive_ = std::make_shared<char>();
  struct Change {
    int id = 0;
    std::string what;
    double start = 0;
    std::int64_t clockFrames = 0;
    int drawn = 0;
    double drawing = 0;
    double first = -1, last = -1, gap = 0;  // first frame after start, and the longest gap, seconds
    bool ending = false;  // its time is up; it ends with the next frame drawn
  };
  const char* stats_ = nullptr;
  std::optional<Change> change_;
  int changes_ = 0;
  double drawStart_ = -1;
};

}  // namespace hub
