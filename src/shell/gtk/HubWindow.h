#pragma once
/// The Hub's main window: undecorated with an RGBA visual, its whole content the page clipped
/// to rounded corners, 1040 × 680 and at least 960 × 620. It does what a title bar would
/// (close through the page's leave hook, miniaturize, key status, resizing from its edges) and
/// keeps its frame between runs in a small JSON file in the data folder.
///
/// Its surface is larger than the page by a transparent margin that holds its own shadow; the
/// margin takes no input and window managers see only the page's rectangle as the window
/// (_GTK_FRAME_EXTENTS on X11, the window geometry on Wayland). Every frame this class takes or
/// gives is that inner rectangle. There is no margin while the window manager makes the window
/// fill the screen (full screen, maximised) and none without a compositor, where the corners
/// are square and opaque too.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "shell/Frame.h"
#include "shell/gtk/FirstFrame.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GdkFrameClock GdkFrameClock;
typedef struct _cairo cairo_t;
typedef struct _GdkEventWindowState GdkEventWindowState;
typedef struct _GdkEventConfigure GdkEventConfigure;
typedef struct _GdkEventButton GdkEventButton;
typedef struct _GdkEventKey GdkEventKey;
typedef struct _GdkEventAny GdkEventAny;
typedef union _GdkEvent GdkEvent;
typedef struct _GdkScreen GdkScreen;
typedef struct _GParamSpec GParamSpec;
typedef struct _GtkGesture GtkGesture;
typedef struct _GtkGestureMultiPress GtkGestureMultiPress;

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
  /// The surface's size or its margin changed: what is drawn in the margin follows.
  std::function<void()> onShape;
  /// Paints the shadow in surface coordinates, clipped to the margin and the page's corners;
  /// only while there is a margin.
  std::function<void(cairo_t* cr)> paintShadow;
  /// Paints what lies over the page (pictures of it), in surface coordinates.
  std::function<void(cairo_t* cr)> paintOver;
  /// Asked on every frame of the frame clock while `animate` keeps it running: true while
  /// something the window draws still moves.
  std::function<bool()> animating;

  void show();
  /// Runs done once the window shown last has been configured by the window manager or the
  /// compositor and a frame has been drawn at the size it gave (at once when that has
  /// happened), or after two seconds when nothing came.
  void whenConfigured(std::function<void()> done);
  void hide();
  void miniaturize();
  /// On screen and not miniaturized.
  bool visible() const;

  /// Centres the window in the work area of the pointer's monitor.
  void centre();
  /// Restores the saved frame when it still fits the monitors; false when there was none.
  bool restoreFrame();
  void saveFrame() const;

  /// The page's rectangle on screen.
  Frame::Rect frame() const;
  std::vector<Frame::Monitor> monitors() const;

  /// The transparent margin on every side of the page right now (0 or Frame::shadowMargin).
  int margin() const { return margin_; }
  /// The corner radius drawn now (it moves while the corners animate).
  double radius() const { return radius_; }
  /// The window manager makes the window fill the screen (full screen or maximised).
  bool filling() const { return filling_; }
  /// Redraws on every frame of the frame clock until nothing animates any more.
  void animate();
  /// The desktop lets things move (gtk-enable-animations).
  static bool animationsEnabled();

 private:
  struct Tween {
    double from = 0, to = 0, start = 0, duration = 0;  ///< duration 0: at `to` from the start
    bool running(double now) const { return duration > 0 && now < start + duration; }
    double at(double now) const;
    void go(double current, double target, double now, double seconds);
  };

  static int onDraw(GtkWidget* widget, cairo_t* cr, HubWindow* self);
  static int onPaintEffects(GtkWidget* widget, cairo_t* cr, HubWindow* self);
  static int onDelete(GtkWidget* widget, GdkEventAny* event, HubWindow* self);
  static void onActive(GtkWidget* widget, GParamSpec* spec, HubWindow* self);
  static int onState(GtkWidget* widget, GdkEventWindowState* event, HubWindow* self);
  static int onConfigure(GtkWidget* widget, GdkEventConfigure* event, HubWindow* self);
  static void onContentMap(GtkWidget* content, HubWindow* self);
  static int onMap(GtkWidget* widget, GdkEvent* event, HubWindow* self);
  static int onKey(GtkWidget* widget, GdkEventKey* event, HubWindow* self);
  static void onRealize(GtkWidget* widget, HubWindow* self);
  static void onComposited(GdkScreen* screen, HubWindow* self);
  static int onTick(GtkWidget* widget, GdkFrameClock* clock, void* self);
  static void onAnyPress(GtkGestureMultiPress* gesture, int presses, double x, double y, HubWindow* self);
  void addGrips();
  void frameChanged();
  /// Puts the page's rectangle at page, the margin around it.
  void place(const Frame::Rect& page);
  /// Places the page once the window manager has carried out what it was asked before.
  void placeLater(std::optional<Frame::Rect> page);
  /// Margin, size hints, frame extents, input region and corners for the window's state now.
  void reshape(bool animated);
  void applyInputShape();
  void applyHints();
  /// The margin as the surface's size includes it for GDK right now.
  int sizeMargin() const;
  double now() const;

  GtkWidget* window_;
  GtkWidget* outer_;
  GtkWidget* shape_;
  GtkWidget* effects_;
  std::vector<GtkWidget*> grips_;
  GtkGesture* press_ = nullptr;
  bool composited_ = false;
  bool wayland_ = false;
  int margin_ = 0;
  double radius_ = Frame::cornerRadius;
  Tween radiusTween_;
  bool active_ = false;
  bool fullscreen_ = false;
  bool filling_ = false;
  /// The last frame seen while the window was neither full screen nor maximised.
  std::optional<Frame::Rect> normal_;
  /// The frame to return to when the window manager ends its full screen.
  std::optional<Frame::Rect> windowed_;
  /// Where the page was last placed or left when hidden, until the window is mapped there.
  std::optional<Frame::Rect> wanted_;
  unsigned saveTimer_ = 0;
  unsigned settleTimer_ = 0;
  /// Where placeLater takes the page; nullopt: the frame from before the full screen.
  std::optional<Frame::Rect> settleTo_;
  /// Until then (g_get_monotonic_time) a move or resize from the window manager is checked
  /// against settleTo_; how many times it has been put right since placeLater.
  std::int64_t settleUntil_ = 0;
  int settleFixes_ = 0;
  void settleSoon();
  /// A pointer button is down (the user may be moving or resizing the window).
  bool pointerHeld() const;
  unsigned tick_ = 0;
  /// Its first frame since it was last shown.
  std::unique_ptr<FirstFrame> firstFrame_;
};

}  // namespace hub
