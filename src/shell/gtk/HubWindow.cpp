#include "shell/gtk/HubWindow.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <cmath>
#include <utility>

#include "effects/Motion.h"
#include "platform/gtk/GObject.h"
#include "shell/gtk/Screens.h"
#include "state/Store.h"
#include "util/Files.h"
#include "util/Json.h"

namespace hub {

namespace {

constexpr const char* frameFile = "window.json";
constexpr const char* frameName = "QuorHubWindow";
/// Moves and resizes come in bursts; the frame is written once they have settled.
constexpr guint saveDelayMs = 600;
/// Resize grips along the page's edges, and larger ones at its corners.
constexpr int gripEdge = 6, gripCorner = 22;
/// The corners square and round again over this long.
constexpr double cornerSeconds = 0.25;
/// How long the window manager gets to carry out a change of the window's frame.
constexpr guint settleDelayMs = 150;
/// After placeLater, the window manager's late words (a busy one may enforce new size hints
/// on the old size after it has carried out the resize) are put right for this long, this
/// many times at most, so that a user's own resize is never fought for long.
constexpr std::int64_t settleWatchUs = 2'000'000;
constexpr int settleFixesMax = 8;

void roundedRect(cairo_t* cr, const Frame::Rect& f, double r) {
  r = std::min({r, f.width / 2, f.height / 2});
  if (r <= 0) {
    cairo_rectangle(cr, f.x, f.y, f.width, f.height);
    return;
  }
  const double x0 = f.x, y0 = f.y, x1 = f.x + f.width, y1 = f.y + f.height;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x1 - r, y0 + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x1 - r, y1 - r, r, 0, M_PI / 2);
  cairo_arc(cr, x0 + r, y1 - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x0 + r, y0 + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

/// The rounded rectangle as whole pixel rows: a row belongs to it where its centre line does.
cairo_region_t* roundedRegion(const Frame::Rect& f, double r) {
  cairo_region_t* region = cairo_region_create();
  const int x = int(f.x), y = int(f.y), w = int(f.width), h = int(f.height);
  const int rows = int(std::ceil(std::min({r, f.width / 2, f.height / 2})));
  for (int i = 0; i < rows; ++i) {
    const double dy = r - (i + 0.5);
    const int inset = int(std::lround(r - std::sqrt(std::max(0.0, r * r - dy * dy))));
    const cairo_rectangle_int_t top{x + inset, y + i, w - 2 * inset, 1};
    const cairo_rectangle_int_t bottom{x + inset, y + h - 1 - i, w - 2 * inset, 1};
    cairo_region_union_rectangle(region, &top);
    cairo_region_union_rectangle(region, &bottom);
  }
  const cairo_rectangle_int_t middle{x, y + rows, w, h - 2 * rows};
  cairo_region_union_rectangle(region, &middle);
  return region;
}

/// The ease-in-ease-out curve of the window's own animations.
double easeInOut(double x) {
  static const fx::Curve curve{0.42f, 0, 0.58f, 1};
  return Motion::y(curve, x);
}

/// Without a compositor nothing shows through: the page's own background colour.
void opaqueBackground(cairo_t* cr) {
  gboolean dark = FALSE;
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
  if (dark)
    cairo_set_source_rgb(cr, 0x0d / 255.0, 0x0e / 255.0, 0x12 / 255.0);
  else
    cairo_set_source_rgb(cr, 0xf3 / 255.0, 0xf3 / 255.0, 0xf6 / 255.0);
}

int onGripPress(GtkWidget* grip, GdkEventButton* event, gpointer) {
  if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS) return FALSE;
  const int edge = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(grip), "quor-edge")) - 1;
  GtkWidget* toplevel = gtk_widget_get_toplevel(grip);
  if (edge < 0 || !GTK_IS_WINDOW(toplevel)) return FALSE;
  gtk_window_begin_resize_drag(GTK_WINDOW(toplevel), GdkWindowEdge(edge), int(event->button),
                               int(event->x_root), int(event->y_root), event->time);
  return TRUE;
}

void onGripRealize(GtkWidget* grip, gpointer) {
  const char* name = static_cast<const char*>(g_object_get_data(G_OBJECT(grip), "quor-cursor"));
  GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(grip), name);
  // A grip without a window of its own shows its cursor through the window the overlay made for it.
  if (GdkWindow* gdk = gtk_widget_get_window(grip)) gdk_window_set_cursor(gdk, cursor);
  if (cursor) g_object_unref(cursor);
}

}  // namespace

