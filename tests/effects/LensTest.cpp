// Lens records applied through a glass platform that records what it was asked.
#include <gtest/gtest.h>

#include <map>

#include "effects/NativeLenses.h"

namespace hub::test {
namespace {

// Feeds lens records to NativeLenses::sync and checks which boxes it makes, moves, hides or drops
// on a Glass implementation that draws nothing. RecordingGlass stores the state of its boxes in a
// map, and a test finds the one for an id through views(). Setters reach that state through
// live(), which also checks that the box has not been removed and that one transaction is open.
// Tests change availability, scale, orientation or a box's face between syncs and read what the
// next sync did.
class RecordingGlass : public Glass {
 public:
  struct BoxState {
    bool hidden = false, face = true, removed = false;
    fx::Rect frame, bounds;
    double alpha = 1;
    LensFace::Layout layout;
  };
  bool has = true;
  // Empty models a platform that cannot report a scale; sync must still find one to snap with.
  std::optional<double> backing = 2.0;
  bool isFlipped = true;
  double height = 600;
  std::map<Box, BoxState> boxes;
  // open is the current nesting depth and transactions counts commits, so a sync that did nothing
  // leaves transactions unchanged.
  int transactions = 0, open = 0, created = 0;

  bool available() override { return has; }
  std::optional<double> scale() override { return backing; }
  bool flipped() override { return isFlipped; }
  double viewHeight() override { return height; }
  void begin() override { ++open; }
  void commit() override {
    --open;
    ++transactions;
  }
  Box create() override {
    ++created;
    // Handles count up and are not reused, so a replacement box always differs from the one it
    // replaces.
    const Box b = next++;
    boxes[b] = {};
    return b;
  }
  bool hasFace(Box b) override { return boxes.at(b).face; }
  // The entry stays in the map with a flag set. Erasing it would make a later touch throw in at()
  // instead of failing the check in live().
  void remove(Box b) override { boxes.at(b).removed = true; }
  void setHidden(Box b, bool h) override { live(b).hidden = h; }
  bool hidden(Box b) override { return boxes.at(b).hidden; }
  void setFrame(Box b, fx::Rect r) override { live(b).frame = r; }
  void setBounds(Box b, fx::Rect r) override { live(b).bounds = r; }
  void setAlpha(Box b, double a) override { live(b).alpha = a; }
  void place(Box b, const LensFace::Layout& l) override { live(b).layout = l; }

  // Both checks are non-fatal: a violation is reported, the write still goes through and the test
  // runs on. Exactly 1 is required, so a nested begin() fails as well as a missing one.
  BoxState& live(Box b) {
    auto& s = boxes.at(b);
    EXPECT_FALSE(s.removed) << "a removed box was touched";
    EXPECT_EQ(open, 1) << "changes happen inside one transaction";
    return s;
  }

