/*
 * Checks lines that take their colour from a texture, with coordinates and depth interpolated from
 * end to end. A crafted texture stores each texel's own position, so colours reveal the texel
 * read, and the DepthBuffer reveals which pixels were written. Separate tests cover lines against
 * a face already in the buffers and the two face handlers, each of which reads its own map. Random
 * lines then compare both pixel loops over the same inputs.
 */
#include "raster/textured_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "core/state.h"
#include "raster/face.h"
#include "raster/line_test_support.h"
#include "raster/sphere_position.h"

namespace kelvora {
namespace {

using test::Points;

// Texel (s, t) holds t * 512 + s with a non-zero top byte.
Pixel TexelValue(int s, int t) { return 0xC3000000u | static_cast<Pixel>(t * kMapSize + s); }

// The vector holds exactly kMapTexels entries, so a read past the last texel leaves the
// allocation, where a sanitizer can notice it.
std::vector<Pixel> CraftedTexture() {
  std::vector<Pixel> tex(kMapTexels);
  for (int t = 0; t < kMapSize; ++t) {
    for (int s = 0; s < kMapSize; ++s) tex[t * kMapSize + s] = TexelValue(s, t);
  }
  return tex;
}

// The untouched colour differs from the texel values in its top byte, 0x5A against 0xC3, so no
// texel can look untouched.
class TexturedLineTest : public test::LineTest<0x5A5A5A5Au> {
 protected:
  const std::vector<Pixel> texture_ = CraftedTexture();
};

TexturedLineEnd End(int x, int y, int z, int u, int v) {
  return {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(z),
          static_cast<std::uint16_t>(u), static_cast<std::uint16_t>(v)};
}

// The walk takes its coordinates from whichever end it starts at, so swapping the ends gives the
// same texels. Steps are truncated 8.8 values.
TEST_F(TexturedLineTest, TexelsAlongTheLine) {
  struct Case {
    TexturedLineEnd a, b;
    Points pixels;
    std::vector<std::pair<int, int>> texels;  // (column, row) per pixel, in walk order
  };
  // In the steep case u falls from 511 to 0 over 6 rows: the step is -130816 / 6 = -21802, and
  // 130816 - 21802 = 109014 gives column 425, then 340, 255, 170 and 85. The walk starts at (0,
  // 0), the end given second.
  const Case cases[] = {
      // u from 0 to 4, v constant: columns 0 to 3; (14, 5) is not drawn.
      {End(10, 5, 100, 0, 9), End(14, 5, 100, 4, 9), {{10, 5}, {11, 5}, {12, 5}, {13, 5}},
       {{0, 9}, {1, 9}, {2, 9}, {3, 9}}},
      {End(14, 5, 100, 4, 9), End(10, 5, 100, 0, 9), {{10, 5}, {11, 5}, {12, 5}, {13, 5}},
       {{0, 9}, {1, 9}, {2, 9}, {3, 9}}},
      // The same (u, v) at both ends: one texel along the whole line.
      {End(0, 0, 100, 77, 300), End(2, 6, 100, 77, 300), {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 4}, {1, 5}},
       {{77, 300}, {77, 300}, {77, 300}, {77, 300}, {77, 300}, {77, 300}}},
      // Steep, v from 511 down to 505 over six rows: slope -256.
      {End(2, 6, 100, 0, 505), End(0, 0, 100, 511, 511), {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 4}, {1, 5}},
       {{511, 511}, {425, 510}, {340, 509}, {255, 508}, {170, 507}, {85, 506}}},
      // The texture's far corner.
      {End(1199, 674, 100, 511, 511), End(1199, 670, 100, 511, 511),
       {{1199, 670}, {1199, 671}, {1199, 672}, {1199, 673}}, {{511, 511}, {511, 511}, {511, 511}, {511, 511}}},
  };
  for (const bool reference : {false, true}) {
    UseReferenceSpans = reference;
    for (std::size_t n = 0; n < std::size(cases); ++n) {
      const Case& c = cases[n];
      Clear();
      TexturedLine(c.a, c.b, texture_.data());
      // This must be an ASSERT: the loop below indexes the texels by pixel and means nothing if
      // the pixel list is wrong.
      ASSERT_EQ(Drawn(), c.pixels) << "case " << n;
      // Drawn() lists row by row, which is walk order for these lines.
      for (std::size_t k = 0; k < c.pixels.size(); ++k) {
        const auto [x, y] = c.pixels[k];
        EXPECT_EQ(At(x, y), TexelValue(c.texels[k].first, c.texels[k].second))
            << "case " << n << ", pixel " << k << ", reference " << reference;
        EXPECT_EQ(DepthAt(x, y), 100 * 256);
      }
    }
  }
}

