/*
 * Checks the drawing of triangles whose pixels are the byte-wise product of a surface texel and an
 * environment texel, the latter looked up at a place shifted by the slope of BumpMap. Tests fill
 * the shared maps, call Clear, draw, and read the result back from the shared FrameBuffer and
 * DepthBuffer. Span tests call BumpTextureSpan or BumpTextureSpanReference directly, while
 * triangle tests with fixed vertices switch between the two through UseReferenceSpans. Hand-worked
 * cases pin the rules down, random ones compare both implementations, and the last test ties the
 * face handler to the triangle function.
 */
#include "raster/bump_texture_triangle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "raster/textured_test_support.h"

namespace kelvora {
namespace {

using test::DepthEntry;
using test::End;
using test::FramePixel;

class BumpTextureTest : public test::TexturedTest {};

// The last two fields repeat (u, v), so a vertex made here reads the bump map and the surface
// texture at the same texel.
BumpTextureVertex V(int x, int y, int depth = 1000, int u = 0, int v = 0, int sx = 0, int sy = 0) {
  // The braces of the return value refuse a narrowing from int, so each value is converted
  // explicitly.
  const auto c = [](int q) { return static_cast<std::uint16_t>(q); };
  return {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(depth), c(u), c(v),
          c(sx), c(sy), c(u), c(v)};
}

// An edge from vertex 0 with a run of 100 pixels over 10 rows stands at
// column x0 + 89 on row y0 + 9 (the factor 255), not x0 + 90.
TEST_F(BumpTextureTest, EdgeFallsShortBy255Over256) {
  std::fill(std::begin(EnvMap), std::end(EnvMap), 0xFFFFFFFFu);
  std::fill(std::begin(SurfaceTexture), std::end(SurfaceTexture), 0xFFFFFFFFu);
  for (const bool reference : {false, true}) {
    UseReferenceSpans = reference;
    Clear();
    // The left edge stays at column 100. The right one moves 10 columns a row, and after 9 rows 90
    // x 255 / 256 is 89.6, where a factor of 256 would give 90.
    BumpTextureTriangle(V(100, 100), V(100, 110), V(200, 110));
    const std::vector<int> row = DrawnColumns(109);
    ASSERT_FALSE(row.empty());
    EXPECT_EQ(row.front(), 100);
    EXPECT_EQ(row.back(), 188);  // the span ends before column 189 = x0 + 89
  }
}

// The depth step of a span is rounded: 3 over 2 pixels is 2, not 1.
TEST_F(BumpTextureTest, SpanDepthStepIsRounded) {
  for (const bool reference : {false, true}) {
    Clear();
    (reference ? BumpTextureSpanReference : BumpTextureSpan)(0, End(0, {{kLaneDepth, 0}}), End(2, {{kLaneDepth, 3}}));
    EXPECT_EQ(DepthEntry(0, 0), 0);
    EXPECT_EQ(DepthEntry(1, 0), 2);
  }
}

TEST_F(BumpTextureTest, Colours) {
  struct Case {
    const char* what;
    int gx;  // bump slope: height left minus height right
    Pixel env, surface, colour;
  };
  // The first colour worked for its top byte: 0x80 is 128, 128 x 255 is 32640, and shifted right
  // by 8 that leaves 127, or 0x7F.
  const Case cases[] = {
      {"flat bump, all-ones surface: (b x 255) >> 8", 0, 0x80402010, 0xFFFFFFFF, 0x7F3F1F0F},
      {"surface texel 0 gives black", 0, 0xFFFFFFFF, 0, 0},
      {"perturbed column 512 gives black", 1, 0xFFFFFFFF, 0xFFFFFFFF, 0},
      {"perturbed column -1 gives black", -12, 0xFFFFFFFF, 0xFFFFFFFF, 0},
      {"255 x 255 gives 254", 0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFEFEFEFE},
  };
  for (const Case& c : cases) {
    for (const bool reference : {false, true}) {
      Clear();
      {
        // The inner block ends the Writer's life before the span reads the map.
        BumpMapStore::Writer heights = BumpMap.Write();
        std::fill(heights.begin(), heights.end(), std::uint8_t{50});
        // The pixel sits at bump texel (30, 40), so this is its left neighbour. The right one
        // stays at 50, which makes left minus right equal to gx: a gx of -12 stores 38.
        heights[40 * 512 + 29] = static_cast<std::uint8_t>(50 + c.gx);
      }
      // sx 511 with gx 1 leaves the map to the right; sx 11 with gx -12 to the left.
      const int sx = c.gx > 0 ? 511 : c.gx < 0 ? 11 : 100;
      // In the two off-map cases this plants white where an unchecked index would land: sx 511
      // with gx 1 is column 0 of row 201, and sx 11 with gx -12 is column 511 of row 199. A lookup
      // that forgot the range check would therefore return white instead of black.
      EnvMap[200 * 512 + sx + c.gx] = c.env;
      SurfaceTexture[40 * 512 + 30] = c.surface;
      const SpanEnd a = End(10, {{kLaneDepth, 7}, {kBumpTextureLaneU, 30 * 256}, {kBumpTextureLaneV, 40 * 256},
                                 {kBumpTextureLaneSx, sx * 256}, {kBumpTextureLaneSy, 200 * 256},
                                 {kBumpTextureLaneSu, 30 * 256}, {kBumpTextureLaneSv, 40 * 256}});
      SpanEnd b = a;
      // Both ends hold the same lanes and lie one column apart, so one pixel is drawn with exactly
      // the coordinates of a.
      b.column = 11;
      // Black is 0, the same as a cleared frame, so the marker is needed to tell a black pixel
      // from one that was not written.
      FramePixel(10, 0) = 0xDEADBEEF;
      (reference ? BumpTextureSpanReference : BumpTextureSpan)(0, a, b);
      EXPECT_EQ(FramePixel(10, 0), c.colour) << c.what;
      EXPECT_EQ(DepthEntry(10, 0), 7) << c.what;
    }
  }
}

TEST_F(BumpTextureTest, SurfaceAndBumpCoordinatesAreSeparate) {
  {
    BumpMapStore::Writer heights = BumpMap.Write();
    std::fill(heights.begin(), heights.end(), std::uint8_t{0});
  }
  std::fill(std::begin(EnvMap), std::end(EnvMap), 0xFFFFFFFFu);
  // This texel belongs to the Su and Sv lanes. Reading the surface at the bump coordinates (30,
  // 40) would miss it. Multiplied by white, 0x11, 0x22 and 0x33 become 0x10, 0x21 and 0x32.
  SurfaceTexture[7 * 512 + 300] = 0x00112233;
  for (const bool reference : {false, true}) {
    Clear();
    const SpanEnd a = End(10, {{kLaneDepth, 7}, {kBumpTextureLaneU, 30 * 256}, {kBumpTextureLaneV, 40 * 256},
                               {kBumpTextureLaneSu, 300 * 256}, {kBumpTextureLaneSv, 7 * 256}});
    SpanEnd b = a;
    b.column = 11;
    (reference ? BumpTextureSpanReference : BumpTextureSpan)(0, a, b);
    EXPECT_EQ(FramePixel(10, 0), MulBytes(0xFFFFFFFF, 0x00112233));
  }
}

// Two triangles sharing the edge A-C: every row between them is covered
// without a gap, though the edges fall short of their far vertices.
TEST_F(BumpTextureTest, TrianglesSharingAnEdgeLeaveNoGap) {
  std::fill(std::begin(EnvMap), std::end(EnvMap), 0xFFFFFFFFu);
  std::fill(std::begin(SurfaceTexture), std::end(SurfaceTexture), 0xFFFFFFFFu);
  struct Case {
    BumpTextureVertex a, b, c, d;
  };
  const Case cases[] = {
      {V(100, 100), V(300, 120), V(200, 200), V(50, 190)},
      {V(400, 10), V(390, 300), V(700, 600), V(900, 40)},
      {V(-50, 3), V(10, 400), V(600, 20), V(30, -90)},
  };
  for (const Case& c : cases) {
    for (const bool reference : {false, true}) {
      UseReferenceSpans = reference;
      Clear();
      BumpTextureTriangle(c.a, c.b, c.c);
      BumpTextureTriangle(c.a, c.c, c.d);
      // The end rows of the shared edge are left out and the rest is cut to the frame. With A at
      // row 100 and C at row 200, rows 101 to 198 are checked.
      const int top = std::max(0, std::min<int>(c.a.y, c.c.y) + 1);
      const int bottom = std::min(kFrameHeight, std::max<int>(c.a.y, c.c.y) - 1);
      for (int y = top; y < bottom; ++y) {
        const std::vector<int> row = DrawnColumns(y);
        if (row.empty()) continue;
        // Drawn columns without a hole satisfy last minus first plus one equals their number: 10,
        // 11, 12 gives 3. A hole makes the left side larger.
        EXPECT_EQ(row.back() - row.front() + 1, static_cast<int>(row.size())) << "gap on row " << y;
      }
    }
  }
}

TEST_F(BumpTextureTest, DegenerateTrianglesAndEqualDepthDrawNothing) {
  test::RandomMaps(11);
  const BumpTextureVertex cases[][3] = {
      {V(10, 5), V(50, 5), V(90, 5)},
      {V(-1, 5), V(-50, 50), V(-9, 90)},
      {V(10, -5), V(50, -50), V(90, -1)},
  };
  for (const auto& t : cases) {
    Clear();
    BumpTextureTriangle(t[0], t[1], t[2]);
    EXPECT_EQ(DrawnCount(), 0);
  }
  // Depth entries carry 8 fraction bits, so this equals the default vertex depth of V. The frame
  // is still zero from the last Clear in the loop, and an equal depth must leave it so.
  std::fill(std::begin(DepthBuffer), std::end(DepthBuffer), 1000 * 256);
  BumpTextureTriangle(V(10, 5), V(50, 40), V(90, 60));
  EXPECT_EQ(std::count(std::begin(FrameBuffer), std::end(FrameBuffer), Pixel{0}), kFramePixels);
}

TEST_F(BumpTextureTest, RandomTrianglesMatchReference) {
  // Slopes beyond a byte (the 32-bit table) and within one (the 16-bit table).
  for (const std::uint8_t heights : {std::uint8_t{0xFF}, std::uint8_t{0x7F}}) {
    test::RandomMaps(81, heights);
    // Heights up to 0x7F differ by 127 at most, which a signed byte holds, while heights up to
    // 0xFF can differ by 255. The assertion makes sure that each pass really runs on the table it
    // is meant for.
    ASSERT_EQ(BumpMap.Narrow(), heights == 0x7F);
    test::ExpectSameOverBatches(120, 9000, 20, [](test::Random& r, bool) {
      BumpTextureVertex v[3];
      for (BumpTextureVertex& p : v)
        p = {r.Coord(kFrameWidth), r.Coord(kFrameHeight), r.Depth(), r.MapCoord(), r.MapCoord(), r.MapCoord(),
             r.MapCoord(), r.MapCoord(), r.MapCoord()};
      BumpTextureTriangle(v[0], v[1], v[2]);
    });
  }
}

// The handler's triangle, which steps the one coordinate pair for both
// maps, against the eight-lane reference given that pair twice.
TEST_F(BumpTextureTest, SharedCoordinateTriangleMatchesReference) {
  // Slopes beyond a byte (the 32-bit table) and within one (the 16-bit table).
  for (const std::uint8_t heights : {std::uint8_t{0xFF}, std::uint8_t{0x7F}}) {
    test::RandomMaps(83, heights);
    ASSERT_EQ(BumpMap.Narrow(), heights == 0x7F);
    test::ExpectSameOverBatches(120, 9300, 20, [](test::Random& r, bool reference) {
      BumpTextureVertex v[3];
      for (BumpTextureVertex& p : v) {
        // Each value is drawn once and stored in both pairs. The vertices are complete before the
        // branch below, so the two runs take the same random numbers whichever function they call.
        const std::uint16_t u = r.MapCoord(), w = r.MapCoord();
        p = {r.Coord(kFrameWidth), r.Coord(kFrameHeight), r.Depth(), u, w, r.MapCoord(), r.MapCoord(), u, w};
      }
      if (reference) BumpTextureTriangle(v[0], v[1], v[2]);
      else BumpTextureSharedTriangle(v[0], v[1], v[2]);
    });
  }
}

TEST_F(BumpTextureTest, RandomSpansMatchReference) {
  // Slopes beyond a byte (the 32-bit table) and within one (the 16-bit table).
  for (const std::uint8_t heights : {std::uint8_t{0xFF}, std::uint8_t{0x7F}}) {
    test::RandomMaps(82, heights);
    ASSERT_EQ(BumpMap.Narrow(), heights == 0x7F);
    test::ExpectRandomSpansSame(100, 9500, 100, BumpTextureSpan, BumpTextureSpanReference);
  }
}

TEST_F(BumpTextureTest, HandlerPassesTexCoordsTwice) {
  test::RandomMaps(12);
  // A normal component n becomes (n + 1) x 255, rounded to even on a tie: 0.5 gives 382.5 and so
  // 382, -0.5 gives 127.5 and so 128, and 0 gives 255. These are the sphere coordinates written
  // out in the expected triangle below.
  ViewNormals[0] = {0.5f, -0.5f, 0.7f};
  ViewNormals[1] = {0.0f, 0.0f, 1.0f};
  ViewNormals[2] = {-1.0f, 1.0f, 0.0f};
  TexCoords[0] = {10, 20};
  TexCoords[1] = {300, 40};
  TexCoords[2] = {50, 512};
  BumpTextureFace({{{0, 100, 100, 1000, 0.0f}, {1, 160, 140, 1010, 0.0f}, {2, 90, 180, 990, 0.0f}}, {}});
  // The handler's picture is copied out because the expected one is drawn into the same buffer.
  std::vector<Pixel> frame(std::begin(FrameBuffer), std::end(FrameBuffer));
  Clear();
  BumpTextureTriangle(V(100, 100, 1000, 10, 20, 382, 128), V(160, 140, 1010, 300, 40, 255, 255),
                      V(90, 180, 990, 50, 512, 0, 510));
  // Two empty frames would also be equal, so a minimum of drawn pixels is required first.
  EXPECT_GT(DrawnCount(), 1000);
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), std::begin(FrameBuffer)));
}

}  // namespace
}  // namespace kelvora
