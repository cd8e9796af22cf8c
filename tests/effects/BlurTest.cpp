// Blur levels and the box passes they are made of.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "Pictures.h"
#include "effects/Blur.h"

namespace hub::test {
namespace {

int green(const fx::Image& img, int x, int y) {
  return (img.pixel(x, y) >> 8) & 0xff;
}

// Columns over which a row goes from dark to light (values strictly between 5 and 250).
int rampWidth(const fx::Image& img, int y) {
  int n = 0;
  for (int x = 0; x < img.width(); ++x) {
    const int g = green(img, x, y);
    if (g > 5 && g < 250 && (img.pixel(x, y) >> 24) == 0xff) ++n;
  }
  return n;
}

TEST(BoxWidth, IsOddAndAtLeastThree) {
  const struct {
    double sigma;
    int width;
  } cases[] = {{0.1, 3}, {1.25, 3}, {1.875, 3}, {2.5, 5}, {5, 11}, {10, 21}};
  for (const auto& c : cases) EXPECT_EQ(Blur::boxWidth(c.sigma), c.width) << c.sigma;
}

TEST(BoxBlur, ExtendsEdgesSoAFlatImageStaysFlat) {
  fx::Image img = filled(37, 23, 0.2, 0.6, 1.0);
  const auto before = img.pixel(0, 0);
  ASSERT_TRUE(Blur::boxBlur(img, 9));
  for (auto [x, y] : {std::pair{0, 0}, {36, 22}, {18, 0}, {0, 11}, {18, 11}})
    EXPECT_EQ(img.pixel(x, y), before) << x << "," << y;
}

TEST(BoxBlur, SpreadsASharpEdgeSymmetrically) {
  fx::Image img = edge(64, 8);
  ASSERT_TRUE(Blur::boxBlur(img, 5));
  // Three passes of 5 reach 6 pixels to each side of the edge.
  EXPECT_EQ(green(img, 25, 4), 0);
  EXPECT_EQ(green(img, 38, 4), 255);
  EXPECT_NEAR(green(img, 31, 4) + green(img, 32, 4), 255, 2);
  EXPECT_GT(green(img, 30, 4), 0);
  EXPECT_LT(green(img, 33, 4), 255);
}

// Three passes down the columns, each mean rounded to the nearest, then three along the rows
// in single precision, edges extended: the box blur written out plainly, byte by byte.
std::vector<int> byHand(std::vector<int> v, int w, int h, int b) {
  const int r = b / 2;
  auto at = [&](const std::vector<int>& from, int x, int y, int c) {
    return from[(static_cast<size_t>(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)) * 4 + c];
  };
  for (int pass = 0; pass < 6; ++pass) {
    std::vector<int> next(v.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c) {
          int sum = 0;
          for (int i = -r; i <= r; ++i) sum += pass < 3 ? at(v, x, y + i, c) : at(v, x + i, y, c);
          next[(static_cast<size_t>(y) * w + x) * 4 + c] =
              pass < 3 ? (sum + r) / b : static_cast<int>(std::nearbyint(static_cast<float>(sum) * (1.0f / b)));
        }
    v = std::move(next);
  }
  return v;
}

TEST(BoxBlur, IsThreePassesEachWayToTheByte) {
  // Narrow boxes take their means in 16 bits, wide ones in 32; rows of 148 bytes leave a tail
  // past the vector width.
  const int w = 37, h = 23;
  for (int b : {3, 5, 9, 17, 21, 101}) {
    fx::Image img = fx::Image::create(w, h);
    std::vector<int> bytes;
    unsigned seed = 12345;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * 4; ++x) {
        seed = seed * 1103515245u + 12345u;
        img.data()[y * img.stride() + x] = static_cast<unsigned char>(seed >> 24);
        bytes.push_back(seed >> 24);
      }
    cairo_surface_mark_dirty(img.surface());
    ASSERT_TRUE(Blur::boxBlur(img, b));
    const std::vector<int> expected = byHand(bytes, w, h, b);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * 4; ++x)
        if (img.data()[y * img.stride() + x] != expected[static_cast<size_t>(y) * w * 4 + x]) ++wrong;
    EXPECT_EQ(wrong, 0) << "box " << b;
  }
}

