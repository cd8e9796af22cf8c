#include "shell/gtk/WindowEffects.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
  stats_ = std::getenv("QUOR_FX_STATS");
  if (stats_ && !*stats_) stats_ = nullptr;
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
    drawing(true);
    renderer_.setScale(gtk_widget_get_scale_factor(GTK_WIDGET(window_.window())));
    renderer_.draw(cr, *shadow_.under());
  };
  window_.paintOver = [this](cairo_t* cr) {
    if (drawStart_ < 0) drawing(true);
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
    underVeil(cr);
    renderer_.draw(cr, *shadow_.over());
    drawing(false);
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

int WindowEffects::beginChange(const char* what) {
  if (!stats_) return 0;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window_.window()));
  change_ = Change{++changes_, what, double(g_get_monotonic_time()) / 1e6,
                   clock ? gdk_frame_clock_get_frame_counter(clock) : 0};
  return changes_;
}

void WindowEffects::drawing(bool starts) {
  if (!stats_) return;
  const double t = double(g_get_monotonic_time()) / 1e6;
  if (starts) {
    drawStart_ = t;
    return;
  }
  if (change_ && drawStart_ >= 0) {
    ++change_->drawn;
    change_->drawing += t - drawStart_;
    if (change_->first < 0) change_->first = t - change_->start;
    if (change_->last >= 0) change_->gap = std::max(change_->gap, t - change_->last);
    change_->last = t;
  }
  drawStart_ = -1;
  if (change_ && change_->ending) endChange(change_->id);
}

void WindowEffects::endChange(int id) {
  // A change cut short by the next one is not counted.
  if (!change_ || change_->id != id) return;
  // A change that played ends once the frame showing its end is drawn: the frame clock can lag
  // behind the change's time, and its line then still means the window shows where it ended.
  if (fx::animationsEnabled() && !change_->ending) {
    change_->ending = true;
    window_.animate();
    return;
  }
  const Change c = *change_;
  change_.reset();
  const double seconds = double(g_get_monotonic_time()) / 1e6 - c.start;
  GtkWidget* widget = GTK_WIDGET(window_.window());
  GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
  gint64 interval = 0, presentation = 0;
  if (clock)
    gdk_frame_clock_get_refresh_info(clock, gdk_frame_clock_get_frame_time(clock), &interval, &presentation);
  const long frames = clock ? long(gdk_frame_clock_get_frame_counter(clock) - c.clockFrames) : 0;
  FILE* out = std::strcmp(stats_, "1") == 0 ? stderr : std::fopen(stats_, "a");
  if (!out) return;
  std::fprintf(out,
               "quor-fx %s drawn=%d seconds=%.3f fps=%.1f clock_frames=%ld clock_fps=%.1f refresh_hz=%.1f "
               "draw_ms=%.2f scale=%d first_frame_ms=%.0f longest_gap_ms=%.0f\n",
               c.what.c_str(), c.drawn, seconds, seconds > 0 ? c.drawn / seconds : 0.0, frames,
               seconds > 0 ? frames / seconds : 0.0, interval > 0 ? 1e6 / double(interval) : 0.0,
               c.drawn ? 1000 * c.drawing / c.drawn : 0.0, gtk_widget_get_scale_factor(widget),
               c.drawn ? 1000 * c.first : 0.0, 1000 * c.gap);
  if (out == stderr)
    std::fflush(out);
  else
    std::fclose(out);
}

void WindowEffects::underVeil(cairo_t* cr) {
  // A blurred level thins out towards the page's edges, where the page under it would show
  // through: the view that comes would appear there before its time. A copy of the sharp
  // picture lies under the levels instead, so only the old view shows.
  const ShadowWindow::Picture* veil = shadow_.veil();
  if (!veil || veil->lv.empty() || !veil->lv.front()->contents()) {
    if (veilBase_->contents()) veilBase_->setContents({});
    return;
  }
  const fx::Layer& sharp = *veil->lv.front();
  if (!(veilBase_->contents() == sharp.contents())) {
    veilBase_->setContents(sharp.contents());
    veilBase_->setContentsScale(sharp.contentsScale());
    veilBase_->setFrame(sharp.frame());
    veilBase_->setCornerRadius(sharp.cornerRadius());
    veilBase_->setMasksToBounds(true);
  }
  const double opacity = shadow_.over()->presentation().opacity * veil->layer->presentation().opacity;
  if (veilBase_->opacity() != opacity) veilBase_->setOpacity(opacity);
  // Further in than three sigmas of the strongest blur the levels are opaque: only the band
  // along the edges needs the copy.
  const fx::Rect page = sharp.frame(), inside = page.inset(3 * veil->top + 2, 3 * veil->top + 2);
  cairo_save(cr);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_rectangle(cr, page.x, page.y, page.w, page.h);
  if (inside.w > 0 && inside.h > 0) cairo_rectangle(cr, inside.x, inside.y, inside.w, inside.h);
  cairo_clip(cr);
  renderer_.draw(cr, *veilBase_);
  cairo_restore(cr);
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
  // Until the window has been given its size the page may still be laid out at another.
  window_.whenConfigured(
      [this, alive = std::weak_ptr<char>(alive_), duration, done = std::move(done)]() mutable {
        if (!alive.expired()) enter(duration, std::move(done));
      });
}

void WindowEffects::enter(double duration, std::function<void(bool)> done) {
  snapshot([this, duration, done = std::move(done)](fx::Image image) mutable {
    if (!image) return done(false);
    std::weak_ptr<char> alive = alive_;
    auto playing = std::make_shared<bool>(false);
    const int change = beginChange("entrance");
    *playing = shadow_.entrance(image, duration, [this, alive, playing, change, done] {
      if (!*playing) return;
      if (!alive.expired()) endChange(change);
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
  } else if (mode == "in" || mode == "out") {
    const bool in = mode == "in";
    const int change = beginChange(in ? "veil-in" : "veil-out");
    std::weak_ptr<char> alive = alive_;
    shadow_.veilBlur(in, veilSeconds, [this, alive, in, change, done] {
      if (!alive.expired()) endChange(change);
      if (!in) done(true);
    });
    if (in) done(true);
  } else {
    if (mode == "end" && shadow_.veil()) shadow_.endVeil();
    done(true);
  }
}

}  // namespace hub
