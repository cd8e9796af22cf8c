// The layer model's animations, transactions and clock.
#include <gtest/gtest.h>

#include "Scene.h"
#include "effects/Layer.h"
#include "effects/Transaction.h"

namespace hub::test {
namespace {

// Checks animations, transactions and the layer tree on a clock that the tests move themselves. A
// layer is sampled with presentation(), now or at a given time, which leaves the clock where it
// is. Calling clock.advance() or settle() is what lets finished animations drop out and
// completions run. Transactions are scoped objects, so the closing brace of a block is the moment
// of commit.
class Animations : public SceneTest {};

TEST_F(Animations, FillModesDecideWhatShowsOutsideTheActiveTime) {
  const struct {
    fx::Fill fill;
    double before, after;  // opacity shown; 1 is the model value
  } cases[] = {{fx::Fill::removed, 1, 1},
               {fx::Fill::forwards, 1, 0.8},
               {fx::Fill::backwards, 0.2, 1},
               {fx::Fill::both, 0.2, 0.8}};
  for (const auto& c : cases) {
    auto l = fx::Layer::make();
    auto a = fx::Animation::basic(fx::key::opacity, 0.2, 0.8, 1);
    // The animation is active from 1 to 2 seconds from now. It is sampled before that, at 1.5 and
    // at 3; halfway the value is 0.2 + 0.6 × 0.5 = 0.5 whatever the fill. Exact comparison needs a
    // clock that stands still between the calls to now().
    a.beginTime = fx::now() + 1;
    a.fill = c.fill;
    a.removedOnCompletion = false;
    l->addAnimation(a, "a");
    EXPECT_DOUBLE_EQ(l->presentation().opacity, c.before) << static_cast<int>(c.fill);
    EXPECT_DOUBLE_EQ(l->presentation(fx::now() + 1.5).opacity, 0.5) << static_cast<int>(c.fill);
    EXPECT_DOUBLE_EQ(l->presentation(fx::now() + 3).opacity, c.after) << static_cast<int>(c.fill);
  }
}

TEST_F(Animations, FinishedAnimationsLeaveOnTheNextTickUnlessKept) {
  auto l = fx::Layer::make();
  l->addAnimation(fx::Animation::basic(fx::key::opacity, 0.0, 1.0, 0.5), "gone");
  auto kept = fx::Animation::basic(fx::key::cornerRadius, 32.0, 0.0, 0.5);
  kept.removedOnCompletion = false;
  l->addAnimation(kept, "kept");
  EXPECT_TRUE(fx::animating());
  // Both animations last 0.5 seconds, so both are over at 0.6.
  clock.advance(0.6);
  EXPECT_EQ(l->animationKeys(), std::vector<std::string>{"kept"});
  EXPECT_FALSE(fx::animating()) << "a kept animation past its end needs no more frames";
}

TEST_F(Animations, AddingUnderAKeyReplacesTheAnimationThere) {
  auto l = fx::Layer::make();
  l->addAnimation(fx::Animation::basic(fx::key::opacity, 0.0, 1.0, 1), "k");
  l->addAnimation(fx::Animation::basic(fx::key::opacity, 1.0, 0.5, 1), "k");
  EXPECT_EQ(l->animationKeys().size(), 1u);
  // At its start the first animation would show 0 and the second shows 1, so this tells which of
  // them is in force.
  EXPECT_DOUBLE_EQ(l->presentation().opacity, 1.0);
}

TEST_F(Animations, GroupChildrenRunOnTheGroupsEasedTime) {
  auto l = fx::Layer::make();
  auto g = fx::Animation::group({fx::Animation::basic(fx::key::opacity, 0.0, 1.0, 2),
                                 fx::Animation::basic(fx::key::cornerRadius, 0.0, 10.0, 2)},
                                2);
  g.timing = fx::Curve{0.5f, 0.0f, 0.5f, 1.0f};
  g.fill = fx::Fill::forwards;
  g.removedOnCompletion = false;
  l->addAnimation(g, "g");
  // A quarter of the way through the group, linear timing would give 0.25. The radius must be ten
  // times the opacity, as both children follow the same eased time.
  const fx::Presentation early = l->presentation(fx::now() + 0.5);
  EXPECT_LT(early.opacity, 0.25) << "eased: slow start";
  EXPECT_NEAR(early.cornerRadius, early.opacity * 10, 1e-9);
  EXPECT_DOUBLE_EQ(l->presentation(fx::now() + 9).opacity, 1)
      << "forwards fill of the group holds the children";
}

TEST_F(Animations, BlurRadiusAnimatesOnlyWhileTheLayerHasTheFilter) {
  auto l = fx::Layer::make();
  l->addAnimation(fx::Animation::basic(fx::key::blurRadius, 0.0, 10.0, 1), "b");
  EXPECT_FALSE(l->presentation(fx::now() + 0.5).blurRadius.has_value());
  // The filter is set after the animation was added, and the waiting animation then takes effect:
  // halfway from 0 to 10 is 5.
  l->setFilters({{"blur", 0}});
  EXPECT_DOUBLE_EQ(*l->presentation(fx::now() + 0.5).blurRadius, 5);
  EXPECT_FALSE(l->setValue(fx::key::opacity, fx::Affine{})) << "a value of the wrong kind is refused";
}

TEST_F(Animations, CompletionWaitsForEveryAnimationOfItsTransaction) {
  auto a = fx::Layer::make(), b = fx::Layer::make();
  int done = 0;
  {
    fx::Transaction tx;
    tx.setDisableActions(true);
    tx.setCompletion([&] { ++done; });
    a->addAnimation(fx::Animation::basic(fx::key::opacity, 0.0, 1.0, 0.2), "x");
    b->addAnimation(fx::Animation::basic(fx::key::opacity, 0.0, 1.0, 0.5), "x");
  }
  // At 0.3 the animation of 0.2 seconds is over but the one of 0.5 is not; at 0.6 both are.
  clock.advance(0.3);
  EXPECT_EQ(done, 0);
  clock.advance(0.3);
  EXPECT_EQ(done, 1);
  clock.advance(1);
  EXPECT_EQ(done, 1) << "once only";
}

TEST_F(Animations, CompletionRunsWhenItsAnimationIsRemovedOrItsLayerIsGone) {
  int done = 0;
  auto l = fx::Layer::make();
  {
    fx::Transaction tx;
    tx.setCompletion([&] { ++done; });
    l->addAnimation(fx::Animation::basic(fx::key::opacity, 0.0, 1.0, 5), "x");
  }
  // Removed long before its 5 seconds are up, so the completion cannot be due to the animation's
  // end.
  l->removeAnimation("x");
  settle();
  EXPECT_EQ(done, 1);
  {
    fx::Transaction tx;
    tx.setCompletion([&] { ++done; });
    // Declared after tx, so this reference to the layer is dropped before the transaction commits.
    auto gone = fx::Layer::make();
    gone->addAnimation(fx::Animation::basic(fx::key::opacity, 0.0, 1.0, 5), "x");
  }
  settle();
  EXPECT_EQ(done, 2);
  {
    fx::Transaction tx;
    tx.setCompletion([&] { ++done; });
  }
  EXPECT_EQ(done, 2) << "a completion without animations waits for the next tick";
  settle();
  EXPECT_EQ(done, 3);
}

TEST_F(Animations, ChangesInsideATransactionAreReportedOnceAtItsCommit) {
  int changes = 0;
  fx::setChangeHandler([&] { ++changes; });
  auto l = fx::Layer::make();
  EXPECT_EQ(changes, 0);
  {
    fx::Transaction outer;
    l->setOpacity(0.5);
    {
      fx::Transaction inner;
      // The end of the inner transaction reports nothing; its change is counted with the outer
      // one.
      l->setFrame({0, 0, 10, 10});
    }
    EXPECT_EQ(changes, 0);
  }
  EXPECT_EQ(changes, 1);
  // Outside a transaction the change is reported at once.
  l->setHidden(true);
  EXPECT_EQ(changes, 2);
  // The handler refers to a local variable, so it must be taken out before the test returns.
  fx::setChangeHandler(nullptr);
}

TEST_F(Animations, TreeKeepsOneParentPerLayer) {
  auto a = fx::Layer::make(), b = fx::Layer::make(), c = fx::Layer::make();
  a->addSublayer(c);
  // Adding a layer that already has a parent moves it, so the first parent loses it without being
  // asked.
  b->addSublayer(c);
  EXPECT_TRUE(a->sublayers().empty());
  EXPECT_EQ(c->superlayer(), b.get());
  c->removeFromSuperlayer();
  EXPECT_TRUE(b->sublayers().empty());
  EXPECT_EQ(c->superlayer(), nullptr);
}

}  // namespace
}  // namespace hub::test
