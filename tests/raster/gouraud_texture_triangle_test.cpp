/*
 * Draws triangles whose texels are scaled by a light level interpolated per colour channel, then
 * reads the pixels and depths back from global buffers. A test fills the global maps it needs,
 * clears the buffers, draws and checks. Triangles go through the span routine that
 * UseReferenceSpans selects, so a test looping over that flag clears again before the second
 * drawing. Worked pixel values pin down the arithmetic, and random batches require the fast
 * routine to agree with the reference.
 */
#include "raster/gouraud_texture_triangle.h"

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

class GouraudTextureTest : public test::TexturedTest {};

// Depth comes last so that it can be defaulted, though the struct takes it third. The default u
// and v of 5 select texel 5 * 512 + 5, the one ConstantLightScalesTheTexel sets.
GouraudTextureVertex V(int x, int y, int blue, int green, int red, int u = 5, int v = 5, int depth = 1000) {
  return {static_cast<std::int16_t>(x),     static_cast<std::int16_t>(y),    static_cast<std::int16_t>(depth),
          static_cast<std::uint16_t>(blue), static_cast<std::uint16_t>(green), static_cast<std::uint16_t>(red),
          static_cast<std::uint16_t>(u),    static_cast<std::uint16_t>(v)};
}

// Every pixel the face drew.
std::vector<Pixel> DrawnPixels() {
  std::vector<Pixel> p;
  // Depth tells a drawn pixel from an untouched one, since a lit texel may be 0 like the cleared
  // frame. The depth buffer must have been cleared before the drawing.
  for (int i = 0; i < kFramePixels; ++i)
    if (DepthBuffer[i] != kDepthClearInt) p.push_back(FrameBuffer[i]);
  return p;
}

TEST_F(GouraudTextureTest, ConstantLightScalesTheTexel) {
  struct Case {
    const char* what;
    int blue, green, red;
    Pixel texel, colour;  // byte 3 of the result is always 0
  };
  // A result byte is (texel x light) >> 8: 0x40 under 255 gives 16320 >> 8 = 63 = 0x3F, and 255
  // under 128 gives 32640 >> 8 = 127 = 0x7F.
  const Case cases[] = {
      {"full light: 255 becomes 254", 255, 255, 255, 0xFFFFFFFF, 0x00FEFEFE},
      {"full light on mixed bytes", 255, 255, 255, 0x80402010, 0x003F1F0F},
      {"no green", 255, 0, 255, 0xFFFFFFFF, 0x00FE00FE},
      {"half red only", 0, 0, 128, 0x00FF0000, 0x007F0000},
  };
  for (const Case& c : cases) {
    for (const bool reference : {false, true}) {
      UseReferenceSpans = reference;
      Clear();
      SurfaceTexture[5 * 512 + 5] = c.texel;
      GouraudTextureTriangle(V(100, 100, c.blue, c.green, c.red), V(180, 130, c.blue, c.green, c.red),
                             V(120, 170, c.blue, c.green, c.red));
      const std::vector<Pixel> drawn = DrawnPixels();
      // The triangle covers about 2500 pixels; without this floor the count below would also hold
      // for an empty drawing.
      ASSERT_GT(drawn.size(), 1000u) << c.what;
      EXPECT_EQ(std::count(drawn.begin(), drawn.end(), c.colour), static_cast<long>(drawn.size())) << c.what;
    }
  }
}

// Red between 10 and 20 at the vertices stays between 10 and 20 everywhere,
// also where spans are clipped at the left screen edge. With a texel byte
// of 255 a level L shows as (255 x L) >> 8 = L - 1.
TEST_F(GouraudTextureTest, ChannelStaysBetweenItsVertexValuesUnderLeftClip) {
  std::fill(std::begin(SurfaceTexture), std::end(SurfaceTexture), 0xFFFFFFFFu);
  test::Random r(66);
  for (int k = 0; k < 300; ++k) {
    for (const bool reference : {false, true}) {
      UseReferenceSpans = reference;
      Clear();
      // Seeding with k inside the loop gives both span routines the same triangle.
      test::Random t(static_cast<std::uint32_t>(k));
      GouraudTextureVertex v[3];
      for (GouraudTextureVertex& p : v)
        p = V(t.Int(-400, 150), t.Int(-20, 200), 0, 0, t.Int(10, 20), t.Int(0, 512), t.Int(0, 512));
      GouraudTextureTriangle(v[0], v[1], v[2]);
      for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 160; ++x) {
          // Untouched pixels hold 0 and would fail the lower bound.
          if (DepthEntry(x, y) == kDepthClearInt) continue;
          const int red = static_cast<int>(FramePixel(x, y) >> 16 & 0xFF);
          ASSERT_GE(red, 9) << k << " at " << x << ", " << y;
          ASSERT_LE(red, 19) << k << " at " << x << ", " << y;
        }
      }
    }
  }
}

TEST_F(GouraudTextureTest, ShortEdgeRestartsAtTheMiddleVertex) {
  test::RandomMaps(3);
  for (const bool reference : {false, true}) {
    UseReferenceSpans = reference;
    Clear();
    // Vertex 1 at the left end of its row: that pixel takes exactly its colour and texel.
    GouraudTextureTriangle(V(100, 100, 0, 0, 0, 0, 0), V(60, 110, 200, 100, 50, 40, 30), V(140, 130, 9, 9, 9, 300, 300));
    // Blue sits in byte 0, green in byte 1 and red in byte 2. On row 110 the long edge is near
    // column 113, so the middle vertex at column 60 is the left end and no step has been added
    // yet.
    const Pixel light = 200 | 100 << 8 | 50 << 16;
    EXPECT_EQ(FramePixel(60, 110), MulBytes(SurfaceTexture[30 * 512 + 40], light));
  }
}