 private:
  Box next = 1;
};

Json lens(const std::string& id, double x, double y, double w, double h, std::optional<double> alpha) {
  Json j{{"id", id}, {"x", x}, {"y", y}, {"w", w}, {"h", h}};
  // Without a value the key is left out altogether, which is not the same input as an alpha of 0.
  if (alpha) j["alpha"] = *alpha;
  return j;
}

void expectNear(const fx::RoundedRect& a, const fx::RoundedRect& b) {
  const double got[] = {a.rect.x, a.rect.y, a.rect.w, a.rect.h, a.radius};
  const double want[] = {b.rect.x, b.rect.y, b.rect.w, b.rect.h, b.radius};
  // The index in a failure message tells the field: 0 to 3 are x, y, w and h, and 4 is the radius.
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << i;
}

class Lenses : public ::testing::Test {
 protected:
  RecordingGlass glass;
  // Must stay below glass: members are built in order and this one is constructed from it.
  NativeLenses lenses{glass};
  // Throws when the id has no box, so check views() first where a box may be missing.
  RecordingGlass::BoxState& box(const std::string& id) { return glass.boxes.at(lenses.views().at(id)); }
};

TEST_F(Lenses, WithoutGlassSyncAnswersFalseAndAsksNothing) {
  glass.has = false;
  EXPECT_FALSE(lenses.sync(Json::array({lens("a", 0, 0, 50, 20, 1)})));
  EXPECT_EQ(glass.transactions, 0);
  EXPECT_EQ(glass.created, 0);
  NoGlass none;
  // The list is empty here too, so false means that there is no glass, not that there was nothing
  // to apply.
  EXPECT_FALSE(NativeLenses(none).sync(Json::array()));
}

TEST_F(Lenses, RecordsShowOrHideByAlphaWidthAndId) {
  const struct {
    const char* name;
    Json record;
    bool shown;
  } cases[] = {
      {"alpha 0.005 shows", lens("a", 0, 0, 50, 20, 0.005), true},
      {"alpha 0.004 hides", lens("b", 0, 0, 50, 20, 0.004), false},
      {"width 0.5 hides even at alpha 1", lens("c", 0, 0, 0.5, 20, 1), false},
      {"no alpha hides", lens("d", 0, 0, 50, 20, std::nullopt), false},
      {"text alpha hides", Json{{"id", "e"}, {"w", 50}, {"h", 20}, {"alpha", "1"}}, false},
  };
  // The cases have different ids because boxes survive between syncs; a shared id would let an
  // earlier box answer for a later case.
  for (const auto& c : cases) {
    ASSERT_TRUE(lenses.sync(Json::array({c.record}))) << c.name;
    const std::string id = c.record["id"];
    if (c.shown) {
      ASSERT_TRUE(lenses.views().count(id)) << c.name;
      EXPECT_FALSE(box(id).hidden) << c.name;
    } else {
      EXPECT_FALSE(lenses.views().count(id)) << c.name << ": nothing to hide, nothing made";
    }
  }
  EXPECT_TRUE(lenses.sync(
      Json::array({Json{{"x", 1}, {"w", 50}, {"alpha", 1}}, Json{{"id", 7}, {"w", 50}, {"alpha", 1}}})));
  // The one box is that of case "a". A missing id and the number 7 as id both add none.
  EXPECT_EQ(glass.created, 1) << "records without a text id are skipped";
  EXPECT_TRUE(lenses.sync(Json::array()));
  EXPECT_TRUE(lenses.sync(Json::object())) << "not a list: nothing to apply";
}

TEST_F(Lenses, FramesSnapToDevicePixels) {
  // The edges are rounded, not the size. At scale 2 the top 5.2 becomes pixel 10 and the bottom
  // 13.3 becomes pixel 27, so the height is 17 pixels or 8.5 points; rounding 8.1 by itself would
  // give 8.
  ASSERT_TRUE(lenses.sync(Json::array({lens("a", 10.3, 5.2, 20.2, 8.1, 1)})));
  const auto& b = box("a");
  EXPECT_DOUBLE_EQ(b.frame.x, 10.5);
  EXPECT_DOUBLE_EQ(b.frame.w, 20.0);
  EXPECT_DOUBLE_EQ(b.frame.x + b.frame.w, 30.5);
  EXPECT_DOUBLE_EQ(b.frame.y, 5.0);
  EXPECT_DOUBLE_EQ(b.frame.h, 8.5);
  EXPECT_EQ(b.bounds, (fx::Rect{0, 0, 40, 17})) << "laid out at twice the size";
  EXPECT_DOUBLE_EQ(b.alpha, 1);

  glass.backing.reset();  // no window: scale 2 all the same
  glass.isFlipped = false;
  ASSERT_TRUE(lenses.sync(Json::array({lens("b", 0.2, 100, 1.0, 50, 1)})));
  EXPECT_DOUBLE_EQ(box("b").frame.y, 600 - 100 - 50) << "measured from the bottom in an unflipped view";
  EXPECT_DOUBLE_EQ(box("b").frame.w, 1.0);
  glass.backing = 1.0;
  // At scale 1 a height of 0.2 puts both edges on the same pixel, which would leave a height of 0
  // without the minimum.
  ASSERT_TRUE(lenses.sync(Json::array({lens("c", 3, 3, 1.2, 0.2, 1)})));
  EXPECT_DOUBLE_EQ(box("c").frame.h, 1.0) << "never thinner than one device pixel";
}

TEST_F(Lenses, FadeInsetGrowsFromOneToFourPixels) {
  // Between alpha 1 and 0.7 the inset grows linearly: 0.85 is half-way, so 1 + 3 × 0.5 = 2.5.
  // Outside that range it is clamped to 1 or 4.
  const struct { double alpha, cut; } cases[] = {{1, 1}, {1.2, 1}, {0.85, 2.5}, {0.7, 4}, {0.3, 4}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(NativeLenses::cut(c.alpha), c.cut) << c.alpha;
}

TEST_F(Lenses, FaceIsACapsuleWithItsRimInsideTheClip) {
  ASSERT_TRUE(lenses.sync(Json::array({lens("a", 0, 0, 60, 20, 0.85)})));
  const LensFace::Layout& f = box("a").layout;
  // Doubled bounds 120 × 40, r = 20, one device pixel = 1, cut 2.5.
  EXPECT_EQ(f.frame, (fx::Rect{0, 0, 120, 40}));
  EXPECT_DOUBLE_EQ(f.glassRadius, 20);
  // The clip is the 120 × 40 capsule inset by 2.5 on each side, and its radius shrinks by the same
  // amount, from 20 to 17.5.
  expectNear(f.clip, {{2.5, 2.5, 115, 35}, 17.5});
  // Half a line width further in than the clip, so a stroke of width 1 centred on this path ends
  // exactly at the clip's edge.
  expectNear(f.rim, {{3, 3, 114, 34}, 17});
  EXPECT_DOUBLE_EQ(f.lineWidth, 1);
  EXPECT_DOUBLE_EQ(f.locations[1], 20.0 / 120);
  EXPECT_DOUBLE_EQ(f.locations[2], 1 - 20.0 / 120);
  // With no width, radius divided by width has no meaning; the stop falls back to 0.5 and the clip
  // radius stays at 0 instead of going negative.
  const auto empty = LensFace::place({0, 0, 0, 0}, 5, 1, 1);
  EXPECT_DOUBLE_EQ(empty.locations[1], 0.5);
  EXPECT_DOUBLE_EQ(empty.clip.radius, 0);
}

TEST_F(Lenses, HiddenBoxesAreKeptForReuseUntilMoreThanTwelveExist) {
  Json all = Json::array();
  for (int i = 0; i < 13; ++i) all.push_back(lens("l" + std::to_string(i), i * 10, 0, 8, 8, 1));
  ASSERT_TRUE(lenses.sync(all));
  EXPECT_EQ(glass.created, 13);

  // Only l3 is sent and the other twelve stay as they are. Thirteen boxes are over the limit, so
  // hiding this one drops it at once.
  ASSERT_TRUE(lenses.sync(Json::array({lens("l3", 30, 0, 8, 8, 0)})));
  EXPECT_EQ(lenses.views().size(), 12u) << "the hidden one is purged";
  EXPECT_FALSE(lenses.views().count("l3"));
  ASSERT_TRUE(lenses.sync(Json::array({lens("l3", 30, 0, 8, 8, 1)})));
  EXPECT_EQ(glass.created, 14) << "a fresh box";

  // With twelve or fewer, a hidden lens keeps its box and shows it again.
  RecordingGlass g2;
  NativeLenses few(g2);
  ASSERT_TRUE(few.sync(Json::array({lens("a", 0, 0, 8, 8, 1), lens("b", 20, 0, 8, 8, 1)})));
  ASSERT_TRUE(few.sync(Json::array({lens("a", 0, 0, 8, 8, 0)})));
  EXPECT_TRUE(g2.boxes.at(few.views().at("a")).hidden);
  EXPECT_FALSE(g2.boxes.at(few.views().at("b")).hidden) << "a lens not sent again stays";
  ASSERT_TRUE(few.sync(Json::array({lens("a", 5, 0, 8, 8, 1)})));
  EXPECT_EQ(g2.created, 2);
  EXPECT_FALSE(g2.boxes.at(few.views().at("a")).hidden);
  // The kept box takes the new position when it is shown again, not the one it was hidden at.
  EXPECT_DOUBLE_EQ(g2.boxes.at(few.views().at("a")).frame.x, 5);
}

TEST_F(Lenses, ABoxThatLostItsFaceIsReplaced) {
  ASSERT_TRUE(lenses.sync(Json::array({lens("a", 0, 0, 8, 8, 1)})));
  const auto first = lenses.views().at("a");
  // Stands for a platform box whose content has gone while its handle is still known to
  // NativeLenses; the next sync has to notice through hasFace().
  glass.boxes.at(first).face = false;
  ASSERT_TRUE(lenses.sync(Json::array({lens("a", 0, 0, 8, 8, 1)})));
  EXPECT_NE(lenses.views().at("a"), first);
  EXPECT_TRUE(glass.boxes.at(first).removed);
}

}  // namespace
}  // namespace hub::test
