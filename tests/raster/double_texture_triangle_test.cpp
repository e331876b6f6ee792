/*
 * Checks triangles whose pixels are the byte-wise product of a surface texel and an environment
 * texel, each with its own coordinates. OnePixel and direct span calls test the product, the
 * wrapping of coordinates and the depth test for both DoubleTextureSpan and
 * DoubleTextureSpanReference, and random triangles and spans then compare the implementations. The
 * last test follows the path from DoubleTextureFace down to the frame. Tests share the global maps
 * and buffers, so each fills the texels it depends on and calls Clear before a picture it reads
 * back.
 */
#include "raster/double_texture_triangle.h"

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

class DoubleTextureTest : public test::TexturedTest {};

DoubleTextureVertex V(int x, int y, int depth, int u, int v, int sx, int sy) {
  return {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(depth),
          static_cast<std::uint16_t>(u), static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(sx),
          static_cast<std::uint16_t>(sy)};
}

// One pixel at column 10 of row 0 with the given coordinates (texels).
void OnePixel(bool reference, int u, int v, int sx, int sy) {
  const SpanEnd a = End(10, {{kLaneDepth, 7}, {kDoubleLaneU, u * 256}, {kDoubleLaneV, v * 256},
                             {kDoubleLaneSx, sx * 256}, {kDoubleLaneSy, sy * 256}});
  // With equal lanes at both ends the steps are zero, and the end at column 11 is excluded, so
  // nothing but column 10 is drawn.
  SpanEnd b = a;
  b.column = 11;
  (reference ? DoubleTextureSpanReference : DoubleTextureSpan)(0, a, b);
}

TEST_F(DoubleTextureTest, ByteProducts) {
  struct Case {
    const char* what;
    Pixel surface, env, colour;
  };
  // Each byte is multiplied on its own and shifted right by 8, without a carry into its neighbour:
  // 0x40 x 0x80 is 0x2000, which leaves 0x20. White times white is 65025 >> 8, or 254, so a
  // product never reaches 255.
  const Case cases[] = {
      {"255 x 255 gives 254 in every byte", 0xFFFFFFFF, 0xFFFFFFFF, 0xFEFEFEFE},
      {"pure red texel keeps the red byte only", 0x00FF0000, 0x80402010, 0x003F0000},
      {"black environment texel", 0xFFFFFFFF, 0x00000000, 0},
      {"mixed bytes", 0x10204080, 0x80808080, 0x08102040},
  };
  for (const Case& c : cases) {
    for (const bool reference : {false, true}) {
      Clear();
      SurfaceTexture[20 * 512 + 30] = c.surface;
      EnvMap[200 * 512 + 100] = c.env;
      OnePixel(reference, 30, 20, 100, 200);
      EXPECT_EQ(FramePixel(10, 0), c.colour) << c.what;
      EXPECT_EQ(DepthEntry(10, 0), 7);
    }
  }
}

TEST_F(DoubleTextureTest, CoordinatesWrapIntoTheNextRow) {
  for (const bool reference : {false, true}) {
    Clear();
    std::fill(std::begin(SurfaceTexture), std::end(SurfaceTexture), 0xFFFFFFFFu);
    std::fill(std::begin(EnvMap), std::end(EnvMap), 0u);
    // The texel index is row x 512 + column with no check of the column, so column 512 of row 3 is
    // element 2048, the start of row 4. This is the one texel that is not black, so reading any
    // other place would give 0. The second half does the same for the surface texture.
    EnvMap[4 * 512 + 0] = 0x00808080;  // column 0 of the next row
    OnePixel(reference, 1, 1, 512, 3);
    EXPECT_EQ(FramePixel(10, 0), 0x007F7F7Fu);
    Clear();
    std::fill(std::begin(EnvMap), std::end(EnvMap), 0xFFFFFFFFu);
    std::fill(std::begin(SurfaceTexture), std::end(SurfaceTexture), 0u);
    SurfaceTexture[6 * 512 + 0] = 0x00FF0000;
    OnePixel(reference, 512, 5, 1, 1);
    EXPECT_EQ(FramePixel(10, 0), 0x00FE0000u);
  }
}

