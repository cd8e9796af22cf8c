#include "shell/gtk/SplashWindow.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <optional>

#include "bridge/SchemeHandler.h"
#include "platform/gtk/GObject.h"
#include "shell/Frame.h"
#include "shell/gtk/HubWebView.h"

namespace hub {

using platform::gtk::GRef;

namespace {

constexpr const char* splashPage = "hub://app/splash.html";

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

/// The card's rounded rectangle as a region: the only part of the window that takes input.
cairo_region_t* cardRegion() {
  cairo_surface_t* mask =
      cairo_image_surface_create(CAIRO_FORMAT_A1, SplashWindow::width, SplashWindow::height);
  cairo_t* cr = cairo_create(mask);
  roundedRect(cr, SplashWindow::cardX, SplashWindow::cardY, SplashWindow::cardWidth, SplashWindow::cardHeight,
              SplashWindow::cardRadius);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
  cairo_surface_destroy(mask);
  return region;
}

Frame::Rect rectOf(const GdkRectangle& r) {
  return {double(r.x), double(r.y), double(r.width), double(r.height)};
}

/// Centred in the work area of the pointer's monitor, as the main window is.
void centre(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  Frame::Point pointer;
  if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
    if (GdkDevice* device = gdk_seat_get_pointer(seat)) {
      int x = 0, y = 0;
      gdk_device_get_position(device, nullptr, &x, &y);
      pointer = {double(x), double(y)};
    }
  }
  std::vector<Frame::Monitor> monitors;
  std::optional<std::size_t> primary;
  GdkMonitor* p = gdk_display_get_primary_monitor(display);
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle geometry, work;
    gdk_monitor_get_geometry(m, &geometry);
    gdk_monitor_get_workarea(m, &work);
    monitors.push_back({rectOf(geometry), rectOf(work)});
    if (m == p) primary = std::size_t(i);
  }
  if (auto origin = Frame::centre(pointer, monitors, primary, SplashWindow::width, SplashWindow::height))
    gtk_window_move(window, int(origin->x), int(origin->y));
  else
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
}

void onAsyncDone(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  if (*done) (*done)();
}

}  // namespace

struct SplashWindow::Impl {
  GtkWidget* window = nullptr;
  GRef<WebKitWebView> view;
  std::function<void()> loaded;
  std::function<void()> exitDone;
  unsigned exitTimer = 0;

  static void onLoad(WebKitWebView*, WebKitLoadEvent event, Impl* self) {
    if (event == WEBKIT_LOAD_FINISHED && self->loaded) self->loaded();
  }
  static gboolean onPress(GtkWidget*, GdkEventButton* event, Impl* self) {
    if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS) return FALSE;
    gtk_window_begin_move_drag(GTK_WINDOW(self->window), gint(event->button), gint(event->x_root),
                               gint(event->y_root), event->time);
    return TRUE;
  }
  static gboolean onDraw(GtkWidget*, cairo_t* cr, Impl*) {
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    return FALSE;
  }
  static void onRealize(GtkWidget* widget, Impl*) {
    cairo_region_t* region = cardRegion();
    gtk_widget_input_shape_combine_region(widget, region);
    cairo_region_destroy(region);
  }
};

SplashWindow::SplashWindow(GtkApplication* app, WebKitWebContext* context, std::function<void()> loaded)
    : impl_(std::make_unique<Impl>()) {
  impl_->loaded = std::move(loaded);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  impl_->window = window;
  GtkWindow* w = GTK_WINDOW(window);
  if (app) gtk_application_add_window(app, w);
  gtk_window_set_title(w, "QuorDSP Hub");
  gtk_window_set_decorated(w, FALSE);
  gtk_window_set_resizable(w, FALSE);
  gtk_window_set_default_size(w, width, height);
  gtk_widget_set_size_request(window, width, height);
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
    gtk_widget_set_visual(window, rgba);
  gtk_widget_set_app_paintable(window, TRUE);

  GtkWidget* web = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  g_object_ref_sink(web);
  impl_->view = GRef<WebKitWebView>(WEBKIT_WEB_VIEW(web));
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(impl_->view.get(), &clear);
  HubWebView::guard(impl_->view.get());
  gtk_container_add(GTK_CONTAINER(window), web);
  gtk_widget_show(web);

  g_signal_connect(web, "load-changed", G_CALLBACK(Impl::onLoad), impl_.get());
  g_signal_connect(web, "button-press-event", G_CALLBACK(Impl::onPress), impl_.get());
  g_signal_connect(window, "draw", G_CALLBACK(Impl::onDraw), impl_.get());
  g_signal_connect(window, "realize", G_CALLBACK(Impl::onRealize), impl_.get());

  centre(w);
  webkit_web_view_load_uri(impl_->view.get(), splashPage);
}

SplashWindow::~SplashWindow() {
  if (impl_->exitTimer) g_source_remove(impl_->exitTimer);
  g_signal_handlers_disconnect_by_data(impl_->view.get(), impl_.get());
  g_signal_handlers_disconnect_by_data(impl_->window, impl_.get());
  gtk_widget_destroy(impl_->window);
}

GtkWindow* SplashWindow::window() const {
  return GTK_WINDOW(impl_->window);
}

WebKitWebView* SplashWindow::view() const {
  return impl_->view.get();
}

void SplashWindow::evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(impl_->view.get(), script.c_str(), gssize(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void SplashWindow::callAsync(const std::string& body, std::function<void()> done) {
  webkit_web_view_call_async_javascript_function(impl_->view.get(), body.c_str(), gssize(body.size()),
                                                 nullptr, nullptr, nullptr, nullptr, onAsyncDone,
                                                 new std::function<void()>(std::move(done)));
}

void SplashWindow::present() {
  gtk_widget_set_opacity(impl_->window, 0);
  gtk_widget_show(impl_->window);
  gtk_window_present(GTK_WINDOW(impl_->window));
}

void SplashWindow::enter() {
  gtk_widget_set_opacity(impl_->window, 1);
}

void SplashWindow::exit(std::function<void()> done) {
  gtk_widget_set_opacity(impl_->window, 0);
  if (done) done();
}

void SplashWindow::hide() {
  gtk_widget_hide(impl_->window);
}

}  // namespace hub