// Either end with u or v above 511 drops the whole line; it is not shortened to its valid part. A
// valid line here has 10 pixels, the larger of 10 columns and 4 rows, without its last end.
TEST_F(TexturedLineTest, CoordinateBeyondTheTextureDrawsNothing) {
  struct Case {
    int ua, va, ub, vb;
    bool drawn;
  };
  const Case cases[] = {
      {0, 0, 511, 511, true}, {512, 0, 0, 0, false}, {0, 512, 0, 0, false},
      {0, 0, 512, 0, false},  {0, 0, 0, 512, false}, {65535, 0, 0, 0, false},
  };
  for (const bool reference : {false, true}) {
    UseReferenceSpans = reference;
    for (const Case& c : cases) {
      Clear();
      TexturedLine(End(10, 5, 100, c.ua, c.va), End(20, 9, 100, c.ub, c.vb), texture_.data());
      EXPECT_EQ(Drawn().size(), c.drawn ? 10u : 0u) << c.ua << ", " << c.va << " to " << c.ub << ", " << c.vb;
    }
  }
}

TEST_F(TexturedLineTest, EqualDepthIsNotDrawn) {
  for (const bool reference : {false, true}) {
    UseReferenceSpans = reference;
    Clear();
    // Column 11 already holds the line's own depth and must win; column 12 is one unit farther and
    // must lose. The texel at column 12 is still (2, 0), so a rejected pixel does not hold back
    // the texture step.
    DepthBuffer[5 * kFrameWidth + 11] = 100 * 256;
    DepthBuffer[5 * kFrameWidth + 12] = 100 * 256 + 1;
    TexturedLine(End(10, 5, 100, 0, 0), End(14, 5, 100, 4, 0), texture_.data());
    EXPECT_EQ(At(10, 5), TexelValue(0, 0));
    EXPECT_EQ(At(11, 5), kUntouched);
    EXPECT_EQ(DepthAt(11, 5), 100 * 256);
    EXPECT_EQ(At(12, 5), TexelValue(2, 0));
    EXPECT_EQ(DepthAt(12, 5), 100 * 256);
  }
}

// A face already drawn over columns 0..9, rows 0..19 at depth 100.
void DrawFaceAt100() {
  // The buffers are written directly, so the tests below depend only on the line code and not on a
  // triangle routine.
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 10; ++x) {
      FrameBuffer[y * kFrameWidth + x] = 0xFF123456u;
      DepthBuffer[y * kFrameWidth + x] = 100 * 256;
    }
  }
}

TEST_F(TexturedLineTest, SteepLineBehindAFaceLeavesItUntouched) {
  for (const bool reference : {false, true}) {
    UseReferenceSpans = reference;
    Clear();
    DrawFaceAt100();
    // Rows 0..29; the face covers rows 0..19 of it.
    TexturedLine(End(3, 0, 200, 5, 5), End(8, 30, 200, 5, 5), texture_.data());
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < 10; ++x) {
        if (y < 20) {
          EXPECT_EQ(At(x, y), 0xFF123456u) << x << ", " << y;
          EXPECT_EQ(DepthAt(x, y), 100 * 256) << x << ", " << y;
        }
      }
    }
    // Below the face the line is drawn: one pixel in each of rows 20..29.
    int below = 0;
    for (int y = 20; y < 30; ++y) {
      for (int x = 0; x < 10; ++x) below += At(x, y) == TexelValue(5, 5);
    }
    // One pixel per row shows that the walk goes on past the rejected rows and stops before row
    // 30.
    EXPECT_EQ(below, 10);
  }
}