TEST_F(GouraudTextureTest, TexCoord512ReadsColumnZeroOfTheNextRow) {
  for (const bool reference : {false, true}) {
    Clear();
    std::fill(std::begin(SurfaceTexture), std::end(SurfaceTexture), 0u);
    SurfaceTexture[4 * 512] = 0x00FFFFFF;
    // Lane values are in 256ths. The texel index is 3 x 512 + 512 = 4 x 512, the single white
    // texel; holding u within 0..511 would read a black one.
    const SpanEnd a = End(10, {{kLaneDepth, 7}, {kGouraudTextureLaneU, 512 * 256}, {kGouraudTextureLaneV, 3 * 256},
                               {kGouraudTextureLaneBlue, 255 * 256}, {kGouraudTextureLaneGreen, 255 * 256},
                               {kGouraudTextureLaneRed, 255 * 256}});
    SpanEnd b = a;
    b.column = 11;
    (reference ? GouraudTextureSpanReference : GouraudTextureSpan)(0, a, b);
    EXPECT_EQ(FramePixel(10, 0), 0x00FEFEFEu);
  }
}

TEST_F(GouraudTextureTest, DegenerateTrianglesAndEqualDepthDrawNothing) {
  std::fill(std::begin(SurfaceTexture), std::end(SurfaceTexture), 0xFFFFFFFFu);
  const GouraudTextureVertex cases[][3] = {
      {V(10, 5, 9, 9, 9), V(50, 5, 9, 9, 9), V(90, 5, 9, 9, 9)},
      {V(-1, 5, 9, 9, 9), V(-50, 50, 9, 9, 9), V(-9, 90, 9, 9, 9)},
      {V(10, -5, 9, 9, 9), V(50, -50, 9, 9, 9), V(90, -1, 9, 9, 9)},
  };
  for (const auto& t : cases) {
    Clear();
    GouraudTextureTriangle(t[0], t[1], t[2]);
    EXPECT_EQ(DrawnCount(), 0);
  }
  // Entries equal to the face's depth of 1000, in 256ths, must reject it. Depth no longer shows
  // what was drawn, so the frame is counted instead; light 9 on white would leave 8, not 0.
  std::fill(std::begin(DepthBuffer), std::end(DepthBuffer), 1000 * 256);
  GouraudTextureTriangle(V(10, 5, 9, 9, 9), V(50, 40, 9, 9, 9), V(90, 60, 9, 9, 9));
  EXPECT_EQ(std::count(std::begin(FrameBuffer), std::end(FrameBuffer), Pixel{0}), kFramePixels);
}

TEST_F(GouraudTextureTest, RandomTrianglesMatchReference) {
  test::RandomMaps(61);
  test::ExpectSameOverBatches(120, 6000, 20, [](test::Random& r, bool) {
    GouraudTextureVertex v[3];
    // Red sometimes exceeds a byte, so the two routines must also agree on out-of-range light.
    for (GouraudTextureVertex& p : v)
      p = {r.Coord(kFrameWidth), r.Coord(kFrameHeight), r.Depth(),
           static_cast<std::uint16_t>(r.Int(0, 255)), static_cast<std::uint16_t>(r.Int(0, 255)),
           static_cast<std::uint16_t>(r.Chance(95) ? r.Int(0, 255) : r.Int(0, 65535)), r.MapCoord(), r.MapCoord()};
    GouraudTextureTriangle(v[0], v[1], v[2]);
  });
}

TEST_F(GouraudTextureTest, RandomSpansMatchReference) {
  test::RandomMaps(62);
  test::ExpectRandomSpansSame(100, 6500, 100, GouraudTextureSpan, GouraudTextureSpanReference);
}

TEST_F(GouraudTextureTest, HandlerTakesLightMapColoursAndTexCoords) {
  test::RandomMaps(10);
  // A map position is (n + 1) x 255 with halves going to even: x 0.5 gives 382.5, so 382, and y
  // -0.5 gives 127.5, so 128.
  ViewNormals[0] = {0.5f, -0.5f, 0.7f};  // LightMap row 128, column 382
  ViewNormals[1] = {0.0f, 0.0f, 1.0f};   // row 255, column 255
  ViewNormals[2] = {-1.0f, 1.0f, 0.0f};  // row 510, column 0
  TexCoords[0] = {10, 20};
  TexCoords[1] = {300, 40};
  TexCoords[2] = {50, 512};
  GouraudTextureFace({{{0, 100, 100, 1000, 0.0f}, {1, 160, 140, 1010, 0.0f}, {2, 90, 180, 990, 0.0f}}, {}});
  // The handler's frame is kept before Clear wipes it, then compared with the same face drawn from
  // light and texture coordinates looked up by hand.
  std::vector<Pixel> frame(std::begin(FrameBuffer), std::end(FrameBuffer));
  Clear();
  const auto lit = [](int x, int y, int depth, Pixel light, int u, int v) {
    return V(x, y, static_cast<int>(light & 0xFF), static_cast<int>(light >> 8 & 0xFF),
             static_cast<int>(light >> 16 & 0xFF), u, v, depth);
  };
  GouraudTextureTriangle(lit(100, 100, 1000, LightMap[128 * 512 + 382], 10, 20),
                         lit(160, 140, 1010, LightMap[255 * 512 + 255], 300, 40),
                         lit(90, 180, 990, LightMap[510 * 512 + 0], 50, 512));
  EXPECT_GT(DrawnCount(), 1000);
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), std::begin(FrameBuffer)));
  for (const Pixel p : DrawnPixels()) ASSERT_EQ(p >> 24, 0u) << "byte 3 is 0";
}

}  // namespace
}  // namespace kelvora
