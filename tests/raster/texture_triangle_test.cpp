/*
 * Checks textured triangles and the horizontal spans they are built from. The textures hold their
 * own texel indices, so a drawn pixel tells which texel was read. Some tests call both span
 * routines directly with 8.8 coordinates; others draw whole triangles or faces, where
 * UseReferenceSpans chooses the routine. The random tests at the end compare the two and require a
 * minimum number of changed pixels, so that agreement on empty output cannot pass.
 */
#include "raster/texture_triangle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "raster/triangle_test_util.h"

namespace kelvora {
namespace {

using test::DepthEntry;
using test::DrawnCount;
using test::FramePixel;

using TextureSpanFn = void (*)(std::int16_t, const TextureEnd&, const TextureEnd&, const Pixel*);
// Pairs a routine with its name so that a failure message says which of the two went wrong.
struct SpanRoutine {
  const char* name;
  TextureSpanFn span;
};
const SpanRoutine kSpans[] = {{"four-lane", TextureSpan}, {"reference", TextureSpanReference}};

// Every texel holds its own index, with a byte 3 that must survive.
void IndexTexture(Pixel* texture) {
  // The non-zero byte 3 also makes texel 0 differ from a cleared FrameBuffer pixel.
  for (int i = 0; i < kMapTexels; ++i) texture[i] = static_cast<Pixel>(i) | 0xA5000000u;
}
// The mask keeps the low 18 bits, enough for the 512 * 512 = 262144 indices.
int TexelOf(Pixel p) { return static_cast<int>(p & 0x3FFFF); }

class TextureTriangleTest : public test::RasterTest {
 protected:
  void SetUp() override {
    test::RasterTest::SetUp();
    IndexTexture(SurfaceTexture);
  }
};

// u and v are stored as unsigned 16-bit values, so the case named "u -1" arrives as 65535.
TextureVertex Vtx(int x, int y, int u, int v) {
  return {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 1000, static_cast<std::uint16_t>(u),
          static_cast<std::uint16_t>(v)};
}

struct RejectCase {
  const char* name;
  int u, v;  // of the third corner
  bool drawn;
};

// One bad corner is enough to drop the face, and 511 is the last coordinate accepted. The other
// two corners stay valid, so the third alone decides.
TEST_F(TextureTriangleTest, CoordinatesOutsideTheTextureDropTheFace) {
  const RejectCase cases[] = {
      {"u 511", 511, 7, true},      {"v 511", 7, 511, true},       {"u 512", 512, 7, false},
      {"v 512", 7, 512, false},     {"u -1", 0xFFFF, 7, false},    {"v -32768", 7, 0x8000, false},
      {"u 32767", 0x7FFF, 7, false},
  };
  for (bool reference : {false, true}) {
    UseReferenceSpans = reference;
    for (const RejectCase& c : cases) {
      test::ClearBuffers(kDepthClearInt);
      TextureTriangle(Vtx(0, 0, 0, 0), Vtx(1199, 0, 100, 0), Vtx(600, 674, c.u, c.v), SurfaceTexture);
      EXPECT_EQ(DrawnCount() > 0, c.drawn) << c.name;
    }
  }
}

// u from 0 to 4 x 256 over four pixels reads columns 0, 1, 2, 3.
TEST_F(TextureTriangleTest, WidthFourSpanReadsFourColumns) {
  for (const SpanRoutine& r : kSpans) {
    test::ClearBuffers(kDepthClearInt);
    // The step is 4 * 256 / 4 = 256, one whole column per pixel. Column 24 is the end of the span
    // and is not drawn.
    r.span(6, {20, 0, 9 * 256, 1000}, {24, 4 * 256, 9 * 256, 1000}, SurfaceTexture);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(FramePixel(20 + i, 6), static_cast<Pixel>(9 * kMapSize + i) | 0xA5000000u) << r.name;
    }
    EXPECT_EQ(FramePixel(24, 6), 0u) << r.name;
  }
}

// u 0 -> 1000 (8.8) over columns -3..5: du = 125, and column 0 starts at
// 375 with its fraction kept (375 / 256 = column 1).
TEST_F(TextureTriangleTest, LeftClipKeepsFractions) {
  const int columns[] = {1, 1, 2, 2, 3};  // floor((375 + 125 i) / 256)
  for (const SpanRoutine& r : kSpans) {
    test::ClearBuffers(kDepthClearInt);
    // The three columns left of the screen are skipped by advancing u to 3 * 125 = 375 and z to
    // 3000. Restarting u at a whole 256 would put 506 / 256 = column 1 at x = 2, where column 2 is
    // expected. v = 511 is still row 1, because the fraction is cut off, not rounded.
    r.span(8, {-3, 0, 256 + 255, 0}, {5, 1000, 256 + 255, 8000}, SurfaceTexture);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(TexelOf(FramePixel(i, 8)), kMapSize + columns[i]) << r.name << " x " << i;
    }
    EXPECT_EQ(DepthEntry(0, 8), 3000) << r.name;  // dz = 1000
  }
}