TEST_F(TexturedLineTest, SteepLineCrossingAFaceUsesItsInterpolatedDepth) {
  for (const bool reference : {false, true}) {
    UseReferenceSpans = reference;
    Clear();
    DrawFaceAt100();
    // Depth 90 at row 0 to 110 at row 20: one unit every row, so rows
    // 0..9 (depth below 100) are drawn and rows 10..19 are not.
    TexturedLine(End(2, 0, 90, 7, 7), End(4, 20, 110, 7, 7), texture_.data());
    for (int y = 0; y < 20; ++y) {
      int line = 0;
      for (int x = 0; x < 10; ++x) line += At(x, y) == TexelValue(7, 7);
      EXPECT_EQ(line, y < 10 ? 1 : 0) << "row " << y;
    }
    EXPECT_EQ(DepthAt(2, 0), 90 * 256);
  }
}

// Modes 11 and 12: the EnvMap at the SphereCoords, the SurfaceTexture at
// the TexCoords of corners a and b.
class TexturedLineFaceTest : public TexturedLineTest {
 protected:
  // Both maps are overwritten completely, so they are saved completely, unlike the normals and
  // coordinates, of which three entries are enough.
  void SetUp() override {
    TexturedLineTest::SetUp();
    std::copy(std::begin(ViewNormals), std::begin(ViewNormals) + 3, savedNormals_);
    std::copy(std::begin(TexCoords), std::begin(TexCoords) + 3, savedCoords_);
    savedEnv_.assign(std::begin(EnvMap), std::end(EnvMap));
    savedSurface_.assign(std::begin(SurfaceTexture), std::end(SurfaceTexture));
    std::copy(texture_.begin(), texture_.end(), EnvMap);
    std::copy(texture_.begin(), texture_.end(), SurfaceTexture);
    // Texel indices need 18 bits, so bit 23 is free to mark the SurfaceTexture without disturbing
    // the position stored in a texel.
    for (Pixel& p : SurfaceTexture) p ^= 0x00800000u;  // tells the two maps apart
  }
  // Everything saved in SetUp goes back before the base class clears the buffers; these maps are
  // global and other tests read them.
  void TearDown() override {
    std::copy(savedNormals_, savedNormals_ + 3, std::begin(ViewNormals));
    std::copy(savedCoords_, savedCoords_ + 3, std::begin(TexCoords));
    std::copy(savedEnv_.begin(), savedEnv_.end(), EnvMap);
    std::copy(savedSurface_.begin(), savedSurface_.end(), SurfaceTexture);
    TexturedLineTest::TearDown();
  }

  // The a to b edge is horizontal with four pixels, which makes the texel step easy to follow.
  // Corner c is far below, so an extra edge would add rows to Drawn().
  static FaceContext Face() {
    FaceContext f{};
    f.corner[0] = FaceCorner{0, 10, 5, 50, 50.0f};
    f.corner[1] = FaceCorner{1, 14, 5, 50, 50.0f};
    f.corner[2] = FaceCorner{2, 12, 40, 50, 50.0f};
    return f;
  }

 private:
  Vector savedNormals_[3]{};
  TexCoord savedCoords_[3]{};
  std::vector<Pixel> savedEnv_, savedSurface_;
};

TEST_F(TexturedLineFaceTest, EnvMapAtTheSphereCoords) {
  ViewNormals[0] = Vector{0, 0, 1};             // column 255, row 255
  // 4 / 255 * 255 + 255 = 259, and rounding absorbs the small float error. Four pixels from 255 to
  // 259 then read columns 255 to 258.
  ViewNormals[1] = Vector{4.0f / 255, 0, 1};    // column 259, row 255
  ViewNormals[2] = Vector{-1, -1, 0};
  EnvMapLineFace(Face());
  EXPECT_EQ(Drawn(), (Points{{10, 5}, {11, 5}, {12, 5}, {13, 5}}));
  for (int k = 0; k < 4; ++k) EXPECT_EQ(At(10 + k, 5), TexelValue(255 + k, 255)) << k;
}

