/*
 * Checks bump-mapped triangles first against rows, columns and texels worked out by hand, then
 * against the reference spans on random input. The fixture gives each environment texel its own
 * nonzero value, so the colour of a drawn pixel tells which texel was looked up, and Env computes
 * the value to expect. Span tests call BumpSpan or BumpSpanReference directly; some triangle tests
 * switch between them through UseReferenceSpans. The maps and both buffers are shared globals, so
 * a test that needs other heights writes them before drawing, and Clear separates one picture from
 * the next.
 */
#include "raster/bump_triangle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "raster/sphere_position.h"
#include "raster/textured_test_support.h"

namespace kelvora {
namespace {

using test::DepthEntry;
using test::End;
using test::FramePixel;

class BumpTest : public test::TexturedTest {
 protected:
  // The base class goes first, so that nothing it does to the maps can undo the fills below.
  void SetUp() override {
    TexturedTest::SetUp();
    // Distinct, non-black texels: texel i holds i + 1.
    for (int i = 0; i < kMapTexels; ++i) EnvMap[i] = static_cast<Pixel>(i + 1);
    {
      BumpMapStore::Writer heights = BumpMap.Write();
      // Equal heights have no slope, so the environment lookup stays at the plain sphere
      // coordinate until a test sets heights of its own.
      std::fill(heights.begin(), heights.end(), std::uint8_t{77});
    }
  }
};

BumpVertex V(int x, int y, int depth = 1000, int u = 0, int v = 0, int sx = 0, int sy = 0) {
  return {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(depth),
          static_cast<std::uint16_t>(u), static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(sx),
          static_cast<std::uint16_t>(sy)};
}

// Must match the fill in SetUp, where texel i holds i + 1. The added 1 keeps texel 0 apart from
// black: Env(0, 0) is 1 and Env(0, 10) is 11.
Pixel Env(int row, int column) { return static_cast<Pixel>(row * kMapSize + column + 1); }

// The rows and columns of the scheme, for every renderer alike.
TEST_F(BumpTest, RowsAndColumnsOfTheScheme) {
  struct Case {
    const char* what;
    BumpVertex a, b, c;
    int row;
    std::vector<int> columns;  // drawn on `row`
  };
  const auto range = [](int lo, int hi) {
    std::vector<int> v;
    for (int x = lo; x < hi; ++x) v.push_back(x);
    return v;
  };
  // Rows and columns are half open. A triangle from y 5 to y 10 draws nothing on row 10, and a
  // span from 10 to 20 ends with column 19. A single top vertex at x 15 gives its row a span from
  // 15 to 15, which is empty, whereas a horizontal top edge fills its row. Clipping cuts columns
  // to 0 to 1199.
  const Case cases[] = {
      {"three vertices on one row", V(10, 5), V(20, 5), V(30, 5), 5, {}},
      {"horizontal top edge: first row from x0 to x1", V(20, 5), V(10, 5), V(15, 10), 5, range(10, 20)},
      {"top row of a y0 < y1 triangle", V(15, 5), V(10, 10), V(20, 10), 5, {}},
      {"second row of it", V(15, 5), V(10, 10), V(20, 10), 6, range(14, 16)},
      {"bottom edge row is not drawn", V(15, 5), V(10, 10), V(20, 10), 10, {}},
      {"row above the bottom edge", V(15, 5), V(10, 10), V(20, 10), 9, range(11, 19)},
      {"all x negative", V(-1, 5), V(-10, 50), V(-3, 60), 20, {}},
      {"all y negative", V(10, -5), V(100, -1), V(50, -30), 0, {}},
      {"some y negative", V(10, -5), V(10, 5), V(30, 5), 0, range(10, 20)},
      {"some x negative", V(-10, 0), V(-10, 10), V(10, 10), 8, range(0, 6)},
      {"crossing the left edge", V(-10, 0), V(-10, 10), V(10, 0), 2, range(0, 6)},
      {"crossing the right edge", V(1190, 0), V(1190, 10), V(1300, 10), 9, range(1190, 1200)},
  };
  for (const Case& c : cases) {
    Clear();
    BumpTriangle(c.a, c.b, c.c);
    EXPECT_EQ(DrawnColumns(c.row), c.columns) << c.what;
  }
}

// The right end is passed first on purpose: a span has to accept its ends in either order. Column
// 13 is the excluded end.
TEST_F(BumpTest, SpanFromTenToThirteenDrawsThreePixels) {
  for (const bool reference : {false, true}) {
    Clear();
    (reference ? BumpSpanReference : BumpSpan)(4, End(13, {{kLaneDepth, 5}}), End(10, {{kLaneDepth, 5}}));
    EXPECT_EQ(DrawnColumns(4), (std::vector<int>{10, 11, 12}));
    EXPECT_EQ(DrawnCount(), 3);
  }
}

TEST_F(BumpTest, ClippedSpanStartsAtColumnZeroAdvancedOverTheWholeWidth) {
  // sx from 0 to 20 texels over columns -10 .. 10: one texel a pixel.
  for (const bool reference : {false, true}) {
    Clear();
    (reference ? BumpSpanReference : BumpSpan)(0, End(-10, {{kBumpLaneSx, 0}}), End(10, {{kBumpLaneSx, 20 * 256}}));
    EXPECT_EQ(DrawnColumns(0).size(), 10u);
    // Column 0 lies 10 pixels into a span of 20, so sx has reached 10 texels. A step taken over
    // the 10 visible pixels would be 2 texels instead of 1, and column 9 would miss texel 19.
    EXPECT_EQ(FramePixel(0, 0), Env(0, 10));
    EXPECT_EQ(FramePixel(9, 0), Env(0, 19));
    Clear();
    (reference ? BumpSpanReference : BumpSpan)(0, End(1190, {{kBumpLaneSy, 0}}), End(1210, {{kBumpLaneSy, 40 * 256}}));
    EXPECT_EQ(DrawnColumns(0).front(), 1190);
    EXPECT_EQ(DrawnColumns(0).back(), 1199);
    // Here sy gains 40 texels over 20 columns, 2 a pixel. Column 1199 is 9 pixels in, which makes
    // row 18.
    EXPECT_EQ(FramePixel(1199, 0), Env(18, 0));
  }
}

TEST_F(BumpTest, EqualDepthIsNotDrawn) {
  for (const bool reference : {false, true}) {
    Clear();
    for (int x = 0; x < 8; ++x) DepthEntry(x, 3) = 5000;
    // A smaller depth is nearer, and a tie keeps the old pixel. The span at 4999 beats the 5000
    // around it but not this entry, so column 2 must keep its marker colour.
    DepthEntry(2, 3) = 4999;
    FramePixel(2, 3) = 0x12345678;
    (reference ? BumpSpanReference : BumpSpan)(3, End(0, {{kLaneDepth, 4999}}), End(8, {{kLaneDepth, 4999}}));
    EXPECT_EQ(FramePixel(2, 3), 0x12345678u);
    EXPECT_EQ(DepthEntry(1, 3), 4999);
    EXPECT_EQ(FramePixel(1, 3), Env(0, 0));
  }
}

// The perturbed lookup of one pixel at bump texel (u, v) and sphere
// coordinate (sx, sy), with the given heights set in a flat BumpMap.
TEST_F(BumpTest, PerturbedLookup) {
  struct Height {
    int index, value;
  };
  struct Case {
    const char* what;
    int u, v, sx, sy;
    std::vector<Height> heights;
    Pixel colour;  // 0: black
  };
  // The column looked up is sx plus left minus right height, the row is sy plus upper minus lower
  // height. An upper 10 and a lower 60 move row 200 to 150. Bump neighbours lie 1 and 512 elements
  // away and wrap around the whole map, so the one left of element 0 is element 262143. The
  // environment lookup does not wrap: a row or column outside 0 to 511 gives black.
  const Case cases[] = {
      {"flat map: the plain texel", 30, 40, 100, 200, {}, Env(200, 100)},
      {"heights 200 left, 100 right: gx = +100", 30, 40, 100, 200, {{40 * 512 + 29, 200}, {40 * 512 + 31, 100}},
       Env(200, 200)},
      {"lower above than below: the row moves up", 30, 40, 100, 200, {{39 * 512 + 30, 10}, {41 * 512 + 30, 60}},
       Env(150, 100)},
      {"the texel's own height is not read", 30, 40, 100, 200, {{40 * 512 + 30, 255}}, Env(200, 100)},
      {"(0, 0): left neighbour is element 262143", 0, 0, 100, 7, {{262143, 200}}, Env(7, 300)},
      {"(0, 0): upper neighbour is row 511, column 0", 0, 0, 100, 7, {{511 * 512, 30}}, Env(37, 100)},
      {"(511, 3): right neighbour is column 0 of row 4", 511, 3, 200, 9, {{4 * 512, 100}}, Env(9, 100)},
      {"column -1 is black", 30, 40, 0, 9, {{40 * 512 + 31, 1}}, 0},
      {"column 512 is black", 30, 40, 511, 9, {{40 * 512 + 29, 1}}, 0},
      {"row -1 is black", 30, 40, 9, 0, {{41 * 512 + 30, 1}}, 0},
      {"row 512 is black", 30, 40, 9, 511, {{39 * 512 + 30, 1}}, 0},
      {"sphere coordinate 512 is off the map", 30, 40, 512, 9, {}, 0},
      {"largest gy in the map", 30, 40, 3, 256, {{39 * 512 + 30, 255}, {41 * 512 + 30, 0}}, Env(511, 3)},
  };
  for (const Case& c : cases) {
    for (const bool reference : {false, true}) {
      {
        BumpMapStore::Writer heights = BumpMap.Write();
        // Heights set by the previous case are still in the map and would tilt this one.
        std::fill(heights.begin(), heights.end(), std::uint8_t{0});
        for (const Height& h : c.heights) heights[h.index] = static_cast<std::uint8_t>(h.value);
      }
      Clear();
      FramePixel(10, 0) = 0xDEADBEEF;
      const SpanEnd a = End(10, {{kLaneDepth, 7}, {kBumpLaneU, c.u * 256}, {kBumpLaneV, c.v * 256},
                                 {kBumpLaneSx, c.sx * 256}, {kBumpLaneSy, c.sy * 256}});
      // A copy of the first end one column further leaves no lane anything to step, so the pixel
      // sees exactly the case's coordinates.
      SpanEnd b = a;
      b.column = 11;
      (reference ? BumpSpanReference : BumpSpan)(0, a, b);
      EXPECT_EQ(FramePixel(10, 0), c.colour) << c.what;
      EXPECT_EQ(DepthEntry(10, 0), 7) << c.what << ": the depth is written, black or not";
    }
  }
}

// Vertex 0 at sx 0 and the long edge to sx 100 ten rows down: on row
// y0 + 9 the edge's coordinate is 9 x 2550 (89 texels), with 256 it
// would be 90. At the middle vertex the short edge restarts exactly.
TEST_F(BumpTest, EdgeCoordinatesFallShortAndRestartAtTheMiddleVertex) {
  for (const bool reference : {false, true}) {
    UseReferenceSpans = reference;
    Clear();
    BumpTriangle(V(100, 100, 1000, 0, 0, 0, 0), V(300, 110), V(100, 110, 1000, 0, 0, 100, 0));
    EXPECT_EQ(FramePixel(100, 109), Env(0, 89));
    Clear();
    // The middle vertex is on the left side, so column 100 shows the short edges. Row 105 must
    // give the vertex's own 50. Carrying the first edge on would reach 5 x 2550 = 12750, which is
    // 49.8 texels and would show texel 49.
    BumpTriangle(V(100, 100, 1000, 0, 0, 0, 0), V(100, 105, 1000, 0, 0, 50, 0), V(200, 110, 1000, 0, 0, 100, 0));
    EXPECT_EQ(FramePixel(100, 105), Env(0, 50));
    EXPECT_EQ(FramePixel(100, 104), Env(0, 39));  // 4 x 2550 = 10200: 39.8 texels
  }
}

TEST_F(BumpTest, RandomTrianglesMatchReference) {
  // Slopes beyond a byte (the 32-bit table) and within one (the 16-bit table).
  for (const std::uint8_t heights : {std::uint8_t{0xFF}, std::uint8_t{0x7F}}) {
    // The maps are filled again in each pass, since their heights decide which table is in use,
    // and the next line confirms the choice.
    test::RandomMaps(41, heights);
    ASSERT_EQ(BumpMap.Narrow(), heights == 0x7F);
    // The lambda ignores the flag because both runs go through the same triangle function. The
    // vertices are passed unsorted, so BumpTriangle meets them in any vertical order.
    test::ExpectSameOverBatches(120, 0, 20, [](test::Random& r, bool) {
      BumpVertex v[3];
      for (BumpVertex& p : v)
        p = {r.Coord(kFrameWidth), r.Coord(kFrameHeight), r.Depth(), r.MapCoord(), r.MapCoord(),
             r.MapCoord(), r.MapCoord()};
      BumpTriangle(v[0], v[1], v[2]);
    });
  }
}

TEST_F(BumpTest, RandomSpansMatchReference) {
  // Slopes beyond a byte (the 32-bit table) and within one (the 16-bit table).
  for (const std::uint8_t heights : {std::uint8_t{0xFF}, std::uint8_t{0x7F}}) {
    test::RandomMaps(42, heights);
    ASSERT_EQ(BumpMap.Narrow(), heights == 0x7F);
    test::ExpectRandomSpansSame(100, 1000, 100, BumpSpan, BumpSpanReference);
  }
}

TEST(SphereCoord16, AgreesWithSphereCoord) {
  const float cases[] = {0.5f, -0.5f, 1.0f, -1.0f, 0.0f, 0.25f, 0.999f, 1.5f, -3.0f, 1e30f, -1e30f,
                         std::numeric_limits<float>::quiet_NaN()};
  // The list goes beyond the unit range to values no integer coordinate can hold and to NaN, so
  // the 16-bit version has to agree on out-of-range input as well. The cast compares the low 16
  // bits.
  for (const float n : cases) EXPECT_EQ(SphereCoord16(n), static_cast<std::uint16_t>(SphereCoord(n))) << n;
}

TEST_F(BumpTest, HandlerTakesTexCoordsAndSphereCoords) {
  ViewNormals[3] = {0.5f, -0.5f, 0.7f};  // sphere coordinate (382, 128): ties to even
  ViewNormals[4] = {0.0f, 0.0f, 1.0f};   // (255, 255)
  ViewNormals[5] = {-1.0f, 1.0f, 0.0f};  // (0, 510)
  TexCoords[3] = {10, 20};
  TexCoords[4] = {30, 40};
  TexCoords[5] = {50, 60};
  // The first number of a corner is its index into ViewNormals and TexCoords. Using 3 to 5 instead
  // of 0 to 2 exposes a handler that takes the corner's position in the face for that index.
  const FaceContext face{{{3, 100, 100, 1000, 0.0f}, {4, 160, 140, 1010, 0.0f}, {5, 90, 180, 990, 0.0f}}, {}};
  BumpFace(face);
  std::vector<Pixel> frame(std::begin(FrameBuffer), std::end(FrameBuffer));
  // Depth is saved along with colour, because a wrong depth could leave this single triangle's
  // colours unchanged.
  std::vector<std::int32_t> depth(std::begin(DepthBuffer), std::end(DepthBuffer));
  Clear();
  BumpTriangle(V(100, 100, 1000, 10, 20, 382, 128), V(160, 140, 1010, 30, 40, 255, 255),
               V(90, 180, 990, 50, 60, 0, 510));
  EXPECT_GT(DrawnCount(), 1000);
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), std::begin(FrameBuffer)));
  EXPECT_TRUE(std::equal(depth.begin(), depth.end(), std::begin(DepthBuffer)));
}

}  // namespace
}  // namespace kelvora
