#pragma once
/// Blur levels of a snapshot for the veil and the entrance: progressively blurred copies made
/// on bitmaps reduced to a quarter and an eighth of the snapshot's size, each with three box
/// passes that together approximate a Gaussian. Later changes of the blur amount only
/// cross-fade these images (ShadowWindow.h).

#include <optional>
#include <vector>

#include "effects/Image.h"

namespace hub::Blur {

/// The five amounts 0, top/4, 2·top/4, 3·top/4 and top.
std::vector<double> sigmas(double top);

/// The odd box width whose three passes approximate a Gaussian of sigma (pixels):
/// floor(√(4σ² + 1)) with its lowest bit set, at least 3.
int boxWidth(double sigma);

/// Three box passes of width b × b over the image, edge pixels extended, in place.
/// False (image untouched) when the scratch buffer cannot be had.
bool boxBlur(fx::Image& image, int b);

/// Level 0 is image itself; levels 1 and 2 are blurred from base A (scale 1/4, margin
/// 3 × sigmas[2] × px / 4 pixels), levels 3 and 4 from base B (scale 1/8, margin
/// 3 × sigmas[4] × px / 8), each base the image clipped to its rounded rectangle of radius
/// corner (points) × px × scale. Blur k uses sigmas[k] × px × scale pixels. Fewer sigmas give
/// fewer levels. None when a bitmap cannot be made: then no level is made at all.
std::optional<std::vector<fx::Image>> levels(const fx::Image& image, const std::vector<double>& sigmas,
                                             double px, double corner);
/// The same on at most threads threads (the first form takes one per processor, up to eight);
/// the result does not depend on how many there are.
std::optional<std::vector<fx::Image>> levels(const fx::Image& image, const std::vector<double>& sigmas,
                                             double px, double corner, int threads);

/// Margin in pixels of the base that level k (k ≥ 1) is blurred on, as `levels` makes it.
double margin(const std::vector<double>& sigmas, size_t k, double px);

}  // namespace hub::Blur
