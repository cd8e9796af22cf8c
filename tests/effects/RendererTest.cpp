// Pixels drawn by the renderer on image surfaces.
#include <gtest/gtest.h>

#include "Pictures.h"
#include "Scene.h"
#include "effects/Motion.h"
#include "effects/Renderer.h"
#include "effects/ShadowWindow.h"

namespace hub::test {
namespace {

// Draws small layer trees onto image surfaces and compares single pixels or counts of them. The
// Drawing fixture keeps one renderer at scale 1 and a 200 × 200 target; draw() paints over what
// the target already holds, so tests that draw again replace it first. Pixels are 32-bit values
// with alpha in the top byte, then red, green and blue. Some trees are drawn several times with
// the same renderer, because later frames may come from copies it keeps and must match the first.
unsigned alpha(std::uint32_t p) {
  return p >> 24;
}
// Cairo stores colours multiplied by alpha, so a half-transparent full red reads about 128 here,
// not 255.
unsigned red(std::uint32_t p) {
  return (p >> 16) & 0xff;
}

class Drawing : public SceneTest {
 protected:
  fx::Image target = fx::Image::create(200, 200);
  // Lives as long as the test, so what it keeps from one draw is there for the next.
  fx::Renderer renderer{1};
  void draw(const fx::Layer& l) {
    cairo_t* cr = cairo_create(target.surface());
    renderer.draw(cr, l);
    cairo_destroy(cr);
  }
  std::uint32_t at(int x, int y) const { return target.pixel(x, y); }
};

TEST_F(Drawing, RoundedContentsKeepEveryPixelOfADoubleScaleSurface) {
  // A window's surface at a desktop scale of 2: 100 × 100 units, 200 × 200 pixels, and a
  // picture of one-pixel stripes at that resolution.
  fx::Image hidpi = fx::Image::create(200, 200);
  // Contexts on this surface now count in units of two pixels, so the 100 × 100 layer fills its
  // 200 × 200 pixels.
  cairo_surface_set_device_scale(hidpi.surface(), 2, 2);
  fx::Image stripes = filled(200, 200, 1, 1, 1);
  {
    cairo_t* cr = cairo_create(stripes.surface());
    cairo_set_source_rgb(cr, 0, 0, 0);
    // Blackens the even columns and leaves the odd ones white.
    for (int x = 0; x < 200; x += 2) cairo_rectangle(cr, x, 0, 1, 200);
    cairo_fill(cr);
    cairo_destroy(cr);
  }
  auto l = fx::Layer::make();
  l->setFrame({0, 0, 100, 100});
  l->setContents(stripes);
  l->setCornerRadius(10);
  l->setMasksToBounds(true);
  fx::Renderer r(2);
  for (int frame = 0; frame < 2; ++frame) {  // the second draws from the fitted copy
    cairo_t* cr = cairo_create(hidpi.surface());
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    // The operator must be set back after clearing, or the context handed to the renderer would go
    // on erasing.
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    r.draw(cr, *l);
    cairo_destroy(cr);
    // Middle columns, clear of the rounded corners. If the picture passed through a 100 × 100
    // copy, neighbouring stripes would merge into grey.
    for (int x = 98; x < 102; ++x)
      EXPECT_EQ(hidpi.pixel(x, 100), x % 2 ? 0xffffffffu : 0xff000000u) << "frame " << frame << ", x " << x;
  }
}

TEST_F(Drawing, RoundedCornersClipTheContents) {
  auto l = fx::Layer::make();
  l->setFrame({20, 20, 100, 100});
  l->setContents(filled(10, 10, 1, 0, 0));
  l->setCornerRadius(30);
  l->setMasksToBounds(true);
  draw(*l);
  // The corner's arc is centred on (50, 50) with radius 30. This pixel is about 39 away from that
  // point and so lies outside the arc.
  EXPECT_EQ(alpha(at(22, 22)), 0u) << "cut off at the corner";
  EXPECT_EQ(at(70, 70), 0xffff0000u) << "stretched to the bounds";
  EXPECT_EQ(alpha(at(70, 21)), 0xffu) << "straight edges are not cut";
  EXPECT_EQ(alpha(at(121, 70)), 0u);
}

TEST_F(Drawing, RepeatedFramesMatchTheFirstAndNewContentsShowAtOnce) {
  auto l = fx::Layer::make();
  // A quarter of a pixel off the grid, so the repeated frames are also compared for a layer that
  // does not start on a whole pixel.
  l->setFrame({20.25, 20, 100, 100});
  l->setContents(filled(10, 10, 1, 0, 0));
  l->setCornerRadius(30);
  l->setMasksToBounds(true);
  std::vector<std::uint32_t> frames;
  for (int i = 0; i < 3; ++i) {  // the later frames come from a device-sized copy
    target = fx::Image::create(200, 200);
    draw(*l);
    frames.push_back(at(70, 70));
    frames.push_back(alpha(at(22, 22)));
    frames.push_back(alpha(at(21, 70)));
  }
  // Each frame adds three readings, so i % 3 finds the same reading in the first frame.
  for (size_t i = 3; i < frames.size(); ++i) EXPECT_EQ(frames[i], frames[i % 3]) << i;
  // A copy kept of the red picture must not be used again once the contents change.
  l->setContents(filled(10, 10, 0, 0, 1));
  target = fx::Image::create(200, 200);
  draw(*l);
  EXPECT_EQ(at(70, 70), 0xff0000ffu);
}

TEST_F(Drawing, WhatLiesUnderAnOpaqueSiblingStillShowsThroughItsHoles) {
  auto stack = fx::Layer::make();
  stack->setFrame({0, 0, 100, 100});
  auto below = fx::Layer::make();
  below->setFrame({0, 0, 100, 100});
  below->setContents(filled(100, 100, 0, 1, 0));
  fx::Image holed = filled(80, 80, 0, 0, 1);
  {
    cairo_t* cr = cairo_create(holed.surface());
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    // In the stack's coordinates the hole covers 30 to 34 both ways, because the top layer starts
    // at (10, 10); the check at (32, 32) looks through it.
    cairo_rectangle(cr, 20, 20, 4, 4);  // off the middle row and column
    cairo_fill(cr);
    cairo_destroy(cr);
  }
  auto top = fx::Layer::make();
  top->setFrame({10, 10, 80, 80});
  top->setContents(holed);
  stack->addSublayer(below);
  stack->addSublayer(top);
  for (int frame = 0; frame < 3; ++frame) {
    target = fx::Image::create(200, 200);
    draw(*stack);
    EXPECT_EQ(at(32, 32), 0xff00ff00u) << "through the hole, frame " << frame;
    EXPECT_EQ(at(50, 50), 0xff0000ffu) << frame;
    EXPECT_EQ(at(5, 50), 0xff00ff00u) << "around the top layer, frame " << frame;
  }
  top->setOpacity(0.5);
  target = fx::Image::create(200, 200);
  draw(*stack);
  // Reads the green byte: blue at one half over full green leaves about 128. Had the lower layer
  // been skipped as covered, green would be 0.
  EXPECT_NEAR(static_cast<int>((at(50, 50) >> 8) & 0xff), 128, 1) << "a translucent layer hides nothing";
}

TEST_F(Drawing, ShadowFallsWhereTheOffsetSays) {
  auto l = fx::Layer::make();
  // The layer has no contents, so the alpha read below comes from the shadow alone.
  l->setFrame({0, 0, 200, 200});
  l->setShadowPath(fx::RoundedRect{{60, 40, 80, 80}, 8});
  l->setShadowOpacity(1);
  l->setShadowRadius(6);
  l->setShadowOffset({0, 20});
  draw(*l);
  // The shape spans y 40 … 120 and its shadow y 60 … 140.
  EXPECT_EQ(alpha(at(100, 36)), 0u) << "nothing above the moved shape";
  EXPECT_GT(alpha(at(100, 90)), 250u);
  EXPECT_GT(alpha(at(100, 138)), 40u) << "soft edge below";
  // Two pixels inside the moved shape's lower edge at y = 140, where the blur has taken away part
  // of the alpha but not all of it.
  EXPECT_LT(alpha(at(100, 138)), 215u);
  EXPECT_EQ(alpha(at(100, 170)), 0u);
  // The two pixel centres, 57.5 and 142.5, both lie 2.5 outside the shape's sides at 60 and 140.
  EXPECT_NEAR(static_cast<int>(alpha(at(57, 90))), static_cast<int>(alpha(at(142, 90))), 3)
      << "no sideways offset";
}

TEST_F(Drawing, OpacityAppliesToTheLayerAsAWhole) {
  auto group = fx::Layer::make();
  group->setFrame({0, 0, 200, 200});
  group->setOpacity(0.5);
  // The children span x 20 to 100 and 60 to 140, so both cover x = 80.
  for (double x : {20.0, 60.0}) {
    auto child = fx::Layer::make();
    child->setFrame({x, 20, 80, 80});
    child->setContents(filled(4, 4, 1, 0, 0));
    group->addSublayer(child);
  }
  draw(*group);
  EXPECT_NEAR(alpha(at(40, 50)), 128, 1);
  // Applying one half to each child separately would give 1 − 0.5 × 0.5 = 0.75 here, or about 191.
  EXPECT_NEAR(alpha(at(80, 50)), 128, 1) << "where children overlap: still one half";
}

TEST_F(Drawing, TransformScalesAboutTheCentre) {
  auto l = fx::Layer::make();
  l->setFrame({0, 0, 200, 200});
  l->setContents(filled(4, 4, 0, 0, 1));
  // Halving about (100, 100) leaves the square from 50 to 150, and the three points lie just
  // outside or inside its borders.
  l->setTransform(Motion::centredScale(*l, 0.5));
  draw(*l);
  EXPECT_EQ(alpha(at(45, 45)), 0u);
  EXPECT_EQ(alpha(at(55, 55)), 0xffu);
  EXPECT_EQ(alpha(at(155, 155)), 0u);
}

TEST_F(Drawing, BlurFilterSoftensAnEdgeAndSpreadsPastTheBounds) {
  auto l = fx::Layer::make();
  l->setFrame({50, 50, 100, 100});
  // The picture's edge lands at x = 100 on the target. The columns at 80 and 120 are more than
  // three blur radii away and should keep nearly their own colour.
  l->setContents(edge(100, 100));
  l->setFilters({{"blur", 6}});
  draw(*l);
  const unsigned mid = red(at(100, 100));
  EXPECT_GT(mid, 60u);
  EXPECT_LT(mid, 190u);
  EXPECT_LT(red(at(80, 100)), 20u);
  EXPECT_GT(red(at(120, 100)), 235u);
  EXPECT_GT(alpha(at(100, 46)), 0u) << "blurred beyond its top edge";
  EXPECT_LT(alpha(at(100, 46)), 200u);
}

TEST_F(Drawing, VeilAtFullBlurIsBlurredAndSharpAtZero) {
  ShadowWindow win(queue, 0, 1);
  win.follow(100, 60);
  ASSERT_TRUE(win.veilPic(edge(200, 120)));
  // The 100 × 60 page with a margin of 110 points around it is 320 × 280 points, so 640 × 560
  // pixels at scale 2.
  fx::Image frame = fx::Image::create(640, 560);
  fx::Renderer r2(2);
  auto drawAll = [&] {
    cairo_t* cr = cairo_create(frame.surface());
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    // This surface has no device scale of its own, so the context is scaled by hand to match the
    // factor the renderer was given.
    cairo_scale(cr, 2, 2);
    r2.draw(cr, *win.over());
    cairo_destroy(cr);
  };
  // The edge runs down the middle of the page at x = 160 points, 320 pixels.
  auto rampPixels = [&] {
    int n = 0;
    // Stays within the page, which covers pixels 220 to 420, so the veil's outer edges are not
    // counted as part of the ramp.
    for (int x = 220; x < 420; ++x) {
      const unsigned g = red(frame.pixel(x, 280));
      if (g > 10 && g < 245) ++n;
    }
    return n;
  };
  drawAll();
  EXPECT_LE(rampPixels(), 2) << "sharp";
  win.veilBlur(true, 0.6, nullptr);
  clock.advance(0.7);
  drawAll();
  // Ten points are 20 pixels here. For a Gaussian that wide, the values between 10 and 245 span
  // about 70 pixels, well over the limit.
  EXPECT_GT(rampPixels(), 40) << "a Gaussian of 10 points spreads the edge";
}

}  // namespace
}  // namespace hub::test
