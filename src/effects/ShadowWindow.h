#pragma once
/// The window's own soft shadow and its veil, on the layer model. In the Linux form the
/// "shadow window" is the main window's transparent margin of `margin` points on every side:
/// `follow(w, h)` shapes everything for an inner (page) rectangle of w × h at
/// (margin, margin) in a surface of (w + 2·margin) × (h + 2·margin).
///
/// Two root layers cover that whole surface; the GTK side draws `under()` below the web view
/// (the `far` and `near` shadows) and `over()` above it (the veil and entrance pictures),
/// each with `fx::Renderer`. The window's alpha is the opacity of both roots. When the window
/// has no margin (full screen, maximised, no compositor) draw `over()` moved by −margin and
/// leave `under()` out.
///
/// A `Picture` is a stack of blur levels of one snapshot laid exactly over the page and
/// cross-faded by the blur amount (0 = sharp … `top`). Timed continuations go through the
/// main queue; time is read on the animation clock. With animations off the continuations
/// run at once (on the queue). Main thread only.

#include <functional>
#include <memory>
#include <vector>

#include "effects/Image.h"
#include "effects/Keys.h"
#include "effects/Layer.h"
#include "platform/Platform.h"

namespace hub {

class ShadowWindow {
 public:
  static constexpr double margin = 110;

  class Picture {
   public:
    Picture(fx::LayerPtr container, std::vector<fx::LayerPtr> levels, double topAmount)
        : layer(std::move(container)), lv(std::move(levels)), top(topAmount) {}
    const fx::LayerPtr layer;            // container over the whole surface
    const std::vector<fx::LayerPtr> lv;  // sharp … most blurred
    const double top;                    // blur amount (points of sigma) of the last level
    /// Opacity of level i at blur amount t.
    double share(size_t i, double t) const;
    /// One "opacity" track per level, for amounts from → to.
    std::vector<Keys::Track> tracks(double from, double to) const;
  };

  ShadowWindow(platform::MainQueue& queue, double radius, double alpha);
  ~ShadowWindow();
  ShadowWindow(const ShadowWindow&) = delete;
  ShadowWindow& operator=(const ShadowWindow&) = delete;

  const fx::LayerPtr& under() const { return under_; }
  const fx::LayerPtr& over() const { return over_; }
  /// Wide faint shadow (opacity 0.16, radius 40, offset 0, 30) and tight darker one
  /// (0.07, 9, offset 0, 6), both black.
  const fx::LayerPtr far, near;
  double radius;

  /// Re-shapes for an inner rectangle of w × h points.
  void follow(double w, double h);
  fx::Rect inner() const { return {margin, margin, w_, h_}; }

  /// The window's alpha: set at once, or animated over 0.25 s by `setShown`.
  void setAlpha(double a);
  double alpha() const;
  void setShown(bool shown);
  bool shown() const { return shown_; }

  /// A picture of `top` from a snapshot of the page (any pixel size: its pixels per point are
  /// its width ÷ the inner width), not yet shown; nullptr when none can be made.
  std::shared_ptr<Picture> picture(const fx::Image& image, double top) const;

  /// The window's entrance from a blurred (top 25), slightly smaller snapshot; done runs
  /// 0.05 s + duration from now (at once when no picture can be made, answering false).
  bool entrance(const fx::Image& image, double duration, std::function<void()> done);
  /// A new sharp veil (top 10) over the page, replacing (fading away) the one shown.
  bool veilPic(const fx::Image& image);
  /// Blurs the veil fully (on) or sharpens it over duration, starting from the amount shown
  /// now; done runs when the time has passed, at once without a veil.
  void veilBlur(bool on, double duration, std::function<void()> done);
  /// The blur amount of the veil at this moment.
  double veilNow() const;
  /// Forgets the veil and fades it away.
  void endVeil();
  const Picture* veil() const { return veil_.get(); }
  /// Fades a layer out over 0.2 s and removes it from its parent 0.25 s from now.
  void fadeAway(const fx::LayerPtr& layer);

 private:
  void later(double seconds, std::function<void()> block);

  platform::MainQueue& queue_;
  fx::LayerPtr under_, over_;
  double w_ = 0, h_ = 0;
  bool shown_ = true;
  std::shared_ptr<Picture> veil_;
  double veilFrom_ = 0, veilTo_ = 0, veilT0_ = 0, veilDur_ = 0;
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace hub
