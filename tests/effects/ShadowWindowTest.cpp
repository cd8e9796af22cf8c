// The shadow margin's layers, its pictures, the veil and the entrance.
#include <gtest/gtest.h>

#include <cmath>

#include "Scene.h"
#include "effects/Blur.h"
#include "effects/Motion.h"
#include "effects/ShadowWindow.h"

namespace hub::test {
namespace {

// A snapshot of a w × h point page at px pixels per point: left half dark, right half light.
fx::Image snapshot(double w, double h, double px) {
  // A 104 × 68 page at 2 pixels per point becomes 208 × 136 pixels; a fractional product would be
  // cut down, not rounded.
  fx::Image img = fx::Image::create(static_cast<int>(w * px), static_cast<int>(h * px));
  cairo_t* cr = cairo_create(img.surface());
  cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0.1, 0.2, 0.3);
  // Painted over the light ground, so the order of the two fills matters.
  cairo_rectangle(cr, 0, 0, img.width() / 2.0, img.height());
  cairo_fill(cr);
  cairo_destroy(cr);
  return img;
}

// Gives each test a window already following a 104 × 68 page, the size of the snapshots used
// below. The window posts its timed work to the fixture's queue, which runs blocks as the clock
// moves.
class Shadow : public SceneTest {
 protected:
  void SetUp() override {
    // Must come first: it installs the clock and ties the queue to it before the window is made.
    SceneTest::SetUp();
    win = std::make_unique<ShadowWindow>(queue, 32, 1);
    win->follow(104, 68);
  }
  std::vector<double> levelOpacities(const ShadowWindow::Picture& pic) const {
    std::vector<double> out;
    // Reads what shows on screen. The model opacities can already be at their end values while a
    // change is still running.
    for (const auto& l : pic.lv) out.push_back(l->presentation().opacity);
    return out;
  }
  // A pointer so that a test can destroy the window in the middle of an animation. As a member of
  // the derived class it also goes before the queue it refers to.
  std::unique_ptr<ShadowWindow> win;
};

TEST(BlurSteps, AreFiveEvenStepsUpToTop) {
  // With five levels the step is a quarter of the top value, and the first level is the sharp
  // picture.
  EXPECT_EQ(Blur::sigmas(10), (std::vector<double>{0, 2.5, 5, 7.5, 10}));
}

TEST_F(Shadow, LevelSharesShowOneOpaqueLevelAndTheNextFadedIn) {
  auto pic = win->picture(snapshot(104, 68, 2), 10);
  ASSERT_NE(pic, nullptr);
  ASSERT_EQ(pic->lv.size(), 5u);
  const struct {
    double amount;
    std::vector<double> shares;
  } cases[] = {
      {0, {1, 0, 0, 0, 0}},  {5, {0, 1, 1, 0, 0}},  {6.25, {0, 0.5, 1, 0.5, 0}},
      {10, {0, 0, 0, 1, 1}}, {14, {0, 0, 0, 1, 1}}, {-3, {1, 0, 0, 0, 0}},
  };
  for (const auto& c : cases)
    for (size_t i = 0; i < 5; ++i)
      EXPECT_DOUBLE_EQ(pic->share(i, c.amount), c.shares[i]) << c.amount << " " << i;
}

TEST_F(Shadow, FollowShapesBothShadowsToTheInnerRectangle) {
  // The margin is 110 on each side, so 1040 + 220 = 1260 wide and 680 + 220 = 900 high. The shadow
  // path lies one unit inside the page, from 111 and 1038 wide.
  win->follow(1040, 680);
  for (const auto& l : {win->far, win->near}) {
    EXPECT_EQ(l->frame(), (fx::Rect{0, 0, 1260, 900}));
    ASSERT_TRUE(l->shadowPath());
    EXPECT_EQ(*l->shadowPath(), (fx::RoundedRect{{111, 111, 1038, 678}, 32}));
  }
  EXPECT_DOUBLE_EQ(win->far->shadowOpacity(), 0.16);
  EXPECT_DOUBLE_EQ(win->near->shadowRadius(), 9);
  EXPECT_EQ(win->far->shadowOffset(), (fx::Point{0, 30})) << "downwards, y grows down";
}

TEST_F(Shadow, PictureLevelsCarryTheirBlurMargins) {
  auto pic = win->picture(snapshot(104, 68, 2), 10);
  ASSERT_NE(pic, nullptr);
  EXPECT_EQ(pic->lv[0]->frame(), (fx::Rect{110, 110, 104, 68}));
  EXPECT_TRUE(pic->lv[0]->masksToBounds());
  // 208 pixels across 104 points.
  EXPECT_DOUBLE_EQ(pic->lv[0]->contentsScale(), 2);
  // Sigma 5 needs 15 points on each side: the origin moves from 110 to 95 and the width grows from
  // 104 to 134. Without that room the blur would be cut off at the page's edge.
  EXPECT_EQ(pic->lv[2]->frame(), (fx::Rect{95, 95, 134, 98})) << "3 × sigma 5";
  EXPECT_EQ(pic->lv[4]->frame(), (fx::Rect{80, 80, 164, 128})) << "3 × sigma 10";
  EXPECT_DOUBLE_EQ(pic->lv[3]->opacity(), 0);
  // An image with no pixels gives no picture, so callers have to check for null.
  EXPECT_EQ(win->picture(fx::Image{}, 10), nullptr);
}

TEST_F(Shadow, VeilBlurWithoutAVeilCallsDoneAtOnceAndChangesNothing) {
  bool done = false;
  win->veilBlur(true, 0.6, [&] { done = true; });
  // The clock has not moved, so done was called from inside veilBlur itself.
  EXPECT_TRUE(done);
  EXPECT_TRUE(win->over()->sublayers().empty());
  EXPECT_DOUBLE_EQ(win->veilNow(), 0);
}

TEST_F(Shadow, VeilBlursInAndOutAndCallsDoneWhenTheTimeHasPassed) {
  ASSERT_TRUE(win->veilPic(snapshot(104, 68, 2)));
  const auto* veil = win->veil();
  ASSERT_NE(veil, nullptr);
  EXPECT_EQ(levelOpacities(*veil), (std::vector<double>{1, 0, 0, 0, 0})) << "starts sharp";
  int done = 0;
  win->veilBlur(true, 0.6, [&] { ++done; });
  clock.advance(0.59);
  EXPECT_EQ(done, 0);
  clock.advance(0.02);
  EXPECT_EQ(done, 1);
  // 10 is the full amount, at which the top two levels are both opaque.
  EXPECT_DOUBLE_EQ(win->veilNow(), 10);
  const auto shown = levelOpacities(*veil);
  EXPECT_NEAR(shown[3], 1, 1e-9);
  EXPECT_NEAR(shown[4], 1, 1e-9);
}

TEST_F(Shadow, AChangeReversedHalfWayContinuesFromTheAmountOnScreen) {
  ASSERT_TRUE(win->veilPic(snapshot(104, 68, 2)));
  win->veilBlur(true, 0.6, nullptr);
  // Lets the first change finish, so the way back starts from the full 10.
  clock.advance(0.7);
  win->veilBlur(false, 0.6, nullptr);
  clock.advance(0.3);
  const double onScreen = win->veilNow();
  // Half-way back the ease curve stands at about 0.946, so some 0.54 of the 10 is left.
  EXPECT_NEAR(onScreen, 10 * (1 - Motion::y(Motion::ease(), 0.5)), 1e-6);
  const auto before = levelOpacities(*win->veil());
  win->veilBlur(true, 0.6, nullptr);
  EXPECT_NEAR(win->veilNow(), onScreen, 1e-6) << "not from 0";
  const auto after = levelOpacities(*win->veil());
  // Compares the levels as shown just before and just after the reversal, with no time passing in
  // between.
  for (size_t i = 0; i < before.size(); ++i)
    EXPECT_NEAR(after[i], before[i], 0.02) << "no jump at level " << i;
  // The new change takes its full 0.6 s although it was turned round part of the way.
  clock.advance(0.6);
  EXPECT_DOUBLE_EQ(win->veilNow(), 10);
}

TEST_F(Shadow, ANewVeilFadesTheOldOneAwayAndEndForgetsIt) {
  ASSERT_TRUE(win->veilPic(snapshot(104, 68, 2)));
  // Holds the old layer itself, so it can still be examined after the window has let go of its
  // picture.
  auto first = win->veil()->layer;
  ASSERT_TRUE(win->veilPic(snapshot(104, 68, 2)));
  // For a while both veils are in the tree, the old one fading.
  EXPECT_EQ(win->over()->sublayers().size(), 2u);
  clock.advance(0.1);
  EXPECT_NEAR(first->presentation().opacity, 0.5, 1e-6);
  clock.advance(0.2);
  EXPECT_EQ(first->superlayer(), nullptr) << "removed 0.25 s later";
  EXPECT_EQ(win->over()->sublayers().size(), 1u);
  win->endVeil();
  // The window forgets the veil at once, but its layer stays in the tree until its own fade is
  // over.
  EXPECT_EQ(win->veil(), nullptr);
  clock.advance(0.3);
  EXPECT_TRUE(win->over()->sublayers().empty());
}

TEST_F(Shadow, EntranceSharpensTheSnapshotAndFadesTheShadowsIn) {
  // The margin starts out invisible, and entrance has to bring the window's alpha back to 1
  // itself.
  win->setAlpha(0);
  int done = 0;
  EXPECT_TRUE(win->entrance(snapshot(104, 68, 2), 0.62, [&] { ++done; }));
  EXPECT_DOUBLE_EQ(win->alpha(), 1);
  ASSERT_EQ(win->over()->sublayers().size(), 1u);
  auto container = win->over()->sublayers()[0];
  ASSERT_EQ(container->sublayers().size(), 5u);
  EXPECT_NEAR(container->presentation().opacity, 0, 1e-6);
  EXPECT_NEAR(container->presentation().transform.xx, 0.94, 1e-6);
  EXPECT_NEAR(container->sublayers()[4]->presentation().opacity, 1, 1e-6) << "fully blurred first";
  EXPECT_NEAR(win->far->presentation().opacity, 0, 1e-6);
  // Moves in steps of 1/120 s, so work queued by one step gets its turn in a later one. The 0.62 s
  // of motion are over by now, yet done is still to come.
  frames(0.66);
  EXPECT_EQ(done, 0);
  EXPECT_NEAR(container->sublayers()[0]->presentation().opacity, 1, 1e-9) << "sharp at the end";
  frames(0.02);
  EXPECT_EQ(done, 1);
  // The fade is taken off the shadow, leaving its model opacity of 1 to show.
  EXPECT_EQ(win->far->animation(fx::key::opacity), nullptr);
  EXPECT_DOUBLE_EQ(win->far->presentation().opacity, 1);
  frames(0.31);
  EXPECT_TRUE(win->over()->sublayers().empty()) << "the picture is gone 0.3 s after the end";
}

TEST_F(Shadow, EntranceWithoutAPictureCallsDoneAtOnce) {
  bool done = false;
  // The shell plays its own entrance when told none is playing.
  EXPECT_FALSE(win->entrance(fx::Image{}, 0.62, [&] { done = true; }));
  // Done is called even though nothing plays, so a caller waiting on it does not hang.
  EXPECT_TRUE(done);
  EXPECT_FALSE(win->veilPic(fx::Image{}));
}

TEST_F(Shadow, EntranceEndsSafelyWhenTheWindowIsGoneFirst) {
  bool done = false;
  win->entrance(snapshot(104, 68, 2), 0.62, [&] { done = true; });
  // Blocks queued by the entrance are still waiting at this point. They must call done without
  // needing the window they came from.
  win.reset();
  clock.advance(2);
  EXPECT_TRUE(done);
}

TEST_F(Shadow, AnimationsOffEndVeilChangesAtOnce) {
  fx::setAnimationsEnabled(false);
  ASSERT_TRUE(win->veilPic(snapshot(104, 68, 2)));
  bool done = false;
  win->veilBlur(true, 0.6, [&] { done = true; });
  // The amount jumps straight to its end, while done is left for the next tick.
  EXPECT_DOUBLE_EQ(win->veilNow(), 10) << "the amount on screen is the end";
  settle();
  EXPECT_TRUE(done);
  EXPECT_NEAR(win->veil()->lv[4]->presentation().opacity, 1, 1e-9);
}

TEST_F(Shadow, ShownFadesTheWholeMarginOutAndIn) {
  win->setShown(false);
  // alpha() gives the target at once; the layers still show the old state and fade towards it.
  EXPECT_DOUBLE_EQ(win->alpha(), 0);
  EXPECT_NEAR(win->under()->presentation().opacity, 1, 1e-6);
  clock.advance(0.125);
  // Half-way after 0.125 s, so the further 0.2 s are enough to complete the fade.
  EXPECT_NEAR(win->over()->presentation().opacity, 0.5, 0.01);
  clock.advance(0.2);
  EXPECT_DOUBLE_EQ(win->under()->presentation().opacity, 0);
}

}  // namespace
}  // namespace hub::test