HubWindow::HubWindow(GtkApplication* app, GtkWidget* content) {
  window_ = gtk_application_window_new(app);
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), FALSE);
  gtk_window_set_title(w, "QuorDSP Hub");
  gtk_window_set_decorated(w, FALSE);

  // Transparent outside the rounded page: an RGBA visual and a window that paints itself.
  GdkScreen* screen = gtk_widget_get_screen(window_);
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, rgba);
  gtk_widget_set_app_paintable(window_, TRUE);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background: transparent; }", -1, nullptr);
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  // The web view draws into a child window of its own, after its parents, so neither a clip
  // set by a parent nor a shadow painted beneath would survive it: a pass-through layer above
  // everything cuts the corners out of the page and paints the shadow around them.
  outer_ = gtk_overlay_new();
  shape_ = gtk_overlay_new();
  gtk_widget_set_hexpand(content, TRUE);
  gtk_widget_set_vexpand(content, TRUE);
  gtk_container_add(GTK_CONTAINER(shape_), content);
  addGrips();
  gtk_container_add(GTK_CONTAINER(outer_), shape_);
  // Without a window of its own, so the overlay's pass-through leaves every press to the page.
  effects_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_overlay_add_overlay(GTK_OVERLAY(outer_), effects_);
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(outer_), effects_, TRUE);
  gtk_container_add(GTK_CONTAINER(window_), outer_);
  gtk_widget_show_all(outer_);

  composited_ = gdk_screen_is_composited(screen) && gdk_screen_get_rgba_visual(screen);
  margin_ = composited_ ? int(Frame::shadowMargin) : 0;
  radius_ = composited_ ? Frame::cornerRadius : 0;
#ifdef GDK_WINDOWING_WAYLAND
  wayland_ = GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(window_));
#endif
  gtk_window_set_default_size(w, int(Frame::defaultWidth) + 2 * sizeMargin(),
                              int(Frame::defaultHeight) + 2 * sizeMargin());
  reshape(false);

  platform::gtk::connect(window_,
                         {
                             {"draw", G_CALLBACK(onDraw)},
                             {"delete-event", G_CALLBACK(onDelete)},
                             {"notify::is-active", G_CALLBACK(onActive)},
                             {"window-state-event", G_CALLBACK(onState)},
                             {"configure-event", G_CALLBACK(onConfigure)},
                             {"key-press-event", G_CALLBACK(onKey)},
                             {"map-event", G_CALLBACK(onMap)},
                             {"realize", G_CALLBACK(onRealize), true},
                         },
                         this);
  firstFrame_ = std::make_unique<FirstFrame>(window_);
  g_signal_connect(effects_, "draw", G_CALLBACK(onPaintEffects), this);
  g_signal_connect_after(content, "map", G_CALLBACK(onContentMap), this);
  // A press anywhere on the window, seen before the page or a grip takes it, is the user's:
  // from then on where the window goes is theirs, never put right again.
  press_ = gtk_gesture_multi_press_new(window_);
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press_), 0);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press_), GTK_PHASE_CAPTURE);
  g_signal_connect(press_, "pressed", G_CALLBACK(onAnyPress), this);
  g_signal_connect(screen, "composited-changed", G_CALLBACK(onComposited), this);
}

HubWindow::~HubWindow() {
  g_object_unref(press_);
  if (saveTimer_) g_source_remove(saveTimer_);
  if (settleTimer_) g_source_remove(settleTimer_);
  firstFrame_.reset();
  if (tick_) gtk_widget_remove_tick_callback(effects_, tick_);
  g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(window_), this);
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(effects_, this);
  gtk_widget_destroy(window_);
}

GtkWindow* HubWindow::window() const {
  return GTK_WINDOW(window_);
}

