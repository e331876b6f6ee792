#include "raster/float_depth_triangle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/numeric.h"
#include "raster/flat_triangle.h"
#include "raster/triangle_test_util.h"

namespace kelvora {
namespace {

using test::DepthEntry;
using test::FramePixel;

using FloatSpanFn = void (*)(std::int16_t, std::int16_t, std::int16_t, float, float, Pixel);
struct SpanRoutine {
  const char* name;
  FloatSpanFn span;
};
const SpanRoutine kSpans[] = {{"four-lane", FloatDepthSpan}, {"reference", FloatDepthSpanReference}};

const std::int32_t kFloatClear = static_cast<std::int32_t>(kDepthClearFloatBits);

class FloatDepthTriangleTest : public test::RasterTest {
 protected:
  void SetUp() override {
    test::RasterTest::SetUp();
    test::ClearBuffers(kFloatClear);
  }
};

float DepthAt(int x, int y) { return DepthFloat(DepthEntry(x, y)); }

// The same face in modes 1 and 10 covers the same pixels in the same
// colour (faces around the screen: corners tens of thousands of pixels
// apart wrap their 16-bit differences, and their depths run off in each
// mode's own way).
TEST_F(FloatDepthTriangleTest, CoversWhatTheFlatTriangleCovers) {
  test::RandomInput in(707);
  std::vector<Pixel> flat(kFramePixels);
  int compared = 0;
  for (int i = 0; i < 300; ++i) {
    FloatDepthVertex f[3];
    FlatVertex v[3];
    for (int k = 0; k < 3; ++k) {
      const float z = static_cast<float>(in.Int(9000, 11000)) / 10.0f;
      f[k] = {static_cast<std::int16_t>(in.Int(-300, 1500)), static_cast<std::int16_t>(in.Int(-300, 1000)), z};
      v[k] = {f[k].x, f[k].y, static_cast<std::int16_t>(RoundHalfEven(z))};
    }
    const Pixel colour = in.Bits();
    test::ClearBuffers(kDepthClearInt);
    FlatTriangle(v[0], v[1], v[2], colour);
    flat.assign(std::begin(FrameBuffer), std::end(FrameBuffer));
    test::ClearBuffers(kFloatClear);
    FloatDepthTriangle(f[0], f[1], f[2], colour);
    ASSERT_TRUE(std::equal(flat.begin(), flat.end(), FrameBuffer)) << "triangle " << i;
    compared += test::DrawnCount() > 0;
  }
  EXPECT_GT(compared, 100);
}

// Strictly less, in the groups of four (20..23) and in the tail (24, 25).
TEST_F(FloatDepthTriangleTest, EqualDepthIsNotDrawn) {
  for (const SpanRoutine& r : kSpans) {
    test::ClearBuffers(kFloatClear);
    for (int x = 20; x < 26; ++x) DepthEntry(x, 3) = DepthBits(x % 2 ? 5.5f : 5.25f);
    r.span(3, 20, 26, 5.25f, 5.25f, 0x00ABCDEF);
    for (int x = 20; x < 26; ++x) {
      EXPECT_EQ(FramePixel(x, 3), x % 2 ? 0xFFABCDEFu : 0u) << r.name << " x " << x;
      EXPECT_EQ(DepthAt(x, 3), 5.25f) << r.name;
    }
  }
}

// Faces whose integer depths tie are still ordered by their float depths.
TEST_F(FloatDepthTriangleTest, FloatDepthsOrderWhatIntegerDepthsTie) {
  const FloatDepthVertex far[3] = {{100, 100, 1000.25f}, {300, 100, 1000.25f}, {200, 300, 1000.25f}};
  const FloatDepthVertex near[3] = {{100, 100, 1000.125f}, {300, 100, 1000.125f}, {200, 300, 1000.125f}};
  FloatDepthTriangle(far[0], far[1], far[2], 0x000000FF);
  FloatDepthTriangle(near[0], near[1], near[2], 0x0000FF00);
  EXPECT_EQ(FramePixel(200, 150), 0xFF00FF00u);
  // The integer depths of both are 1000: mode 1 keeps the first face.
  test::ClearBuffers(kDepthClearInt);
  FlatTriangle({100, 100, 1000}, {300, 100, 1000}, {200, 300, 1000}, 0x000000FF);
  FlatTriangle({100, 100, 1000}, {300, 100, 1000}, {200, 300, 1000}, 0x0000FF00);
  EXPECT_EQ(FramePixel(200, 150), 0xFF0000FFu);
}

// The pixel values come from four lanes, each rounded where it is formed:
// pixel i is lane i mod 4 after i / 4 group steps. Over 0 .. 1 on columns
// -1 .. 11 the start, after the left clip, is 0 + dz x 1 rounded once.
TEST_F(FloatDepthTriangleTest, DepthsRunInFourRoundedLanes) {
  const float dz = static_cast<float>(1.0 / 12);
  const float z0 = static_cast<float>(static_cast<double>(dz) * 1);
  float lane[4];
  for (int j = 0; j < 4; ++j) lane[j] = z0 + static_cast<float>(j) * dz;
  const float step = 4 * dz;
  std::vector<float> expected;
  for (int i = 0; i < 11; ++i) {
    expected.push_back(lane[i % 4]);
    if (i % 4 == 3) {
      for (float& l : lane) l += step;
    }
  }
  // The case tells the lanes from a running sum.
  float running = z0;
  bool differs = false;
  for (int i = 0; i < 11; ++i, running += dz) differs |= running != expected[static_cast<std::size_t>(i)];
  ASSERT_TRUE(differs);
  for (const SpanRoutine& r : kSpans) {
    test::ClearBuffers(kFloatClear);
    r.span(12, -1, 11, 0.0f, 1.0f, 0);
    for (int x = 0; x < 11; ++x) {
      EXPECT_EQ(DepthAt(x, 12), expected[static_cast<std::size_t>(x)]) << r.name << " x " << x;
      EXPECT_EQ(FramePixel(x, 12), 0xFF000000u) << r.name;  // bits 24..31 set
    }
    EXPECT_EQ(DepthEntry(11, 12), kFloatClear) << r.name;
  }
}

// The left clip: z_left + dz x (-left), in double, rounded once.
TEST_F(FloatDepthTriangleTest, LeftClipDepth) {
  for (const SpanRoutine& r : kSpans) {
    test::ClearBuffers(kFloatClear);
    r.span(2, -7, 3, 1000.0f, 1001.0f, 0);
    const float dz = static_cast<float>(1.0 / 10);
    EXPECT_EQ(DepthAt(0, 2), static_cast<float>(1000.0 + static_cast<double>(dz) * 7)) << r.name;
  }
}

TEST_F(FloatDepthTriangleTest, HandlerUsesTheFloatDepths) {
  LightMap[255 * kMapSize + 255] = 0x00405060u;
  for (int k = 0; k < 3; ++k) ViewNormals[k] = {0, 0, 1};
  FaceContext face{};
  const std::int16_t xy[3][2] = {{50, 50}, {150, 60}, {90, 160}};
  for (int k = 0; k < 3; ++k) {
    face.corner[k] = {static_cast<std::uint16_t>(k), xy[k][0], xy[k][1], 1000, 999.75f};
  }
  FloatShadingFace(face);
  EXPECT_EQ(FramePixel(90, 90), 0xFF405060u);
  EXPECT_EQ(DepthAt(90, 90), 999.75f);
}

void RandomFloatDepths(test::RandomInput& in) {
  for (std::int32_t& d : DepthBuffer) {
    d = in.Chance(90) ? DepthBits(static_cast<float>(in.Int(9500, 10500)) / 10.0f) : kFloatClear;
  }
}

float RandomFloatDepth(test::RandomInput& s) {
  const int kind = s.Int(0, 19);
  if (kind < 16) return static_cast<float>(s.Int(90000, 110000)) / 100.0f;
  if (kind < 18) return static_cast<float>(s.Int(-32768, 32767)) * 1000.0f;
  if (kind < 19) return std::bit_cast<float>(s.Bits());  // NaN and infinities too
  return 1000.0f;
}

TEST_F(FloatDepthTriangleTest, RandomSpansMatchTheReference) {
  const int changed = test::SpansAgreeOverBatches(808, 40, 100, RandomFloatDepths, [](test::RandomInput& s) {
    const std::int16_t y = static_cast<std::int16_t>(s.Chance(90) ? s.Int(0, 674) : s.Coord(675));
    const std::int16_t xa = s.Coord(kFrameWidth), xb = s.Coord(kFrameWidth);
    const float za = RandomFloatDepth(s), zb = RandomFloatDepth(s);
    (UseReferenceSpans ? FloatDepthSpanReference : FloatDepthSpan)(y, xa, xb, za, zb, s.Bits());
  });
  EXPECT_GT(changed, 10000);
}

TEST_F(FloatDepthTriangleTest, RandomTrianglesMatchTheReference) {
  const int changed = test::SpansAgreeOverBatches(909, 40, 50, RandomFloatDepths, [](test::RandomInput& s) {
    FloatDepthVertex v[3];
    for (FloatDepthVertex& c : v) c = {s.Coord(kFrameWidth), s.Coord(kFrameHeight), RandomFloatDepth(s)};
    FloatDepthTriangle(v[0], v[1], v[2], s.Bits());
  });
  EXPECT_GT(changed, 100000);
}

}  // namespace
}  // namespace kelvora