// Seven pixels: one group of four, then three alone; each pixel is what
// the per-pixel rule gives at its own coordinates.
TEST_F(DoubleTextureTest, SevenPixelSpanIsOneGroupAndThreeSingles) {
  test::RandomMaps(7);
  for (const bool reference : {false, true}) {
    Clear();
    // Each lane changes by a multiple of 7 between the ends, for example depth by 700 and u by 7 x
    // 256. The steps are therefore exact, and no rounding blurs the expected texels.
    const SpanEnd a = End(10, {{kLaneDepth, 100}, {kDoubleLaneU, 3 * 256}, {kDoubleLaneSx, 40 * 256}, {kDoubleLaneSy, 9 * 256}});
    // The right end is handed to the span first, so this also covers ends given in reverse.
    const SpanEnd b = End(17, {{kLaneDepth, 800}, {kDoubleLaneU, 10 * 256}, {kDoubleLaneV, 7 * 256}, {kDoubleLaneSx, 33 * 256}, {kDoubleLaneSy, 9 * 256}});
    (reference ? DoubleTextureSpanReference : DoubleTextureSpan)(2, b, a);
    EXPECT_EQ(DrawnColumns(2), (std::vector<int>{10, 11, 12, 13, 14, 15, 16}));
    for (int i = 0; i < 7; ++i) {
      // Steps: u 256, v 256, sx -256, depth 100 per pixel.
      const Pixel s = SurfaceTexture[i * 512 + 3 + i];
      const Pixel e = EnvMap[9 * 512 + 40 - i];
      EXPECT_EQ(FramePixel(10 + i, 2), MulBytes(s, e)) << i;
      EXPECT_EQ(DepthEntry(10 + i, 2), 100 + 100 * i);
    }
  }
}

TEST_F(DoubleTextureTest, GroupWithOnlySecondAndFourthPixelNearer) {
  std::fill(std::begin(SurfaceTexture), std::end(SurfaceTexture), 0xFFFFFFFFu);
  std::fill(std::begin(EnvMap), std::end(EnvMap), 0x80808080u);
  for (const bool reference : {false, true}) {
    Clear();
    // The span comes at depth 500, behind the entries of 10 and in front of those of 900. The four
    // pixels of a group are thus decided one by one, and a mask applied to the wrong pixel would
    // show.
    const int depth[4] = {10, 900, 10, 900};
    for (int i = 0; i < 4; ++i) {
      DepthEntry(20 + i, 5) = depth[i];
      // Each pixel gets its own marker, so one kept in the wrong place is noticed too.
      FramePixel(20 + i, 5) = 0x01020304u + static_cast<Pixel>(i);
    }
    (reference ? DoubleTextureSpanReference : DoubleTextureSpan)(5, End(20, {{kLaneDepth, 500}}), End(24, {{kLaneDepth, 500}}));
    EXPECT_EQ(FramePixel(20, 5), 0x01020304u);
    EXPECT_EQ(DepthEntry(20, 5), 10);
    EXPECT_EQ(FramePixel(21, 5), 0x7F7F7F7Fu);
    EXPECT_EQ(DepthEntry(21, 5), 500);
    EXPECT_EQ(FramePixel(22, 5), 0x01020306u);
    EXPECT_EQ(DepthEntry(22, 5), 10);
    EXPECT_EQ(FramePixel(23, 5), 0x7F7F7F7Fu);
    EXPECT_EQ(DepthEntry(23, 5), 500);
  }
}