void HubWindow::addGrips() {
  struct Grip {
    GdkWindowEdge edge;
    const char* cursor;
    GtkAlign h, v;
    bool wide, tall;
  };
  static constexpr Grip grips[] = {
      {GDK_WINDOW_EDGE_NORTH, "n-resize", GTK_ALIGN_FILL, GTK_ALIGN_START, true, false},
      {GDK_WINDOW_EDGE_SOUTH, "s-resize", GTK_ALIGN_FILL, GTK_ALIGN_END, true, false},
      {GDK_WINDOW_EDGE_WEST, "w-resize", GTK_ALIGN_START, GTK_ALIGN_FILL, false, true},
      {GDK_WINDOW_EDGE_EAST, "e-resize", GTK_ALIGN_END, GTK_ALIGN_FILL, false, true},
      {GDK_WINDOW_EDGE_NORTH_WEST, "nw-resize", GTK_ALIGN_START, GTK_ALIGN_START, false, false},
      {GDK_WINDOW_EDGE_NORTH_EAST, "ne-resize", GTK_ALIGN_END, GTK_ALIGN_START, false, false},
      {GDK_WINDOW_EDGE_SOUTH_WEST, "sw-resize", GTK_ALIGN_START, GTK_ALIGN_END, false, false},
      {GDK_WINDOW_EDGE_SOUTH_EAST, "se-resize", GTK_ALIGN_END, GTK_ALIGN_END, false, false},
  };
  for (const Grip& g : grips) {
    GtkWidget* box = gtk_event_box_new();
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
    gtk_widget_set_halign(box, g.h);
    gtk_widget_set_valign(box, g.v);
    const bool corner = !g.wide && !g.tall;
    gtk_widget_set_size_request(box, corner || !g.wide ? (corner ? gripCorner : gripEdge) : -1,
                                corner || !g.tall ? (corner ? gripCorner : gripEdge) : -1);
    if (g.wide) {
      gtk_widget_set_margin_start(box, gripCorner);
      gtk_widget_set_margin_end(box, gripCorner);
    }
    if (g.tall) {
      gtk_widget_set_margin_top(box, gripCorner);
      gtk_widget_set_margin_bottom(box, gripCorner);
    }
    g_object_set_data(G_OBJECT(box), "quor-edge", GINT_TO_POINTER(int(g.edge) + 1));
    g_object_set_data(G_OBJECT(box), "quor-cursor", const_cast<char*>(g.cursor));
    g_signal_connect(box, "button-press-event", G_CALLBACK(onGripPress), nullptr);
    g_signal_connect_after(box, "realize", G_CALLBACK(onGripRealize), nullptr);
    gtk_overlay_add_overlay(GTK_OVERLAY(shape_), box);
    grips_.push_back(box);
  }
}

double HubWindow::now() const {
  return double(g_get_monotonic_time()) / 1e6;
}

bool HubWindow::animationsEnabled() {
  gboolean enabled = TRUE;
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_get(settings, "gtk-enable-animations", &enabled, nullptr);
  return enabled;
}

double HubWindow::Tween::at(double t) const {
  if (duration <= 0 || t >= start + duration) return to;
  const double p = std::clamp((t - start) / duration, 0.0, 1.0);
  return from + (to - from) * easeInOut(p);
}

void HubWindow::Tween::go(double current, double target, double t, double seconds) {
  from = current;
  to = target;
  start = t;
  duration = seconds;
}

void HubWindow::animate() {
  if (!tick_) tick_ = gtk_widget_add_tick_callback(effects_, onTick, this, nullptr);
  gtk_widget_queue_draw(effects_);
}

int HubWindow::onTick(GtkWidget*, GdkFrameClock*, void* data) {
  auto* self = static_cast<HubWindow*>(data);
  const double t = self->now();
  self->radius_ = self->radiusTween_.at(t);
  gtk_widget_queue_draw(self->effects_);
  const bool more = self->radiusTween_.running(t) || (self->animating && self->animating());
  if (more) return G_SOURCE_CONTINUE;
  self->tick_ = 0;
  return G_SOURCE_REMOVE;
}

void HubWindow::reshape(bool animated) {
  const bool shadow = composited_ && !filling_;
  const int m = shadow ? int(Frame::shadowMargin) : 0;
  margin_ = m;
  gtk_widget_set_margin_start(shape_, m);
  gtk_widget_set_margin_end(shape_, m);
  gtk_widget_set_margin_top(shape_, m);
  gtk_widget_set_margin_bottom(shape_, m);
  if (GdkWindow* gdk = gtk_widget_get_window(window_)) gdk_window_set_shadow_width(gdk, m, m, m, m);
  applyHints();
  // Nothing to resize from while the window manager decides the size.
  for (GtkWidget* grip : grips_) gtk_widget_set_visible(grip, !filling_);

  // Square corners where nothing may show through them: filling the screen, or no compositor.
  const double radius = shadow ? Frame::cornerRadius : 0;
  const double t = now();
  if (animated && composited_ && animationsEnabled()) {
    radiusTween_.go(radius_, radius, t, cornerSeconds);
  } else {
    radiusTween_.go(radius, radius, t, 0);
    radius_ = radius;
  }
  applyInputShape();
  if (onShape) onShape();
  gtk_widget_queue_draw(window_);
  animate();
}

