// The timing curves, Keys tracks and Motion runs on the layer model.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Scene.h"
#include "effects/Keys.h"
#include "effects/Motion.h"

namespace hub::test {
namespace {

// Checks how timing curves are evaluated, how Keys::run samples value functions into tracks, and
// how Motion::run animates opacity, scale and blur together. Tests move the fixture's manual clock
// and compare presentation(), what shows at that time, with the model values. The two differ in
// when the model changes: Keys sets it to the end value at once, while Motion sets it to the from
// state and commits the to state when the run ends. Completions wait for a tick of the clock, so
// tests advance or settle before they count them.
double num(const fx::Value& v) {
  return std::get<double>(v);
}

TEST(TimingCurves, AnswerTheKnownPointsOfBothCurves) {
  struct Case {
    const char* name;
    const fx::Curve& curve;
    double x, y, tolerance;
  };
  // At x = 0 the tolerance is smaller than the expected value, so an answer of exactly 0 fails.
  // Later tests therefore allow a small error on starting values.
  const Case cases[] = {
      {"ease at 0 is not exactly 0", Motion::ease(), 0, 2.2e-9, 0.1e-9},
      {"out at 0 is not exactly 0", Motion::out(), 0, 2.8e-9, 0.1e-9},
      {"ease at 1", Motion::ease(), 1, 1, 1e-12},
      {"out at 1", Motion::out(), 1, 1, 1e-12},
      {"ease half-way", Motion::ease(), 0.5, 0.9461, 5e-5},
      {"out half-way", Motion::out(), 0.5, 0.9614, 5e-5},
  };
  for (const auto& c : cases) EXPECT_NEAR(Motion::y(c.curve, c.x), c.y, c.tolerance) << c.name;
}

TEST(TimingCurves, LinearCurveFollowsItsInput) {
  // The tolerance leaves room for a numeric solution: even the linear curve need not return its
  // input bit for bit.
  for (double x : {0.1, 0.37, 0.8}) EXPECT_NEAR(Motion::y(fx::Curve::linear(), x), x, 1e-8);
}

class KeysTest : public SceneTest {};

TEST_F(KeysTest, SamplesAtLeastEveryFourMillisecondsAndSixtyTimes) {
  const struct {
    double duration;
    // The duration divided by 0.004, rounded up, but at least 60: 0.25 s gives 62.5 and so 63,
    // 0.62 s gives 155, and 0.1 s gives 25, which is raised to 60.
    int segments;
  } cases[] = {{0.1, 60}, {0.25, 63}, {0.62, 155}, {0, 60}};
  for (const auto& c : cases) {
    EXPECT_EQ(Keys::segments(c.duration), c.segments) << c.duration;
    auto layer = fx::Layer::make();
    // The value function returns its progress unchanged, so the stored values are the eased
    // progress itself.
    ASSERT_TRUE(Keys::run({{layer, fx::key::opacity, [](double p) -> fx::Value { return p; }}}, fx::now(),
                          c.duration, Motion::ease()));
    const fx::Animation* a = layer->animation(fx::key::opacity);
    ASSERT_NE(a, nullptr);
    // One more sample than segments, because both ends are stored; a duration of 0 still gives 61.
    ASSERT_EQ(a->values.size(), static_cast<size_t>(c.segments + 1)) << c.duration;
    ASSERT_EQ(a->keyTimes.size(), a->values.size());
    // Key times are uniform; the values carry the easing.
    EXPECT_DOUBLE_EQ(a->keyTimes[1], 1.0 / c.segments);
    EXPECT_NEAR(num(a->values[1]), Motion::y(Motion::ease(), 1.0 / c.segments), 1e-12);
  }
}

TEST_F(KeysTest, TracksHoldTheirFirstValueBeforeBeginAndTheLastAfterEnd) {
  auto layer = fx::Layer::make();
  // Differs from both ends of the track, 0.2 and 0.8, so a leftover old value cannot pass for a
  // held one.
  layer->setOpacity(0.3);
  const double begin = fx::now() + 0.05;
  ASSERT_TRUE(Keys::run({{layer, fx::key::opacity, [](double p) -> fx::Value { return 0.2 + 0.6 * p; }}},
                        begin, 0.5, Motion::out()));
  EXPECT_DOUBLE_EQ(layer->opacity(), 0.8) << "the model takes value(1)";
  EXPECT_NEAR(layer->presentation().opacity, 0.2, 1e-6) << "before begin";
  clock.set(begin + 0.25);
  const double mid = layer->presentation().opacity;
  // Half-way through, the out curve stands at about 0.961, so the opacity is near 0.2 + 0.6 ×
  // 0.961 = 0.777.
  EXPECT_NEAR(mid, 0.2 + 0.6 * Motion::y(Motion::out(), 0.5), 0.01);
  clock.advance(5);
  EXPECT_NEAR(layer->presentation().opacity, 0.8, 1e-9);
  // A Keys track stays on the layer when it is over, unlike a Motion run, which removes its
  // animation.
  EXPECT_NE(layer->animation(fx::key::opacity), nullptr) << "kept after the end";
}

TEST_F(KeysTest, TransformTracksFollowTheCurveNotAStraightLine) {
  auto layer = fx::Layer::make();
  layer->setFrame({0, 0, 100, 100});
  const fx::Point c = layer->bounds().centre();
  // The function is sampled along the curve, so the matrices in the track already hold eased
  // scales. Going straight from the first matrix to the last would give 0.955 after a quarter of
  // the time.
  ASSERT_TRUE(Keys::run({{layer, fx::key::transform,
                          [c](double p) -> fx::Value { return fx::Affine::scaleAbout(0.94 + 0.06 * p, c); }}},
                        fx::now(), 1.0, Motion::ease()));
  clock.advance(0.25);
  const double s = layer->presentation().transform.xx;
  EXPECT_NEAR(s, 0.94 + 0.06 * Motion::y(Motion::ease(), 0.25), 1e-4);
  // The samples all scale about c, so values interpolated between them leave c in place too.
  EXPECT_NEAR(layer->presentation().transform.apply(c).x, 50, 1e-9) << "the centre stays put";
}

TEST_F(KeysTest, RefusesANonFiniteDurationAndAddsNothing) {
  auto layer = fx::Layer::make();
  for (double d : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    // The number of samples follows from the duration, and neither infinity nor NaN gives a usable
    // count.
    EXPECT_FALSE(Keys::run({{layer, fx::key::opacity, [](double p) -> fx::Value { return p; }}}, fx::now(), d,
                           Motion::ease()));
  }
  EXPECT_TRUE(layer->animationKeys().empty());
  EXPECT_DOUBLE_EQ(layer->opacity(), 1);
  // False reports a refused duration; having nothing to animate counts as success.
  EXPECT_TRUE(Keys::run({}, fx::now(), 0.3, Motion::ease())) << "an empty list is fine";
}

class MotionRun : public SceneTest {
 protected:
  // Each test gets a new layer, since the fixture is built anew. Its centre is at (100, 50), which
  // the scale checks rely on.
  fx::LayerPtr layer = [] {
    auto l = fx::Layer::make();
    l->setFrame({0, 0, 200, 100});
    return l;
  }();
};

TEST_F(MotionRun, BlurRadiusIsScaledByPxAndRemovedOnlyWhenItEndsAtZero) {
  const struct {
    double from, to;
    // The radii on screen are from and to multiplied by the px argument of 2, so 10 becomes 20 and
    // 8 becomes 16.
    double r0, r1;
    bool filterKept;
  } cases[] = {{10, 0, 20, 0, false}, {0, 8, 0, 16, true}};
  for (const auto& c : cases) {
    // A layer of its own for each case, so a filter kept by one cannot be counted in the next.
    auto l = fx::Layer::make();
    l->setFrame({0, 0, 200, 100});
    int done = 0;
    Motion::run(l, 2, {0, 1}, {0.94, 1}, std::pair{c.from, c.to}, 0.62, Motion::out(), 0, [&] { ++done; });
    ASSERT_EQ(l->filters().size(), 1u);
    EXPECT_EQ(l->filters()[0].name, "blur");
    EXPECT_NEAR(*l->presentation().blurRadius, c.r0, 1e-6) << "y(0) is a hair above 0";
    clock.advance(0.31);
    const double mid = *l->presentation().blurRadius;
    EXPECT_GT(mid, std::min(c.r0, c.r1));
    EXPECT_LT(mid, std::max(c.r0, c.r1));
    EXPECT_EQ(done, 0);
    // The clock now stands at 0.63 s, just past the 0.62 s run, and this tick calls the
    // completion.
    clock.advance(0.32);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(l->animation("motion"), nullptr);
    if (c.filterKept) {
      ASSERT_EQ(l->filters().size(), 1u);
      EXPECT_DOUBLE_EQ(l->filters()[0].radius, c.r1);
    } else {
      EXPECT_TRUE(l->filters().empty());
    }
  }
}

TEST_F(MotionRun, CommitsTheToStateAndClearsAScaleOfOne) {
  Motion::run(layer, 1, {0, 1}, {0.94, 1}, std::nullopt, 0.4, Motion::out(), 0);
  EXPECT_DOUBLE_EQ(layer->opacity(), 0) << "model starts at from";
  EXPECT_DOUBLE_EQ(layer->transform().xx, 0.94);
  // Scaling by 0.94 about x = 100 needs a shift of 100 − 94 = 6; without it the layer would shrink
  // towards its left edge.
  EXPECT_DOUBLE_EQ(layer->transform().x0, 100 - 0.94 * 100) << "scaled about the centre";
  clock.advance(0.2);
  EXPECT_GT(layer->presentation().opacity, 0.5);
  // Reaches the end of the 0.4 s run exactly: the to state must be committed by then, not one tick
  // later.
  clock.advance(0.2);
  EXPECT_DOUBLE_EQ(layer->opacity(), 1);
  EXPECT_TRUE(layer->transform().isIdentity());

  Motion::run(layer, 1, {1, 0}, {1, 1.03}, std::nullopt, 0.42, Motion::ease(), 0);
  clock.advance(0.5);
  EXPECT_DOUBLE_EQ(layer->opacity(), 0);
  // An end scale other than 1 stays on the model as a transform about the centre; only a scale of
  // 1 ends as the identity.
  EXPECT_EQ(layer->transform(), Motion::centredScale(*layer, 1.03));
}

TEST_F(MotionRun, WithoutBlurNeverTouchesTheFilters) {
  // The radius must stay 7, neither doubled by px nor removed at the end. No blur pair is thus
  // different from a pair that ends at 0.
  layer->setFilters({{"blur", 7}});
  Motion::run(layer, 2, {0, 1}, {1, 1}, std::nullopt, 0.3, Motion::ease(), 0);
  clock.advance(0.15);
  EXPECT_DOUBLE_EQ(*layer->presentation().blurRadius, 7);
  clock.advance(0.5);
  ASSERT_EQ(layer->filters().size(), 1u);
  EXPECT_DOUBLE_EQ(layer->filters()[0].radius, 7);
}

TEST_F(MotionRun, ShowsTheLastFrameUntilTheCompletionHasRun) {
  Motion::run(layer, 1, {0, 1}, {0.5, 1}, std::nullopt, 0.3, Motion::ease(), 0);
  // Time has passed the end but nothing has ticked yet.
  EXPECT_NEAR(layer->presentation(fx::now() + 1).opacity, 1, 1e-9);
  // The model still holds the from scale of 0.5 here. If the animation stopped showing at its end,
  // the layer would flash back to that state until the completion ran.
  EXPECT_NEAR(layer->presentation(fx::now() + 1).transform.xx, 1, 1e-9);
}

TEST_F(MotionRun, ANewRunReplacesTheRunningOneWhoseEndNoLongerSetsValues) {
  std::vector<std::string> order;
  Motion::run(layer, 1, {0, 1}, {0.94, 1}, std::nullopt, 0.62, Motion::out(), 0,
              [&] { order.push_back("first"); });
  clock.advance(0.1);
  // Both runs use the "motion" key, so this one takes the place of the first on the layer.
  Motion::run(layer, 1, {1, 0}, {1, 1.03}, std::nullopt, 0.42, Motion::ease(), 0,
              [&] { order.push_back("second"); });
  // The first run's completion is called on the next tick, not from inside the second call to
  // Motion::run.
  settle();
  EXPECT_EQ(order, std::vector<std::string>{"first"}) << "the replaced run still reports its end";
  ASSERT_NE(layer->animation("motion"), nullptr) << "its end must not remove the new run";
  EXPECT_DOUBLE_EQ(layer->opacity(), 1) << "the new run's from state stays";
  // The second run is now 0.45 s old and past its 0.42 s, while the first one's planned end at
  // 0.62 s has not been reached.
  clock.advance(0.45);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  EXPECT_DOUBLE_EQ(layer->opacity(), 0);
}

TEST_F(MotionRun, AnimationsOffJumpToTheEndAndStillComplete) {
  fx::setAnimationsEnabled(false);
  int done = 0;
  Motion::run(layer, 2, {0, 1}, {0.94, 1}, std::pair{10.0, 0.0}, 0.62, Motion::out(), 0, [&] { ++done; });
  EXPECT_NEAR(layer->presentation().opacity, 1, 1e-9) << "the end shows at once";
  EXPECT_TRUE(fx::animating()) << "a completion is waiting for the next frame";
  // With animations off the picture is final at once, but the completion still arrives on a tick,
  // and that is also when the blur filter goes.
  settle();
  EXPECT_EQ(done, 1);
  EXPECT_TRUE(layer->filters().empty());
  EXPECT_FALSE(fx::animating());

  auto other = fx::Layer::make();
  Keys::run({{other, fx::key::opacity, [](double p) -> fx::Value { return 1 - p; }}}, fx::now() + 1, 2,
            Motion::ease());
  // With animations on, this track would hold its first value of 1 until begin, a second from now.
  EXPECT_NEAR(other->presentation().opacity, 0, 1e-9) << "a track not yet begun shows its end";
}

}  // namespace
}  // namespace hub::test