TEST_F(TexturedLineFaceTest, NormalOffTheEnvMapDropsTheFace) {
  ViewNormals[0] = Vector{0, 0, 1};
  // The y component selects the row, so this covers the other axis: 1.5 * 255 + 255 = 637.5 rounds
  // to 638, beyond 511.
  ViewNormals[1] = Vector{0, 1.5f, 0};  // row 638
  EnvMapLineFace(Face());
  EXPECT_TRUE(Drawn().empty());
}

TEST_F(TexturedLineFaceTest, SurfaceTextureAtTheTexCoords) {
  TexCoords[0] = TexCoord{100, 4};
  TexCoords[1] = TexCoord{100, 0};
  TexCoords[2] = TexCoord{512, 512};  // corner c is not used
  TextureLineFace(Face());
  EXPECT_EQ(Drawn(), (Points{{10, 5}, {11, 5}, {12, 5}, {13, 5}}));
  // v runs from 4 at corner a towards 0 at corner b, so the rows read are 4, 3, 2 and 1. The
  // exclusive or matches the mark put on this map in SetUp.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(At(10 + k, 5), TexelValue(100, 4 - k) ^ 0x00800000u) << k;
}

TEST_F(TexturedLineFaceTest, TexCoordOf512DropsTheFace) {
  // The first face has its bad coordinate in u of corner a, the second in v of corner b. Nothing
  // may be drawn by either, so one check at the end serves both.
  TexCoords[0] = TexCoord{512, 4};
  TexCoords[1] = TexCoord{100, 0};
  TextureLineFace(Face());
  TexCoords[0] = TexCoord{0, 0};
  TexCoords[1] = TexCoord{0, 512};
  TextureLineFace(Face());
  EXPECT_TRUE(Drawn().empty());
}

// Thousands of random lines through both pixel loops leave identical
// buffers and read only inside the texture (the sanitizer build runs the
// same cases).
TEST_F(TexturedLineTest, RunMatchesReferenceOnRandomLines) {
  std::mt19937 rng(7071);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int extremes[] = {-32768, -32767, -1, 0, 1, 1199, 1200, 674, 675, 32766, 32767};
  // Values on both sides of the 511 limit, so some lines are dropped and others read the very edge
  // of the texture.
  const int coords[] = {0, 1, 510, 511, 512, 65535};
  for (int batch = 0; batch < 8; ++batch) {
    std::vector<std::pair<TexturedLineEnd, TexturedLineEnd>> lines;
    for (int n = 0; n < 3000; ++n) {
      TexturedLineEnd e[2];
      const int cx = pick(0, 1199), cy = pick(0, 674), reach = batch < 4 ? 40 : 1300;
      for (TexturedLineEnd& end : e) {
        const int kind = pick(0, 11);
        int x = pick(cx - reach, cx + reach), y = pick(cy - reach, cy + reach);
        if (kind == 0) x = extremes[pick(0, 10)];
        if (kind == 1) y = extremes[pick(0, 10)];
        const int z = kind == 2 ? extremes[pick(0, 10)] : pick(-2000, 3000);
        // u and v are valid unless kind says otherwise, because one bad value drops the line and
        // would leave the pixel loops little to do.
        int u = pick(0, 511), v = pick(0, 511);
        if (kind == 3) u = coords[pick(0, 5)];
        if (kind == 4) v = coords[pick(0, 5)];
        end = End(std::clamp(x, -32768, 32767), std::clamp(y, -32768, 32767), z, u, v);
      }
      if (pick(0, 7) == 0) e[1].x = e[0].x;
      if (pick(0, 7) == 0) e[1].y = e[0].y;
      // The minus sign makes the diagonal slope the other way, so y falls as x grows. With equal x
      // it gives equal ends.
      if (pick(0, 7) == 0) e[1].y = static_cast<std::int16_t>(e[0].y - (e[1].x - e[0].x));
      lines.emplace_back(e[0], e[1]);
    }
    // Both passes must see the same lines, so no random number may be drawn inside the callback.
    // The helper takes its random picture and depths from the same generator, after the lines are
    // made.
    ASSERT_NO_FATAL_FAILURE(test::ExpectLinesAgree(rng, batch, [&] {
      for (const auto& [a, b] : lines) TexturedLine(a, b, texture_.data());
    }));
  }
}

}  // namespace
}  // namespace kelvora