int HubWindow::sizeMargin() const {
  // Wayland's GDK keeps the window's geometry when the margin changes and grows or shrinks the
  // surface itself; before the window is realized it knows of no margin yet.
  return wayland_ && !gtk_widget_get_realized(window_) ? 0 : margin_;
}

void HubWindow::applyHints() {
  GdkGeometry hints{};
  hints.min_width = int(Frame::minimumWidth) + 2 * sizeMargin();
  hints.min_height = int(Frame::minimumHeight) + 2 * sizeMargin();
  // The place asked for is the user's own (where they left the window): a window manager then
  // lets the margin reach past the screen's edges instead of pulling the surface onto it.
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints,
                                GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_USER_POS));
}

void HubWindow::applyInputShape() {
  if (margin_ == 0) {
    gtk_widget_input_shape_combine_region(window_, nullptr);
    return;
  }
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  const Frame::Rect page{double(margin_), double(margin_), double(w - 2 * margin_), double(h - 2 * margin_)};
  cairo_region_t* region = roundedRegion(page, Frame::cornerRadius);
  gtk_widget_input_shape_combine_region(window_, region);
  cairo_region_destroy(region);
}

void HubWindow::onRealize(GtkWidget* widget, HubWindow* self) {
  const int m = self->margin_;
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
  gdk_window_set_shadow_width(gtk_widget_get_window(widget), m, m, m, m);
  self->applyHints();
  // GTK would otherwise ask again for the size it had before the margin came.
  if (self->wayland_) gtk_window_resize(GTK_WINDOW(widget), w + 2 * m, h + 2 * m);
}

void HubWindow::onComposited(GdkScreen* screen, HubWindow* self) {
  const bool composited = gdk_screen_is_composited(screen) && gdk_screen_get_rgba_visual(screen);
  if (composited == self->composited_) return;
  // The page keeps its place on screen; the surface grows or shrinks around it.
  const Frame::Rect page = self->frame();
  self->composited_ = composited;
  self->reshape(false);
  if (self->filling_ || self->wayland_) return;
  self->place(page);
  // Size hints and the resize cross on their way to the window manager; the last word is ours.
  self->placeLater(page);
}

void HubWindow::placeLater(std::optional<Frame::Rect> page) {
  settleTo_ = page;
  settleFixes_ = 0;
  settleUntil_ = g_get_monotonic_time() + settleWatchUs;
  settleSoon();
}

void HubWindow::settleSoon() {
  // The check comes once the window manager has been quiet for a while, not at a fixed time
  // after the request: under load its answers come late and in several steps.
  if (settleTimer_) g_source_remove(settleTimer_);
  settleTimer_ = g_timeout_add(
      settleDelayMs,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<HubWindow*>(data);
        self->settleTimer_ = 0;
        // A button held down is the user moving or resizing the window: theirs is the last word.
        if (self->filling_ || self->pointerHeld()) {
          self->settleUntil_ = 0;
          return G_SOURCE_REMOVE;
        }
        if (!self->settleTo_) {
          // The frame from before the full screen is settled on once; later checks keep it.
          self->settleTo_ = self->windowed_ ? *self->windowed_ : Frame::leavingFullScreen(self->frame());
        }
        if (!(self->frame() == *self->settleTo_)) {
          self->place(*self->settleTo_);
          if (++self->settleFixes_ >= settleFixesMax)
            self->settleUntil_ = 0;
          else
            self->settleUntil_ = g_get_monotonic_time() + settleWatchUs;
        }
        return G_SOURCE_REMOVE;
      },
      this);
}

void HubWindow::onAnyPress(GtkGestureMultiPress*, int, double, double, HubWindow* self) {
  self->settleUntil_ = 0;
  if (self->settleTimer_) g_source_remove(std::exchange(self->settleTimer_, 0));
}