TEST_F(DoubleTextureTest, EqualDepthAndDegenerateTrianglesDrawNothing) {
  test::RandomMaps(8);
  const DoubleTextureVertex cases[][3] = {
      {V(10, 5, 10, 0, 0, 0, 0), V(50, 5, 10, 9, 9, 9, 9), V(90, 5, 10, 0, 0, 0, 0)},   // one row
      {V(-1, 5, 10, 0, 0, 0, 0), V(-50, 50, 10, 9, 9, 9, 9), V(-9, 90, 10, 0, 0, 0, 0)},  // all x < 0
      {V(10, -5, 10, 0, 0, 0, 0), V(50, -50, 10, 9, 9, 9, 9), V(90, -1, 10, 0, 0, 0, 0)},  // all y < 0
  };
  for (const auto& t : cases) {
    Clear();
    DoubleTextureTriangle(t[0], t[1], t[2]);
    EXPECT_EQ(DrawnCount(), 0);
  }
  // Depth 10 everywhere: a pixel at depth 10 x 256 equals the entry.
  std::fill(std::begin(DepthBuffer), std::end(DepthBuffer), 10 * 256);
  // The frame still holds the zeros of the last Clear in the loop. Nothing here is strictly nearer
  // than the buffer, so the whole frame has to stay 0.
  DoubleTextureTriangle(V(10, 5, 10, 0, 0, 0, 0), V(50, 40, 10, 9, 9, 9, 9), V(90, 60, 10, 0, 0, 0, 0));
  EXPECT_EQ(std::count(std::begin(FrameBuffer), std::end(FrameBuffer), Pixel{0}), kFramePixels);
}

TEST_F(DoubleTextureTest, RandomTrianglesMatchReference) {
  test::RandomMaps(71);
  // Unlike the bump renderers this one reads no heights, so a single set of random maps is enough.
  test::ExpectSameOverBatches(120, 7000, 20, [](test::Random& r, bool) {
    DoubleTextureVertex v[3];
    for (DoubleTextureVertex& p : v)
      p = {r.Coord(kFrameWidth), r.Coord(kFrameHeight), r.Depth(), r.MapCoord(), r.MapCoord(),
           r.MapCoord(), r.MapCoord()};
    DoubleTextureTriangle(v[0], v[1], v[2]);
  });
}

TEST_F(DoubleTextureTest, RandomSpansMatchReference) {
  test::RandomMaps(72);
  test::ExpectRandomSpansSame(100, 8000, 100, DoubleTextureSpan, DoubleTextureSpanReference);
}

TEST_F(DoubleTextureTest, HandlerTakesTexCoordsAndSphereCoords) {
  test::RandomMaps(9);
  ViewNormals[0] = {0.5f, -0.5f, 0.7f};  // (382, 128)
  ViewNormals[1] = {0.0f, 0.0f, 1.0f};   // (255, 255)
  ViewNormals[2] = {-1.0f, 1.0f, 0.0f};  // (0, 510)
  TexCoords[0] = {10, 20};
  TexCoords[1] = {300, 40};
  // A v of 512 is one past the last row, and the expected triangle below takes it as it stands, so
  // the handler must not clamp or wrap it.
  TexCoords[2] = {50, 512};
  DoubleTextureFace({{{0, 100, 100, 1000, 0.0f}, {1, 160, 140, 1010, 0.0f}, {2, 90, 180, 990, 0.0f}}, {}});
  // Saved before Clear, because the triangle drawn for comparison reuses the same buffer.
  std::vector<Pixel> frame(std::begin(FrameBuffer), std::end(FrameBuffer));
  Clear();
  DoubleTextureTriangle(V(100, 100, 1000, 10, 20, 382, 128), V(160, 140, 1010, 300, 40, 255, 255),
                        V(90, 180, 990, 50, 512, 0, 510));
  // Without this, a handler and a triangle function that both drew nothing would pass the
  // comparison.
  EXPECT_GT(DrawnCount(), 1000);
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), std::begin(FrameBuffer)));
}

}  // namespace
}  // namespace kelvora
