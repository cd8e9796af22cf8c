/*
 * Shows a web page in a transparent window and animates a picture of it in its place: a snapshot
 * goes into a layer drawn above the web view, while the view itself is at opacity 0. The shadows
 * are layers too, painted by the window before the page. present makes everything transparent,
 * enter brings the card in and exit takes it out. Both raise phase, which tells a callback that
 * arrives late that it has been overtaken, and both start the tick callback that drives the layers
 * until nothing animates.
 */
#include "shell/gtk/SplashWindow.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include "effects/AnimationClock.h"
#include "effects/Image.h"
#include "effects/Layer.h"
#include "effects/Motion.h"
#include "effects/Renderer.h"
#include "platform/gtk/GObject.h"
#include "shell/Frame.h"
#include "shell/Lifecycle.h"
#include "shell/gtk/FirstFrame.h"
#include "shell/gtk/HubWebView.h"
#include "shell/gtk/Screens.h"

namespace hub {

using platform::gtk::GRef;

namespace {

constexpr const char* splashPage = "hub://app/splash.html";

/// The card's rounded rectangle as a region: the only part of the window that takes input.
cairo_region_t* cardRegion() {
  // One bit per pixel: each pixel is either in or out, so the region follows the rounded corners
  // without soft edges. The caller owns the region and has to destroy it.
  cairo_surface_t* mask =
      cairo_image_surface_create(CAIRO_FORMAT_A1, SplashWindow::width, SplashWindow::height);
  cairo_t* cr = cairo_create(mask);
  fx::roundedRect(cr,
                  {double(SplashWindow::cardX), double(SplashWindow::cardY), double(SplashWindow::cardWidth),
                   double(SplashWindow::cardHeight)},
                  SplashWindow::cardRadius);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
  cairo_surface_destroy(mask);
  return region;
}

}  // namespace

struct SplashWindow::Impl {
  GtkWidget* window = nullptr;
  GtkWidget* web = nullptr;
  GtkWidget* over = nullptr;
  GRef<WebKitWebView> view;
  std::function<void()> loaded;
  fx::Renderer renderer;
  /// Behind the page: the card's two shadows. Over it: the card's picture while it moves.
  fx::LayerPtr shade = fx::Layer::make(), far = fx::Layer::make(), near = fx::Layer::make();
  fx::LayerPtr box = fx::Layer::make();
  unsigned tick = 0;
  /// Which of the entrance and the exit is the latest; a finished entrance shows the live page
  /// only while no exit has begun.
  unsigned phase = 0;
  // Held weakly by the snapshot callbacks: a picture that comes after the Impl has gone finds it
  // expired and is dropped before self is used.
  std::shared_ptr<char> alive = std::make_shared<char>();

  Impl() {
    const fx::Rect all{0, 0, double(width), double(height)};
    const fx::RoundedRect card{{double(cardX), double(cardY), double(cardWidth), double(cardHeight)},
                               cardRadius};
    // Parent of both shadows, so that one motion on it carries the two together.
    shade->setFrame(all);
    shade->setOpacity(0);
    // In y-down coordinates: both shadows fall below the card.
    struct Shadow {
      fx::LayerPtr layer;
      double opacity, radius, offset;
    };
    for (const Shadow& s : {Shadow{far, 0.18, 40, 30}, Shadow{near, 0.08, 9, 6}}) {
      s.layer->setFrame(all);
      s.layer->setShadowPath(card);
      s.layer->setShadowColor({0, 0, 0, 1});
      s.layer->setShadowOpacity(s.opacity);
      s.layer->setShadowRadius(s.radius);
      s.layer->setShadowOffset({0, s.offset});
      shade->addSublayer(s.layer);
    }
    // As large as the window, like the snapshot with its margin, so the picture lies exactly over
    // the live card.
    box->setFrame(all);
    box->setOpacity(0);
  }

  double px() const { return double(gtk_widget_get_scale_factor(window)); }

  // Opacity instead of hiding keeps the web view mapped and in its place while the picture stands
  // in for it.
  void live(bool on) { gtk_widget_set_opacity(web, on ? 1 : 0); }

  /// Redraws on every frame while something of the splash moves, and once more after.
  void animate() {
    gtk_widget_queue_draw(window);
    // One callback at a time: a call while it runs finds tick set and only queues a draw.
    if (!tick) tick = gtk_widget_add_tick_callback(window, onTick, this, nullptr);
  }
  static gboolean onTick(GtkWidget* widget, GdkFrameClock*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    fx::tick();
    gtk_widget_queue_draw(widget);
    if (fx::animating()) return G_SOURCE_CONTINUE;
    // The id ends with G_SOURCE_REMOVE. Cleared, it lets animate add a new callback and keeps the
    // destructor from removing this one again.
    self->tick = 0;
    return G_SOURCE_REMOVE;
  }