int HubWindow::onDraw(GtkWidget*, cairo_t* cr, HubWindow* self) {
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  if (self->composited_)
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
  else
    opaqueBackground(cr);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

int HubWindow::onPaintEffects(GtkWidget* widget, cairo_t* cr, HubWindow* self) {
  const double w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
  const double m = self->margin_;
  if (self->radius_ > 0) {
    // The page's corners become see-through.
    cairo_save(cr);
    cairo_rectangle(cr, m, m, w - 2 * m, h - 2 * m);
    roundedRect(cr, {m, m, w - 2 * m, h - 2 * m}, self->radius_);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_fill(cr);
    cairo_restore(cr);
  }
  const Frame::Rect page{m, m, w - 2 * m, h - 2 * m};
  if (self->paintShadow && m > 0) {
    // The shadow shows only where the page does not.
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, w, h);
    roundedRect(cr, page, self->radius_);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_clip(cr);
    self->paintShadow(cr);
    cairo_restore(cr);
  }
  if (self->paintOver) {
    cairo_save(cr);
    self->paintOver(cr);
    cairo_restore(cr);
  }
  return TRUE;
}

int HubWindow::onDelete(GtkWidget*, GdkEventAny*, HubWindow* self) {
  if (self->onClose)
    self->onClose();
  else
    self->hide();
  return TRUE;  // the window is kept, so it can be brought back
}

void HubWindow::onActive(GtkWidget* widget, GParamSpec*, HubWindow* self) {
  const bool active = gtk_window_is_active(GTK_WINDOW(widget));
  if (active == self->active_) return;
  self->active_ = active;
  if (self->onFocus) self->onFocus(active);
}

int HubWindow::onState(GtkWidget*, GdkEventWindowState* event, HubWindow* self) {
  const bool fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  const bool filling = fullscreen || (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED);
  if (fullscreen != self->fullscreen_) {
    self->fullscreen_ = fullscreen;
    if (fullscreen) {
      self->windowed_ = self->normal_;
    } else {
      // The window manager puts the window back where it likes; the Hub then takes it to
      // its frame from before, once the window manager's own move has come through.
      self->placeLater(std::nullopt);
    }
    if (self->onFullscreen) self->onFullscreen(fullscreen);
  }
  if (filling != self->filling_) {
    self->filling_ = filling;
    self->reshape(true);
  }
  return FALSE;
}

int HubWindow::onConfigure(GtkWidget*, GdkEventConfigure*, HubWindow* self) {
  self->frameChanged();
  if (g_get_monotonic_time() < self->settleUntil_) self->settleSoon();
  return FALSE;
}

void HubWindow::onContentMap(GtkWidget*, HubWindow* self) {
  // The page's window is made after the overlays' windows, so it would lie above them.
  for (GtkWidget* grip : self->grips_)
    if (GdkWindow* gdk = gtk_widget_get_window(grip)) gdk_window_raise(gdk);
  if (GdkWindow* gdk = gtk_widget_get_window(self->effects_)) gdk_window_raise(gdk);
}

int HubWindow::onMap(GtkWidget*, GdkEvent*, HubWindow* self) {
  // A window manager that does not know of the margin may still keep the whole surface on
  // screen as it maps the window, so a page placed near the top would come out lower than it
  // was; a busy one may do so late, in steps. Each of its moves is put right once it has been
  // quiet. Wayland has no places to put right.
  if (const std::optional<Frame::Rect> wanted = std::exchange(self->wanted_, std::nullopt);
      wanted && !self->filling_ && !self->wayland_)
    self->placeLater(*wanted);
  return FALSE;
}

int HubWindow::onKey(GtkWidget*, GdkEventKey* event, HubWindow* self) {
  if (!self->filling_ || (event->keyval != GDK_KEY_Escape && event->keyval != GDK_KEY_F11)) return FALSE;
  // The window manager made the window fill the screen; these keys ask it to give it back.
  if (self->fullscreen_)
    gtk_window_unfullscreen(GTK_WINDOW(self->window_));
  else
    gtk_window_unmaximize(GTK_WINDOW(self->window_));
  return TRUE;
}

