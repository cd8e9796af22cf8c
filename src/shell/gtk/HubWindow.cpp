#include "shell/gtk/HubWindow.h"

#include <gtk/gtk.h>

#include <cmath>

#include "state/Store.h"
#include "util/Files.h"
#include "util/Json.h"

namespace hub {

namespace {

constexpr const char* frameFile = "window.json";
constexpr const char* frameName = "QuorHubWindow";
/// Moves and resizes come in bursts; the frame is written once they have settled.
constexpr guint saveDelayMs = 600;

void roundedRect(cairo_t* cr, double w, double h, double r) {
  r = std::min({r, w / 2, h / 2});
  if (r <= 0) {
    cairo_rectangle(cr, 0, 0, w, h);
    return;
  }
  cairo_new_sub_path(cr);
  cairo_arc(cr, w - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, w - r, h - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

Frame::Rect rectOf(const GdkRectangle& r) {
  return {double(r.x), double(r.y), double(r.width), double(r.height)};
}

}  // namespace

HubWindow::HubWindow(GtkApplication* app, GtkWidget* content) {
  window_ = gtk_application_window_new(app);
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), FALSE);
  gtk_window_set_title(w, "QuorDSP Hub");
  gtk_window_set_decorated(w, FALSE);
  gtk_window_set_default_size(w, int(Frame::defaultWidth), int(Frame::defaultHeight));
  GdkGeometry hints{};
  hints.min_width = int(Frame::minimumWidth);
  hints.min_height = int(Frame::minimumHeight);
  gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);

  // Transparent outside the rounded page: an RGBA visual and a window that paints itself.
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_)))
    gtk_widget_set_visual(window_, rgba);
  gtk_widget_set_app_paintable(window_, TRUE);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background: transparent; }", -1, nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window_), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  // The web view draws into a child window of its own, after its parents, so a clip set by a
  // parent would not reach it; a pass-through overlay above it clears the corners instead.
  shape_ = gtk_overlay_new();
  gtk_widget_set_hexpand(content, TRUE);
  gtk_widget_set_vexpand(content, TRUE);
  gtk_container_add(GTK_CONTAINER(shape_), content);
  // Without a window of its own, so the overlay's pass-through leaves every press to the page.
  corners_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_overlay_add_overlay(GTK_OVERLAY(shape_), corners_);
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(shape_), corners_, TRUE);
  gtk_container_add(GTK_CONTAINER(window_), shape_);
  gtk_widget_show_all(shape_);

  g_signal_connect(window_, "draw", G_CALLBACK(onDraw), this);
  g_signal_connect(corners_, "draw", G_CALLBACK(onClip), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(onActive), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(onState), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(onConfigure), this);
}

HubWindow::~HubWindow() {
  if (saveTimer_) g_source_remove(saveTimer_);
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(corners_, this);
  gtk_widget_destroy(window_);
}

GtkWindow* HubWindow::window() const {
  return GTK_WINDOW(window_);
}

int HubWindow::onDraw(GtkWidget*, cairo_t* cr, HubWindow*) {
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

int HubWindow::onClip(GtkWidget* widget, cairo_t* cr, HubWindow* self) {
  const double w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
  cairo_rectangle(cr, 0, 0, w, h);
  roundedRect(cr, w, h, self->radius_);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_fill(cr);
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
  // Square corners whenever the window manager makes the window fill the screen.
  const bool filling = fullscreen || (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED);
  const double radius = filling ? 0 : Frame::cornerRadius;
  if (radius != self->radius_) {
    self->radius_ = radius;
    gtk_widget_queue_draw(self->corners_);
  }
  if (fullscreen != self->fullscreen_) {
    self->fullscreen_ = fullscreen;
    if (self->onFullscreen) self->onFullscreen(fullscreen);
  }
  return FALSE;
}

int HubWindow::onConfigure(GtkWidget*, GdkEventConfigure*, HubWindow* self) {
  self->frameChanged();
  return FALSE;
}

void HubWindow::frameChanged() {
  if (!gtk_widget_get_visible(window_) || fullscreen_) return;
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

void HubWindow::show() {
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void HubWindow::hide() {
  if (gtk_widget_get_visible(window_)) saveFrame();
  gtk_widget_hide(window_);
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
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  return {double(x), double(y), double(w), double(h)};
}

std::vector<Frame::Monitor> HubWindow::monitors() const {
  std::vector<Frame::Monitor> list;
  GdkDisplay* display = gtk_widget_get_display(window_);
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle geometry, work;
    gdk_monitor_get_geometry(m, &geometry);
    gdk_monitor_get_workarea(m, &work);
    list.push_back({rectOf(geometry), rectOf(work)});
  }
  return list;
}

void HubWindow::centre() {
  GdkDisplay* display = gtk_widget_get_display(window_);
  Frame::Point pointer;
  if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
    if (GdkDevice* device = gdk_seat_get_pointer(seat)) {
      int x = 0, y = 0;
      gdk_device_get_position(device, nullptr, &x, &y);
      pointer = {double(x), double(y)};
    }
  }
  std::optional<std::size_t> primary;
  if (GdkMonitor* p = gdk_display_get_primary_monitor(display)) {
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
      if (gdk_display_get_monitor(display, i) == p) primary = std::size_t(i);
  }
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  if (auto origin = Frame::centre(pointer, monitors(), primary, w, h))
    gtk_window_move(GTK_WINDOW(window_), int(origin->x), int(origin->y));
  else
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
}

bool HubWindow::restoreFrame() {
  std::optional<Json> saved = Store::read(frameFile);
  if (!saved) return false;
  std::optional<Frame::Rect> frame = Frame::fromJson(json::object(*saved, frameName));
  if (frame) frame = Frame::restorable(*frame, monitors());
  if (!frame) return false;
  gtk_window_resize(GTK_WINDOW(window_), int(std::lround(frame->width)), int(std::lround(frame->height)));
  gtk_window_move(GTK_WINDOW(window_), int(std::lround(frame->x)), int(std::lround(frame->y)));
  return true;
}

void HubWindow::saveFrame() const {
  Json all = Store::read(frameFile).value_or(Json::object());
  all[frameName] = Frame::toJson(frame());
  // Like every file the Hub writes: pretty-printed, sorted, replaced atomically; a failure is silent.
  files::writeAtomically(Store::dir() / frameFile, json::writePretty(all) + "\n");
}

}  // namespace hub
