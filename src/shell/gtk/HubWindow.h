#pragma once
/// The Hub's main window: undecorated with an RGBA visual, its whole content the page clipped
/// to rounded corners, 1040 × 680 and at least 960 × 620. It does what a title bar would
/// (close through the page's leave hook, miniaturize, key status) and keeps its frame between
/// runs in a small JSON file in the data folder.

#include <functional>
#include <optional>
#include <vector>

#include "shell/Frame.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _cairo cairo_t;
typedef struct _GdkEventWindowState GdkEventWindowState;
typedef struct _GdkEventConfigure GdkEventConfigure;
typedef struct _GdkEventAny GdkEventAny;
typedef struct _GParamSpec GParamSpec;

namespace hub {

class HubWindow {
 public:
  /// content: the web view, which fills the window inside the rounded clip.
  HubWindow(GtkApplication* app, GtkWidget* content);
  ~HubWindow();
  HubWindow(const HubWindow&) = delete;
  HubWindow& operator=(const HubWindow&) = delete;

  GtkWindow* window() const;

  /// The close button's job (the window manager's close, Ctrl+W): set by the shell to the
  /// page's leave hook; without it the window is hidden at once.
  std::function<void()> onClose;
  /// The window became (true) or stopped being (false) the key window.
  std::function<void(bool)> onFocus;
  /// The window manager put the window into (true) or out of (false) full screen.
  std::function<void(bool)> onFullscreen;

  void show();
  void hide();
  void miniaturize();
  /// On screen and not miniaturized.
  bool visible() const;

  /// Centres the window in the work area of the pointer's monitor.
  void centre();
  /// Restores the saved frame when it still fits the monitors; false when there was none.
  bool restoreFrame();
  void saveFrame() const;

  Frame::Rect frame() const;
  std::vector<Frame::Monitor> monitors() const;

 private:
  static int onDraw(GtkWidget* widget, cairo_t* cr, HubWindow* self);
  static int onClip(GtkWidget* widget, cairo_t* cr, HubWindow* self);
  static int onDelete(GtkWidget* widget, GdkEventAny* event, HubWindow* self);
  static void onActive(GtkWidget* widget, GParamSpec* spec, HubWindow* self);
  static int onState(GtkWidget* widget, GdkEventWindowState* event, HubWindow* self);
  static int onConfigure(GtkWidget* widget, GdkEventConfigure* event, HubWindow* self);
  void frameChanged();

  GtkWidget* window_;
  GtkWidget* shape_;
  GtkWidget* corners_;
  double radius_ = Frame::cornerRadius;
  bool active_ = false;
  bool fullscreen_ = false;
  unsigned saveTimer_ = 0;
};

}  // namespace hub