void HubWindow::frameChanged() {
  applyInputShape();
  if (onShape) onShape();
  if (!gtk_widget_get_visible(window_) || filling_) return;
  normal_ = frame();
  if (saveTimer_) g_source_remove(saveTimer_);
  saveTimer_ = g_timeout_add(
      saveDelayMs,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<HubWindow*>(data);
        self->saveTimer_ = 0;
        self->saveFrame();
        return G_SOURCE_REMOVE;
      },
      this);
}

void HubWindow::whenConfigured(std::function<void()> done) {
  firstFrame_->then(std::move(done));
}

void HubWindow::show() {
  if (!gtk_widget_get_visible(window_)) firstFrame_->expect();
  // GTK forgets a hidden window's place and the window manager would choose one of its own.
  if (wanted_ && !gtk_widget_get_visible(window_) && !wayland_)
    gtk_window_move(GTK_WINDOW(window_), int(std::lround(wanted_->x)) - margin_,
                    int(std::lround(wanted_->y)) - margin_);
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void HubWindow::hide() {
  if (gtk_widget_get_visible(window_)) {
    // Saved now; a save still to come would read a hidden window's place, which GTK may no
    // longer know.
    if (saveTimer_) g_source_remove(std::exchange(saveTimer_, 0));
    saveFrame();
    if (!filling_) wanted_ = frame();
  }
  gtk_widget_hide(window_);
}

bool HubWindow::pointerHeld() const {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (!pointer || !gdk) return false;
  GdkModifierType mask{};
  gdk_device_get_state(pointer, gdk, nullptr, &mask);
  return mask & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK);
}

void HubWindow::miniaturize() {
  gtk_window_iconify(GTK_WINDOW(window_));
}

bool HubWindow::visible() const {
  if (!gtk_widget_get_visible(window_)) return false;
  GdkWindow* gdk = gtk_widget_get_window(window_);
  return !gdk || !(gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}

Frame::Rect HubWindow::frame() const {
  int x = 0, y = 0, w = 0, h = 0;
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (gdk && gtk_widget_get_mapped(window_))
    gdk_window_get_origin(gdk, &x, &y);
  else
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  const int m = margin_, s = sizeMargin();
  return {double(x + m), double(y + m), double(w - 2 * s), double(h - 2 * s)};
}

void HubWindow::place(const Frame::Rect& page) {
  wanted_ = page;
  const int m = margin_, s = sizeMargin();
  gtk_window_resize(GTK_WINDOW(window_), int(std::lround(page.width)) + 2 * s,
                    int(std::lround(page.height)) + 2 * s);
  gtk_window_move(GTK_WINDOW(window_), int(std::lround(page.x)) - m, int(std::lround(page.y)) - m);
}

std::vector<Frame::Monitor> HubWindow::monitors() const {
  return Screens::monitors(gtk_widget_get_display(window_));
}

void HubWindow::centre() {
  const Frame::Rect page = frame();
  if (auto origin = Screens::centred(gtk_widget_get_display(window_), page.width, page.height)) {
    wanted_ = Frame::Rect{origin->x, origin->y, page.width, page.height};
    gtk_window_move(GTK_WINDOW(window_), int(origin->x) - margin_, int(origin->y) - margin_);
  } else
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
}

bool HubWindow::restoreFrame() {
  std::optional<Json> saved = Store::read(frameFile);
  if (!saved) return false;
  std::optional<Frame::Rect> frame = Frame::fromJson(json::object(*saved, frameName));
  if (frame) frame = Frame::restorable(*frame, monitors());
  if (!frame) return false;
  place(*frame);
  return true;
}

void HubWindow::saveFrame() const {
  Json all = Store::read(frameFile).value_or(Json::object());
  // While the window fills the screen, the frame it will come back to.
  std::optional<Frame::Rect> kept = filling_ ? (fullscreen_ ? windowed_ : normal_) : frame();
  if (!kept) return;
  // Wayland tells no client where its window is: the place saved on an X11 desktop stays.
  if (const std::optional<Frame::Rect> before = Frame::fromJson(json::object(all, frameName));
      wayland_ && before) {
    kept->x = before->x;
    kept->y = before->y;
  }
  all[frameName] = Frame::toJson(*kept);
  // Like every file the Hub writes: pretty-printed, sorted, replaced atomically; a failure is silent.
  files::writeAtomically(Store::dir() / frameFile, json::writePretty(all) + "\n");
}

}  // namespace hub