TEST(BlurLevels, BasesAreReducedWithTheirMargins) {
  // A 104 × 68 point page at 2 pixels per point.
  auto levels = Blur::levels(edge(208, 136), Blur::sigmas(10), 2, 32);
  ASSERT_TRUE(levels);
  ASSERT_EQ(levels->size(), 5u);
  const struct { int w, h; } sizes[] = {{208, 136}, {67, 49}, {67, 49}, {41, 32}, {41, 32}};
  for (size_t k = 0; k < 5; ++k) {
    EXPECT_EQ((*levels)[k].width(), sizes[k].w) << k;
    EXPECT_EQ((*levels)[k].height(), sizes[k].h) << k;
  }
  EXPECT_DOUBLE_EQ(Blur::margin(Blur::sigmas(10), 1, 2), 7.5);
  EXPECT_DOUBLE_EQ(Blur::margin(Blur::sigmas(10), 4, 2), 7.5);
}

TEST(BlurLevels, LevelZeroIsTheImageAndLaterLevelsAreBlurred) {
  const fx::Image img = edge(400, 240);
  auto levels = Blur::levels(img, Blur::sigmas(10), 2, 0);
  ASSERT_TRUE(levels);
  EXPECT_TRUE((*levels)[0] == img);
  // In pixels of the full image, the edge's ramp grows with the level's sigma.
  const int y1 = (*levels)[1].height() / 2, y2 = (*levels)[2].height() / 2, y4 = (*levels)[4].height() / 2;
  const double ramp1 = rampWidth((*levels)[1], y1) * 4.0;
  const double ramp2 = rampWidth((*levels)[2], y2) * 4.0;
  const double ramp4 = rampWidth((*levels)[4], y4) * 8.0;
  EXPECT_GT(ramp1, 0);
  EXPECT_GT(ramp2, ramp1);
  EXPECT_GT(ramp4, ramp2);
  // About ±2.5σ of a Gaussian of sigma 5 points (10 pixels) at level 2.
  EXPECT_NEAR(ramp2, 5 * 10, 20);
}

TEST(BlurLevels, RoundTheCornersAndLeaveTheMarginToTheBlur) {
  auto levels = Blur::levels(filled(400, 240, 0, 0, 0), Blur::sigmas(10), 2, 32);
  ASSERT_TRUE(levels);
  const fx::Image& a = (*levels)[2];
  // Margin of 7.5 pixels; the page's centre stays opaque, the far corner stays clear.
  EXPECT_EQ(a.pixel(a.width() / 2, a.height() / 2) >> 24, 0xffu);
  EXPECT_EQ(a.pixel(0, 0) >> 24, 0u);
  EXPECT_LT(a.pixel(a.width() / 2, 3) >> 24, 0x80u) << "the blur spreads into the margin";
  EXPECT_GT(a.pixel(a.width() / 2, 3) >> 24, 0u);
}