  /// A picture of the page as it shows now, with its transparent margin; empty when none came.
  void snapshot(std::function<void(fx::Image)> then) {
    HubWebView::snapshot(view.get(), true,
                         [owner = std::weak_ptr<char>(alive), then = std::move(then)](fx::Image image) {
                           if (!owner.expired()) then(std::move(image));
                         });
  }

  void showPicture(const fx::Image& image) {
    box->setContents(image);
    // Picture pixels per unit of the window: a snapshot 1760 wide over the window's 880 gives 2.
    // An empty image clears the layer, and onDrawOver then paints nothing.
    box->setContentsScale(image ? double(image.width()) / width : 1);
  }

  static void onLoad(WebKitWebView*, WebKitLoadEvent event, Impl* self) {
    // WebKit ends a failed load with this event as well, so loaded does not prove that the page is
    // there.
    if (event == WEBKIT_LOAD_FINISHED && self->loaded) self->loaded();
  }
  static gboolean onPress(GtkWidget*, GdkEventButton* event, Impl* self) {
    // A double click also sends a GDK_2BUTTON_PRESS, which must not begin another drag; it goes on
    // to the page, as other buttons do. The press that begins the drag is kept from the page by
    // TRUE.
    if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS) return FALSE;
    gtk_window_begin_move_drag(GTK_WINDOW(self->window), gint(event->button), gint(event->x_root),
                               gint(event->y_root), event->time);
    return TRUE;
  }
  static gboolean onDraw(GtkWidget*, cairo_t* cr, Impl* self) {
    cairo_save(cr);
    // SOURCE replaces the pixels; blending a fully transparent colour over them would change
    // nothing.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    // Serves onDrawOver as well, which shares the renderer: the window's handler runs before its
    // children are drawn, and FALSE lets that drawing go on.
    self->renderer.setScale(self->px());
    self->renderer.draw(cr, *self->shade);
    return FALSE;
  }
  static gboolean onDrawOver(GtkWidget*, cairo_t* cr, Impl* self) {
    if (self->box->contents()) self->renderer.draw(cr, *self->box);
    return FALSE;
  }
  // Until the window's first frame after its first configure has been painted, the splash is
  // not yet to be seen.
  std::unique_ptr<FirstFrame> onScreen;

  static void onRealize(GtkWidget* widget, Impl* self) {
    cairo_region_t* region = cardRegion();
    gtk_widget_input_shape_combine_region(widget, region);
    cairo_region_destroy(region);
    reshape(gtk_widget_get_screen(widget), self);
  }
  /// Without a compositor nothing is transparent: the window is cut to the card, shadowless.
  static void reshape(GdkScreen* screen, Impl* self) {
    // Also the handler of composited-changed, hence the order of the parameters. The null region
    // takes off an earlier cut when a compositor has come up.
    if (gdk_screen_is_composited(screen)) {
      gtk_widget_shape_combine_region(self->window, nullptr);
      return;
    }
    cairo_region_t* region = cardRegion();
    gtk_widget_shape_combine_region(self->window, region);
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
  // A window that cannot be resized follows its size request, so this is what holds it at 880 ×
  // 620.
  gtk_widget_set_size_request(window, width, height);
  // The visual has to be chosen before the window is realized; without an RGBA one the default
  // stays.
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
    gtk_widget_set_visual(window, rgba);
  gtk_widget_set_app_paintable(window, TRUE);

  GtkWidget* web = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  g_object_ref_sink(web);
  impl_->web = web;
  impl_->view = GRef<WebKitWebView>(WEBKIT_WEB_VIEW(web));
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(impl_->view.get(), &clear);
  HubWebView::guard(impl_->view.get());

  // The web view draws after its parents, so the moving picture is drawn by a pass-through
  // overlay above it.
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), web);
  impl_->over = gtk_drawing_area_new();
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), impl_->over);
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), impl_->over, TRUE);
  gtk_container_add(GTK_CONTAINER(window), overlay);
  // Shows the content only; the window itself stays hidden until present.
  gtk_widget_show_all(overlay);

  g_signal_connect(web, "load-changed", G_CALLBACK(Impl::onLoad), impl_.get());
  g_signal_connect(web, "button-press-event", G_CALLBACK(Impl::onPress), impl_.get());
  g_signal_connect(window, "draw", G_CALLBACK(Impl::onDraw), impl_.get());
  g_signal_connect(impl_->over, "draw", G_CALLBACK(Impl::onDrawOver), impl_.get());
  g_signal_connect(window, "realize", G_CALLBACK(Impl::onRealize), impl_.get());
  impl_->onScreen = std::make_unique<FirstFrame>(window);
  g_signal_connect(gtk_widget_get_screen(window), "composited-changed", G_CALLBACK(Impl::reshape),
                   impl_.get());

  // Centring the window centres the card too: 110 + 660 / 2 = 440 and 110 + 400 / 2 = 310 are the
  // window's own middle.
  if (auto origin = Screens::centred(gtk_widget_get_display(window), width, height))
    gtk_window_move(w, int(origin->x), int(origin->y));
  else
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  // Comes last, when load-changed is already connected, and loads the page while the window is
  // still hidden.
  webkit_web_view_load_uri(impl_->view.get(), splashPage);
}

