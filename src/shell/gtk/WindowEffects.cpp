#include "shell/gtk/WindowEffects.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "effects/AnimationClock.h"
#include "shell/Frame.h"
#include "shell/gtk/HubWebView.h"
#include "shell/gtk/HubWindow.h"

namespace hub {

namespace {

constexpr double veilSeconds = 0.6;

}  // namespace

WindowEffects::WindowEffects(HubWindow& window, WebKitWebView* view, platform::MainQueue& queue)
    : window_(window), view_(view), shadow_(queue, Frame::cornerRadius, 1) {
  fx::setAnimationsEnabled(HubWindow::animationsEnabled());
  if (GtkSettings* settings = gtk_settings_get_default())
    g_signal_connect(settings, "notify::gtk-enable-animations", G_CALLBACK(onAnimationsSetting), this);
  fx::setChangeHandler([this] { window_.animate(); });

  window_.onShape = [this] { follow(); };
  window_.animating = [] {
    fx::tick();
    return fx::animating();
  };
  window_.paintShadow = [this](cairo_t* cr) {
    renderer_.setScale(gtk_widget_get_scale_factor(GTK_WIDGET(window_.window())));
    renderer_.draw(cr, *shadow_.under());
  };
  window_.paintOver = [this](cairo_t* cr) {
    // The pictures lie where the page is, whether or not there is a margin around it.
    const double offset = window_.margin() - ShadowWindow::margin;
    cairo_translate(cr, offset, offset);
    if (pageHidden_) {
      const fx::Rect page = shadow_.inner();
      cairo_save(cr);
      cairo_rectangle(cr, page.x, page.y, page.w, page.h);
      cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
      cairo_fill(cr);
      cairo_restore(cr);
    }
    renderer_.setScale(gtk_widget_get_scale_factor(GTK_WIDGET(window_.window())));
    renderer_.draw(cr, *shadow_.over());
  };
  follow();
}

WindowEffects::~WindowEffects() {
  fx::setChangeHandler(nullptr);
  if (GtkSettings* settings = gtk_settings_get_default())
    g_signal_handlers_disconnect_by_data(settings, this);
  window_.onShape = nullptr;
  window_.animating = nullptr;
  window_.paintShadow = nullptr;
  window_.paintOver = nullptr;
}

void WindowEffects::onAnimationsSetting(GtkSettings*, GParamSpec*, WindowEffects*) {
  fx::setAnimationsEnabled(HubWindow::animationsEnabled());
}

void WindowEffects::follow() {
  const Frame::Rect page = window_.frame();
  shadow_.follow(page.width, page.height);
  // The shadow fades out while the window fills the screen and back in when it leaves.
  if (window_.filling() != filling_) {
    filling_ = window_.filling();
    shadow_.setShown(!filling_);
  }
}

void WindowEffects::snapshot(std::function<void(fx::Image)> then) {
  HubWebView::snapshot(view_, false,
                       [owner = std::weak_ptr<char>(alive_), then = std::move(then)](fx::Image image) {
                         if (!owner.expired()) then(std::move(image));
                       });
}

void WindowEffects::hidePage(bool hidden) {
  if (pageHidden_ == hidden) return;
  pageHidden_ = hidden;
  window_.animate();
}

void WindowEffects::entrance(double duration, std::function<void(bool)> done) {
  snapshot([this, duration, done = std::move(done)](fx::Image image) mutable {
    if (!image) return done(false);
    std::weak_ptr<char> alive = alive_;
    auto playing = std::make_shared<bool>(false);
    *playing = shadow_.entrance(image, duration, [this, alive, playing, done] {
      if (!*playing) return;
      // The picture is sharp and opaque now; the page takes its place as it fades away.
      if (!alive.expired()) hidePage(false);
      done(true);
    });
    if (!*playing) done(false);
  });
}

void WindowEffects::veil(const std::string& mode, std::function<void(bool)> done) {
  if (!window_.visible() || shadow_.alpha() == 0) return done(false);
  if (mode == "pic") {
    snapshot([this, done](fx::Image image) { done(image && shadow_.veilPic(image)); });
  } else if (mode == "in") {
    shadow_.veilBlur(true, veilSeconds, nullptr);
    done(true);
  } else if (mode == "out") {
    shadow_.veilBlur(false, veilSeconds, [done] { done(true); });
  } else {
    if (mode == "end" && shadow_.veil()) shadow_.endVeil();
    done(true);
  }
}

}  // namespace hub