// Stripes and blocks of every colour, odd sizes, so each strip of the passes sees edges.
fx::Image busy(int w, int h) {
  fx::Image img = fx::Image::create(w, h);
  cairo_t* cr = cairo_create(img.surface());
  for (int i = 0; i < 40; ++i) {
    cairo_set_source_rgba(cr, (i % 3) / 2.0, (i % 5) / 4.0, (i % 7) / 6.0, 0.4 + (i % 4) * 0.2);
    cairo_rectangle(cr, (i * 97) % w, (i * 53) % h, 13 + (i * 31) % 170, 5 + (i * 17) % 90);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  return img;
}

bool samePixels(const fx::Image& a, const fx::Image& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (int y = 0; y < a.height(); ++y)
    if (std::memcmp(a.data() + y * a.stride(), b.data() + y * b.stride(), static_cast<size_t>(a.width()) * 4))
      return false;
  return true;
}

TEST(BlurLevels, AreTheSameOnManyThreadsAsOnOne) {
  const fx::Image img = busy(1131, 617);
  for (const double corner : {0.0, 32.0}) {
    auto alone = Blur::levels(img, Blur::sigmas(10), 2, corner, 1);
    auto shared = Blur::levels(img, Blur::sigmas(10), 2, corner, 5);
    ASSERT_TRUE(alone && shared);
    ASSERT_EQ(alone->size(), shared->size());
    for (size_t k = 0; k < alone->size(); ++k)
      EXPECT_TRUE(samePixels((*alone)[k], (*shared)[k])) << "level " << k;
  }
}

// Levels are made on memory used again once nobody holds them: never on memory still held,
// and never on a surface that still carries what was cached on an earlier one.
TEST(BlurLevels, AreMadeAfreshOnMemoryNobodyHolds) {
  const fx::Image one = busy(600, 400), other = filled(600, 400, 0.9, 0.2, 0.1);
  const cairo_user_data_key_t cached{};
  std::vector<std::vector<std::uint32_t>> first;
  {
    auto a = Blur::levels(one, Blur::sigmas(10), 2, 32);
    ASSERT_TRUE(a);
    for (const fx::Image& level : *a) {
      first.emplace_back();
      for (int y = 0; y < level.height(); y += 7)
        for (int x = 0; x < level.width(); x += 5) first.back().push_back(level.pixel(x, y));
      cairo_surface_set_user_data(level.surface(), &cached, const_cast<fx::Image*>(&level), nullptr);
    }
    auto b = Blur::levels(other, Blur::sigmas(10), 2, 32);
    ASSERT_TRUE(b);
    for (size_t k = 1; k < a->size(); ++k) EXPECT_NE((*a)[k].data(), (*b)[k].data()) << "level " << k;
    for (size_t k = 0; k < a->size(); ++k) {
      size_t i = 0;
      for (int y = 0; y < (*a)[k].height(); y += 7)
        for (int x = 0; x < (*a)[k].width(); x += 5)
          ASSERT_EQ((*a)[k].pixel(x, y), first[k][i++]) << "level " << k << " changed at " << x << "," << y;
    }
  }
  auto again = Blur::levels(one, Blur::sigmas(10), 2, 32);
  ASSERT_TRUE(again);
  for (size_t k = 0; k < again->size(); ++k) {
    if (k > 0) {
      EXPECT_EQ(cairo_surface_get_user_data((*again)[k].surface(), &cached), nullptr) << "level " << k;
    }
    size_t i = 0;
    for (int y = 0; y < (*again)[k].height(); y += 7)
      for (int x = 0; x < (*again)[k].width(); x += 5)
        ASSERT_EQ((*again)[k].pixel(x, y), first[k][i++]) << "level " << k << " at " << x << "," << y;
  }
}

TEST(BlurLevels, NothingComesOfAnEmptyImage) {
  EXPECT_FALSE(Blur::levels(fx::Image{}, Blur::sigmas(10), 2, 32));
  auto one = Blur::levels(edge(20, 20), {0}, 2, 0);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 1u);
}

TEST(Images, AnOpaqueSnapshotBecomesArgbWithFullAlpha) {
  // Web view snapshots may come as RGB24, whose fourth byte is undefined.
  cairo_surface_t* rgb = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 8, 4);
  cairo_surface_flush(rgb);
  std::memset(cairo_image_surface_get_data(rgb), 0x12,
              static_cast<size_t>(cairo_image_surface_get_stride(rgb)) * 4);
  cairo_surface_mark_dirty(rgb);
  const fx::Image img = fx::Image::adopt(rgb);
  ASSERT_TRUE(img);
  EXPECT_EQ(cairo_image_surface_get_format(img.surface()), CAIRO_FORMAT_ARGB32);
  EXPECT_EQ(img.width(), 8);
  EXPECT_EQ(img.pixel(3, 2), 0xff121212u);
  EXPECT_FALSE(fx::Image::adopt(nullptr));
  EXPECT_FALSE(fx::Image::create(0, 5));
}

}  // namespace
}  // namespace hub::test