// Whatever carries the raw Impl pointer is detached before the window is destroyed, since
// destruction emits signals of its own. The screen outlives the window, so its handler has to be
// disconnected by hand.
SplashWindow::~SplashWindow() {
  impl_->onScreen.reset();
  if (impl_->tick) gtk_widget_remove_tick_callback(impl_->window, impl_->tick);
  g_signal_handlers_disconnect_by_data(impl_->over, impl_.get());
  g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(impl_->window), impl_.get());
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
  // No callback is given, so the script's result or error is dropped; callAsync is the way to
  // learn when a script has settled.
  webkit_web_view_evaluate_javascript(impl_->view.get(), script.c_str(), gssize(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void SplashWindow::callAsync(const std::string& body, std::function<void()> done) {
  HubWebView::callAsync(impl_->view.get(), body, std::move(done));
}

// Resets what an earlier exit or entrance left behind, so the window comes up empty. The wait for
// the first frame is set up before the window is shown, because showing it is what brings that
// frame about.
void SplashWindow::present(std::function<void()> onScreen) {
  impl_->shade->setOpacity(0);
  impl_->box->setOpacity(0);
  impl_->live(false);
  impl_->onScreen->cancel();
  impl_->onScreen->expect();
  if (onScreen) impl_->onScreen->then(std::move(onScreen));
  gtk_widget_show(impl_->window);
  gtk_window_present(GTK_WINDOW(impl_->window));
}

void SplashWindow::enter(std::function<void()> done) {
  Impl* self = impl_.get();
  // Raised at the call and not when the snapshot arrives, so an exit asked for in between already
  // overtakes this entrance, which then only runs done.
  const unsigned phase = ++self->phase;
  self->snapshot([self, phase, done = std::move(done)](fx::Image image) {
    if (self->phase != phase) {
      if (done) done();
      return;
    }
    const double px = self->px();
    Motion::run(self->shade, px, {0.f, 1.f}, {0.94, 1}, std::nullopt, Lifecycle::splashEntrance,
                Motion::out(), 0);
    if (image) {
      self->showPicture(image);
      // The card grows from 0.94 of its size, about 620 of its 660 units, while it fades in and
      // its blur goes from 10 to 0. The shadow takes the same time and curve, so the two stay
      // together.
      Motion::run(self->box, px, {0.f, 1.f}, {0.94, 1}, std::pair{10.0, 0.0}, Lifecycle::splashEntrance,
                  Motion::out(), 0, [self, phase, done] {
                    // An exit begun meanwhile owns the picture and the hidden page, so both are
                    // left alone then. Otherwise the page is shown before its picture is dropped,
                    // which leaves no gap between them.
                    if (self->phase == phase) {
                      self->live(true);
                      self->showPicture({});
                    }
                    if (done) done();
                  });
    } else {
      self->live(true);  // no picture to move: the card shows as it is
      if (done) done();
    }
    self->animate();
  });
}

void SplashWindow::exit(std::function<void()> done) {
  Impl* self = impl_.get();
  // From here on the end of a running entrance no longer brings back the live page, even while the
  // snapshot is still being made.
  const unsigned phase = ++self->phase;
  self->snapshot([self, phase, done = std::move(done)](fx::Image image) {
    if (self->phase != phase) return;
    const double px = self->px();
    // The page is hidden only now that the snapshot has come, in the same step that puts the
    // picture in its place.
    self->live(false);
    self->showPicture(image);
    // From what shows now, should the entrance still be running.
    const float shade = float(self->shade->presentation().opacity);
    const float box = float(self->box->presentation().opacity);
    Motion::run(self->shade, px, {shade, 0.f}, {1, 1.03}, std::nullopt, Lifecycle::splashExit, Motion::ease(),
                0);
    // Fades out while growing to 1.03, about 680 units wide, and blurring up to 8. An exit that
    // meets the entrance at opacity 0.4 starts from 0.4. done hangs on this motion even when the
    // picture is empty.
    Motion::run(self->box, px, {box, 0.f}, {1, 1.03}, std::pair{0.0, 8.0}, Lifecycle::splashExit,
                Motion::ease(), 0, done);
    self->animate();
  });
}

// The window and its loaded page are kept, so present can show them again.
void SplashWindow::hide() {
  gtk_widget_hide(impl_->window);
}

}  // namespace hub
