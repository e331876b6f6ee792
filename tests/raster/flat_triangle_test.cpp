#include "raster/flat_triangle.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "raster/sphere_position.h"
#include "raster/triangle_test_util.h"

namespace kelvora {
namespace {

using test::DepthEntry;
using test::DrawnColumns;
using test::DrawnCount;
using test::FramePixel;

using FlatSpanFn = void (*)(std::int16_t, std::int16_t, std::int16_t, std::int32_t, std::int32_t, Pixel);

struct SpanRoutine {
  const char* name;
  FlatSpanFn span;
};
const SpanRoutine kSpans[] = {{"four-lane", FlatSpan}, {"reference", FlatSpanReference}};

class FlatTriangleTest : public test::RasterTest {};

std::vector<int> Range(int from, int to) {
  std::vector<int> r;
  for (int x = from; x < to; ++x) r.push_back(x);
  return r;
}

struct SpanCase {
  int y, xa, xb;
  std::vector<int> drawn;  // columns of row y
};

TEST_F(FlatTriangleTest, SpanColumns) {
  const SpanCase cases[] = {
      {5, 10, 13, {10, 11, 12}},
      {5, 13, 10, {10, 11, 12}},
      {5, 12, 12, {}},
      {5, 1199, 1250, {1199}},
      {5, 1200, 1250, {}},
      {5, 0, 1, {0}},
      {5, -40, 1, {0}},
      {5, -40, 0, {}},
      {0, 3, 9, Range(3, 9)},
      {674, 3, 9, Range(3, 9)},
      {-1, 3, 9, {}},
      {675, 3, 9, {}},
      {7, -32768, 32767, Range(0, 1200)},
  };
  for (const SpanRoutine& r : kSpans) {
    for (const SpanCase& c : cases) {
      test::ClearBuffers(kDepthClearInt);
      r.span(static_cast<std::int16_t>(c.y), static_cast<std::int16_t>(c.xa),
             static_cast<std::int16_t>(c.xb), 1000 * 256, 1000 * 256, 0x123456);
      const int row = c.y < 0 ? 0 : c.y > 674 ? 674 : c.y;
      EXPECT_EQ(DrawnColumns(row), c.drawn) << r.name << " " << c.y << ": " << c.xa << ".." << c.xb;
      EXPECT_EQ(DrawnCount(), static_cast<int>(c.drawn.size())) << r.name;
    }
  }
}

// Depths step over the unclipped width: 0 to 1000 over columns -100..200
// gives 3 a pixel, so column 0 starts at 300.
TEST_F(FlatTriangleTest, SpanLeftClipDepth) {
  for (const SpanRoutine& r : kSpans) {
    test::ClearBuffers(kDepthClearInt);
    r.span(9, -100, 200, 0, 1000, 0);
    const int expected[][2] = {{0, 300}, {1, 303}, {5, 315}, {199, 897}};
    for (const auto& e : expected) EXPECT_EQ(DepthEntry(e[0], 9), e[1]) << r.name << " x " << e[0];
    EXPECT_EQ(DepthEntry(200, 9), kDepthClearInt) << r.name;
  }
}

// Strictly less: a pixel whose depth equals the entry keeps its old
// content, in a group of four (columns 20..23) and in the tail (24, 25).
TEST_F(FlatTriangleTest, EqualDepthIsNotDrawn) {
  for (const SpanRoutine& r : kSpans) {
    test::ClearBuffers(kDepthClearInt);
    for (int x = 20; x < 26; ++x) DepthEntry(x, 3) = x % 2 ? 5000 : 4999;  // depth 5000 everywhere
    r.span(3, 20, 26, 5000, 5000, 0xABCDEF);
    for (int x = 20; x < 26; ++x) {
      EXPECT_EQ(FramePixel(x, 3), 0u) << r.name << " x " << x;
    }
    for (int x = 20; x < 26; ++x) DepthEntry(x, 3) = x % 2 ? 5001 : 5000;
    r.span(3, 20, 26, 5000, 5000, 0xABCDEF);
    for (int x = 20; x < 26; ++x) {
      EXPECT_EQ(FramePixel(x, 3), x % 2 ? 0xFFABCDEFu : 0u) << r.name << " x " << x;
      EXPECT_EQ(DepthEntry(x, 3), 5000) << r.name << " x " << x;
    }
  }
}

struct CoverCase {
  const char* name;
  FlatVertex a, b, c;
  int top, bottom;                  // rows drawn: top .. bottom - 1
  std::vector<int> firstRow;        // columns of row `top`
};

TEST_F(FlatTriangleTest, Coverage) {
  const CoverCase cases[] = {
      {"horizontal top edge", {10, 5, 1000}, {20, 5, 1000}, {15, 10, 1000}, 5, 10, Range(10, 20)},
      // Row 5 is the apex, of zero width.
      {"horizontal bottom edge", {15, 5, 1000}, {10, 10, 1000}, {20, 10, 1000}, 6, 10, {14, 15}},
      // The long edge leaves -10 at 1.25 a row and first reaches column 1
      // on row 19; the span from -10 then draws column 0 alone.
      {"some x negative", {-10, 10, 1000}, {-10, 50, 1000}, {40, 50, 1000}, 19, 50, {0}},
      {"three on one row", {10, 7, 1000}, {20, 7, 1000}, {30, 7, 1000}, 0, 0, {}},
      {"all x negative", {-1, 10, 1000}, {-5, 20, 1000}, {-3, 30, 1000}, 0, 0, {}},
      {"all y negative", {10, -1, 1000}, {20, -5, 1000}, {30, -3, 1000}, 0, 0, {}},
  };
  for (bool reference : {false, true}) {
    UseReferenceSpans = reference;
    for (const CoverCase& c : cases) {
      test::ClearBuffers(kDepthClearInt);
      FlatTriangle(c.a, c.b, c.c, 0x00102030);
      for (int y = 0; y < kFrameHeight; ++y) {
        const bool inside = y >= c.top && y < c.bottom;
        EXPECT_EQ(!DrawnColumns(y).empty(), inside) << c.name << " row " << y;
      }
      if (!c.firstRow.empty()) {
        EXPECT_EQ(DrawnColumns(c.top), c.firstRow) << c.name;
      }
      for (Pixel p : FrameBuffer) ASSERT_TRUE(p == 0 || p == 0xFF102030u) << c.name;  // byte 3 set
    }
  }
}

// The bottom row of a triangle with a horizontal bottom edge (10 .. 20 on
// row 10) is not drawn; the row above holds the edges' floors.
TEST_F(FlatTriangleTest, HorizontalBottomEdgeRowsAbove) {
  FlatTriangle({15, 5, 1000}, {10, 10, 1000}, {20, 10, 1000}, 0);
  EXPECT_TRUE(DrawnColumns(10).empty());
  EXPECT_EQ(DrawnColumns(9), Range(11, 19));  // edges at 15 -/+ 4, the right one excluded
}

struct ColourCase {
  float nx[3], ny[3];
  int row, column;
};

TEST_F(FlatTriangleTest, FaceColourFromTheMeanNormal) {
  const ColourCase cases[] = {
      {{0.5f, -0.25f, -0.25f}, {0.0f, 0.75f, -0.75f}, 255, 255},
      {{1, 1, 1}, {-1, -1, -1}, 0, 510},
      {{0.5f, 0.5f, 0.5f}, {0, 0, 0}, 255, 382},  // 382.5 rounds to even
  };
  for (int i = 0; i < kMapTexels; ++i) LightMap[i] = static_cast<Pixel>(i) | 0x55000000u;
  for (const ColourCase& c : cases) {
    for (int k = 0; k < 3; ++k) ViewNormals[k] = {c.nx[k], c.ny[k], 0};
    FaceContext face{};
    for (int k = 0; k < 3; ++k) face.corner[k].vertex = static_cast<std::uint16_t>(k);
    Pixel colour = 0;
    ASSERT_TRUE(FaceColour(face, colour));
    EXPECT_EQ(colour, static_cast<Pixel>(c.row * kMapSize + c.column) | 0xFF000000u)
        << c.row << ", " << c.column;
  }
  // A normal that is not finite falls off the map: no colour, no face.
  ViewNormals[0].x = std::numeric_limits<float>::quiet_NaN();
  FaceContext face{};
  face.corner[1].vertex = 1;
  face.corner[2].vertex = 2;
  Pixel colour = 0;
  EXPECT_FALSE(FaceColour(face, colour));
}

TEST_F(FlatTriangleTest, RandomSpansMatchTheReference) {
  const int changed = test::SpansAgreeOverBatches(101, 40, 100, [](test::RandomInput& s) {
    const std::int16_t y = static_cast<std::int16_t>(s.Chance(90) ? s.Int(0, 674) : s.Coord(675));
    const std::int16_t xa = s.Coord(kFrameWidth), xb = s.Coord(kFrameWidth);
    const std::int32_t za = s.Chance(70) ? s.Int(900 * 256, 1100 * 256) : s.Wide();
    const std::int32_t zb = s.Chance(70) ? s.Int(900 * 256, 1100 * 256) : s.Wide();
    (UseReferenceSpans ? FlatSpanReference : FlatSpan)(y, xa, xb, za, zb, s.Bits());
  });
  EXPECT_GT(changed, 10000);
}

TEST_F(FlatTriangleTest, RandomTrianglesMatchTheReference) {
  const int changed = test::SpansAgreeOverBatches(202, 40, 50, [](test::RandomInput& s) {
    FlatVertex v[3];
    for (FlatVertex& c : v) c = {s.Coord(kFrameWidth), s.Coord(kFrameHeight), s.Depth()};
    FlatTriangle(v[0], v[1], v[2], s.Bits());
  });
  EXPECT_GT(changed, 100000);
}

// The handlers' map positions from the processor's conversion equal the
// plain ones for every normal: ties, the map's edges, NaN, infinities and
// values beyond int among random ones.
TEST(SpherePosition, FastPositionsEqualThePlainOnes) {
  const float inf = std::numeric_limits<float>::infinity();
  const float special[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f / 255, -0.5f / 255, 1.5f / 255, 256.5f / 255 - 1,
                           -1.0f - 0.5f / 255, 257.0f / 255, 1e10f, -1e10f, 8421504.5f, inf, -inf,
                           std::numeric_limits<float>::quiet_NaN()};
  std::mt19937 rng(5);
  std::vector<float> values(std::begin(special), std::end(special));
  for (int i = 0; i < 20000; ++i) {
    values.push_back(std::uniform_real_distribution<float>(-1.1f, 1.1f)(rng));
    // Exact halves of a 255th, where the rounding ties.
    values.push_back(static_cast<float>(static_cast<int>(rng() % 1100) - 550) / 510.0f);
    values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(rng())));
  }
  for (std::size_t i = 0; i + 2 < values.size(); ++i) {
    const Vector a{values[i], values[i + 1], 0}, b{values[i + 2], values[i], 0}, c{values[i + 1], values[i + 2], 0};
    MapPosition plain{}, fast{};
    const bool plainOn = NormalPosition(a, plain);
    ASSERT_EQ(FastNormalPosition(a, fast), plainOn) << a.x << " " << a.y;
    if (plainOn) {
      ASSERT_TRUE(fast.u == plain.u && fast.v == plain.v) << a.x << " " << a.y;
    }
    const bool meanOn = MeanNormalPosition(a, b, c, plain);
    ASSERT_EQ(FastMeanNormalPosition(a, b, c, fast), meanOn) << a.x << " " << a.y << " " << b.x;
    if (meanOn) {
      ASSERT_TRUE(fast.u == plain.u && fast.v == plain.v) << a.x << " " << a.y << " " << b.x;
    }
  }
}

}  // namespace
}  // namespace kelvora
