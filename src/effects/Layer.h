#pragma once
/// A tree of layers, our own small model of the platform's layer system. Model values are
/// what was set; presentation values are what shows at a time once the layer's animations
/// are applied. A layer's `frame` places it in its parent (points, y down); its `transform`
/// maps its own coordinates (0, 0 … frame.w, frame.h) before that placement, so a scale about
/// the centre is `Affine::scaleAbout(s, bounds().centre())`.
///
/// Drawing (Renderer.h): the shadow of `shadowPath` (blurred by `shadowRadius` points, moved
/// by `shadowOffset`), then `contents` stretched to the bounds (gravity "resize"), then the
/// sublayers in order; clipped to the rounded bounds with `masksToBounds`; multiplied by the
/// alpha of `mask` (drawn in the layer's coordinates); all of it blurred by the filter named
/// "blur" (radius in device pixels) and composited with `opacity`. Hidden layers draw nothing.
///
/// Contents are never drawn into once set: set a new Image instead (the renderer keeps what
/// it learns about an image with it).
///
/// Main thread only. Changes inside a `Transaction` are reported once, at its commit.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "effects/Animation.h"
#include "effects/Geometry.h"
#include "effects/Image.h"

namespace hub::fx {

class Layer;
using LayerPtr = std::shared_ptr<Layer>;

struct Filter {
  std::string name = "blur";
  double radius = 0;  // Gaussian sigma in device pixels
  bool operator==(const Filter&) const = default;
};

/// The values that show at one moment.
struct Presentation {
  double opacity = 1;
  Affine transform;
  double cornerRadius = 0;
  double shadowOpacity = 0;
  double shadowRadius = 3;
  /// The radius of the "blur" filter; none when the layer has no such filter.
  std::optional<double> blurRadius;
};

class Layer : public std::enable_shared_from_this<Layer> {
 public:
  static LayerPtr make();
  ~Layer();
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  // Tree. Adding a layer that has a parent moves it.
  void addSublayer(const LayerPtr& child);
  void removeFromSuperlayer();
  const std::vector<LayerPtr>& sublayers() const { return sublayers_; }
  Layer* superlayer() const { return parent_; }

  // Model values.
  Rect frame() const { return frame_; }
  void setFrame(Rect r);
  /// (0, 0, frame width, frame height).
  Rect bounds() const { return {0, 0, frame_.w, frame_.h}; }
  double opacity() const { return opacity_; }
  void setOpacity(double v);
  const Affine& transform() const { return transform_; }
  void setTransform(const Affine& t);
  bool hidden() const { return hidden_; }
  void setHidden(bool h);
  const Image& contents() const { return contents_; }
  void setContents(Image image);
  /// Pixels per point of the contents; drawing stretches them to the bounds whatever it is.
  double contentsScale() const { return contentsScale_; }
  void setContentsScale(double s);
  double cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(double r);
  bool masksToBounds() const { return masksToBounds_; }
  void setMasksToBounds(bool m);
  const LayerPtr& mask() const { return mask_; }
  void setMask(LayerPtr m);
  const std::optional<RoundedRect>& shadowPath() const { return shadowPath_; }
  void setShadowPath(std::optional<RoundedRect> p);
  Color shadowColor() const { return shadowColor_; }
  void setShadowColor(Color c);
  double shadowOpacity() const { return shadowOpacity_; }
  void setShadowOpacity(double o);
  double shadowRadius() const { return shadowRadius_; }
  void setShadowRadius(double r);
  Point shadowOffset() const { return shadowOffset_; }
  void setShadowOffset(Point p);
  const std::vector<Filter>& filters() const { return filters_; }
  void setFilters(std::vector<Filter> f);

  /// Model value of an animatable key path; false (nothing set) for an unknown key, a value
  /// of the wrong kind, or the blur radius of a layer without a "blur" filter.
  bool setValue(const std::string& keyPath, const Value& v);
  std::optional<Value> value(const std::string& keyPath) const;

  // Animations by key. Adding under a key replaces (removes) the one there.
  void addAnimation(Animation a, const std::string& key);
  void removeAnimation(const std::string& key);
  void removeAllAnimations();
  /// The animation under key (its begin time resolved), or nullptr.
  const Animation* animation(const std::string& key) const;
  std::vector<std::string> animationKeys() const;
  /// A number that tells this addition under key from any other, or none.
  std::optional<std::uint64_t> animationId(const std::string& key) const;

  /// Presentation values at clock time t; `presentation()` at `fx::now()`.
  Presentation presentation(double t) const;
  Presentation presentation() const;
  /// True while one of its own animations has not reached its end at time t.
  bool animatingAt(double t) const;

  // For the animation clock (Scene.cpp).
  struct Running {
    std::string key;
    std::uint64_t id;
    Animation anim;
  };
  const std::vector<Running>& running() const { return running_; }
  bool hasRunning(std::uint64_t id) const;
  /// Drops animations that ended by t and are removed on completion (all ended ones when
  /// animations are off).
  void dropFinished(double t, bool animationsOn);

 private:
  Layer() = default;
  Rect frame_;
  double opacity_ = 1;
  Affine transform_;
  bool hidden_ = false;
  Image contents_;
  double contentsScale_ = 1;
  double cornerRadius_ = 0;
  bool masksToBounds_ = false;
  LayerPtr mask_;
  std::optional<RoundedRect> shadowPath_;
  Color shadowColor_;
  double shadowOpacity_ = 0;
  double shadowRadius_ = 3;
  Point shadowOffset_{0, 3};
  std::vector<Filter> filters_;
  std::vector<LayerPtr> sublayers_;
  Layer* parent_ = nullptr;
  std::vector<Running> running_;
};

}  // namespace hub::fx
