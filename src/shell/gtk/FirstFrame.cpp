/*
 * Holds callbacks until a configure event has been followed by a painted frame, or a timer runs
 * out. A call to expect arms the wait, the configure handler hooks the frame clock, and painted
 * ends the wait and runs the callbacks. After that, then runs its callback at once until expect is
 * called again.
 */
#include "shell/gtk/FirstFrame.h"

#include <gtk/gtk.h>

#include <utility>

namespace hub {

namespace {
constexpr guint timeoutMs = 2000;
}  // namespace

FirstFrame::FirstFrame(GtkWidget* window) : window_(window) {
  g_signal_connect(window_, "configure-event", G_CALLBACK(onConfigure), this);
}

FirstFrame::~FirstFrame() {
  stopWatching();
  g_signal_handlers_disconnect_by_func(window_, reinterpret_cast<gpointer>(onConfigure), this);
}

void FirstFrame::expect() {
  expected_ = true;
}

void FirstFrame::then(std::function<void()> done) {
  if (!expected_) return done();
  then_.push_back(std::move(done));
  if (!timer_)
    timer_ = g_timeout_add(
        timeoutMs,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<FirstFrame*>(data);
          // The return value below ends this source; clearing the id first keeps stopWatching from
          // removing it too.
          self->timer_ = 0;
          self->painted();
          return G_SOURCE_REMOVE;
        },
        this);
}

void FirstFrame::cancel() {
  stopWatching();
  expected_ = false;
  then_.clear();
}

int FirstFrame::onConfigure(GtkWidget*, void*, FirstFrame* self) {
  // The size just given is laid out and drawn in the next frame.
  if (self->expected_ && !self->afterPaint_)
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(self->window_)) {
      // Further configures before the paint find afterPaint_ set and do not connect again.
      self->afterPaint_ = g_signal_connect_swapped(clock, "after-paint",
                                                   G_CALLBACK(+[](FirstFrame* me) { me->painted(); }), self);
      gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_PAINT);
    }
  return FALSE;
}

void FirstFrame::painted() {
  stopWatching();
  expected_ = false;
  // The list is emptied before the loop, so a callback may call then or expect without disturbing
  // the iteration.
  for (auto& done : std::exchange(then_, {})) done();
}

void FirstFrame::stopWatching() {
  if (afterPaint_) {
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(window_)) g_signal_handler_disconnect(clock, afterPaint_);
    afterPaint_ = 0;
  }
  if (timer_) g_source_remove(std::exchange(timer_, 0));
}

}  // namespace hub