// A span wider than 32767 columns has a negative 16-bit width, and its
// steps leave the texture: each texel index is taken modulo 512 x 512.
TEST_F(TextureTriangleTest, WideSpanWrapsItsTexelIndex) {
  const std::int32_t end = 511 * 256;
  // Width 40000 is -25536 as 16 bits: du = dv = 130816 / -25536 = -5.
  const std::int32_t d = 130816 / -25536;
  ASSERT_EQ(d, -5);
  for (const SpanRoutine& r : kSpans) {
    test::ClearBuffers(kDepthClearInt);
    r.span(10, {-20000, 0, 0, 0}, {20000, end, end, 0}, SurfaceTexture);
    for (int x : {0, 1, 2, 3, 4, 5, 600, 1199}) {
      // The 64-bit value gives the unwrapped position. At x = 0, u = -100000, and the shift rounds
      // down to -391.
      const std::int64_t u = static_cast<std::int64_t>(d) * (20000 + x);  // v runs alike
      const std::int64_t row = u >> 8, column = u >> 8;
      // Row and column are combined before wrapping, so a negative column borrows from the row:
      // -391 * 512 - 391 = -200583, which wraps to 61561. The added kMapTexels is needed because %
      // keeps the sign of a negative number.
      const std::int64_t index = ((row * kMapSize + column) % kMapTexels + kMapTexels) % kMapTexels;
      EXPECT_EQ(TexelOf(FramePixel(x, 10)), index) << r.name << " x " << x;
    }
  }
}

TEST_F(TextureTriangleTest, OneCoordinateFillsWithOneTexel) {
  for (bool reference : {false, true}) {
    UseReferenceSpans = reference;
    test::ClearBuffers(kDepthClearInt);
    TextureTriangle(Vtx(100, 100, 33, 44), Vtx(400, 120, 33, 44), Vtx(200, 300, 33, 44), SurfaceTexture);
    int drawn = 0;
    for (Pixel p : FrameBuffer) {
      if (p == 0) continue;
      ++drawn;
      ASSERT_EQ(p, static_cast<Pixel>(44 * kMapSize + 33) | 0xA5000000u);  // byte 3 unchanged
    }
    // The triangle's area is (300 * 200 - 20 * 100) / 2 = 29000 pixels, so the bound leaves room
    // for edge rules but catches a mostly missing face.
    EXPECT_GT(drawn, 20000);
  }
}

TEST_F(TextureTriangleTest, HandlersReadTheirTextures) {
  IndexTexture(EnvMap);
  // One texel gets a value that the index pattern cannot produce, so this pixel can only have come
  // from the EnvMap.
  EnvMap[255 * kMapSize + 255] = 0x11223344u;
  for (int k = 0; k < 3; ++k) ViewNormals[k] = {0, 0, 1};  // SphereCoords (255, 255)
  TexCoords[0] = {5, 6};
  TexCoords[1] = {5, 6};
  TexCoords[2] = {5, 6};
  FaceContext face{};
  const std::int16_t xy[3][2] = {{50, 50}, {150, 60}, {90, 160}};
  for (int k = 0; k < 3; ++k) face.corner[k] = {static_cast<std::uint16_t>(k), xy[k][0], xy[k][1], 1000, 1000};
  EnvMapFace(face);
  EXPECT_EQ(FramePixel(90, 90), 0x11223344u);
  test::ClearBuffers(kDepthClearInt);
  TextureMapFace(face);
  EXPECT_EQ(FramePixel(90, 90), static_cast<Pixel>(6 * kMapSize + 5) | 0xA5000000u);
  // A TexCoord of 512 drops the face.
  test::ClearBuffers(kDepthClearInt);
  // A single corner out of range is tested here, after a clear, because DrawnCount() would
  // otherwise include the face drawn before.
  TexCoords[1] = {512, 6};
  TextureMapFace(face);
  EXPECT_EQ(DrawnCount(), 0);
}

TEST_F(TextureTriangleTest, RandomSpansMatchTheReference) {
  // The span routines are called directly, so the callback itself has to choose one by
  // UseReferenceSpans. Ordinary inputs are mixed with wide ones, so that many spans pass the depth
  // test while others wrap or clip.
  const int changed = test::SpansAgreeOverBatches(505, 40, 100, [](test::RandomInput& s) {
    const std::int16_t y = static_cast<std::int16_t>(s.Chance(90) ? s.Int(0, 674) : s.Coord(675));
    TextureEnd e[2];
    for (TextureEnd& end : e) {
      end.x = s.Coord(kFrameWidth);
      end.z = s.Chance(70) ? s.Int(900 * 256, 1100 * 256) : s.Wide();
      end.u = s.Chance(60) ? s.Int(0, 511 * 256) : s.Wide();
      end.v = s.Chance(60) ? s.Int(0, 511 * 256) : s.Wide();
    }
    (UseReferenceSpans ? TextureSpanReference : TextureSpan)(y, e[0], e[1], SurfaceTexture);
  });
  EXPECT_GT(changed, 10000);
}

TEST_F(TextureTriangleTest, RandomTrianglesMatchTheReference) {
  const int changed = test::SpansAgreeOverBatches(606, 40, 50, [](test::RandomInput& s) {
    TextureVertex v[3];
    for (TextureVertex& c : v) {
      // A coordinate above 511 drops the triangle, so wild values are kept rare among the six. The
      // braces also fix the order of the random calls from left to right, which function arguments
      // would not.
      c = {s.Coord(kFrameWidth), s.Coord(kFrameHeight), s.Depth(),
           static_cast<std::uint16_t>(s.Chance(98) ? s.Int(0, 511) : s.Int(0, 65535)),
           static_cast<std::uint16_t>(s.Chance(98) ? s.Int(0, 511) : s.Int(0, 65535))};
    }
    TextureTriangle(v[0], v[1], v[2], SurfaceTexture);
  });
  EXPECT_GT(changed, 100000);
}

}  // namespace
}  // namespace kelvora
