/*
 * Checks the surface textures, the texture coordinates and the bump heights made from them or from
 * noise. Everything passes through globals: a test sets the mesh, TexCoordProjection, BumpSource
 * or RandomState, calls the builder and reads the result back. Brightness heights are taken from
 * SurfaceTexture, so a texture has to be made before FillBumpHeights. Smoothing is compared with
 * SmoothReference, a plain version of the same rule, and with a case worked out by hand.
 */
#include "lighting/textures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "lighting/lighting_fixture.h"
#include "lighting/lights.h"
#include "mesh/mesh.h"
#include "raster/simple_line.h"

namespace kelvora {
namespace {

using TexturesTest = test::LightingTest;

TEST_F(TexturesTest, Stripes) {
  MakeStripeTexture();
  struct Case {
    int column;
    Pixel texel;
  };
  const Case cases[] = {{0, 0xFFFFFFFFu}, {15, 0xFFFFFFFFu}, {16, 0x00FF0000u},
                        {31, 0x00FF0000u}, {32, 0xFFFFFFFFu}, {511, 0x00FF0000u}};
  for (const Case& c : cases) EXPECT_EQ(Texel(SurfaceTexture, 0, c.column), c.texel) << c.column;
  for (int c = 0; c < kMapSize; ++c) ASSERT_EQ(Texel(SurfaceTexture, 0, c), (c / 16) % 2 ? 0x00FF0000u : 0xFFFFFFFFu);
  for (int r = 1; r < kMapSize; ++r) {
    ASSERT_TRUE(std::equal(SurfaceTexture, SurfaceTexture + kMapSize, SurfaceTexture + r * kMapSize)) << r;
  }
}

TEST_F(TexturesTest, Wireframe) {
  const std::uint16_t vertices = VertexCount, faces = FaceCount;
  const MeshVertex first = MeshVertices[0];
  // A small target of the test's own: drawing the wireframe must put LineTarget back afterwards,
  // along with the mesh counts and the first vertex.
  Pixel other[4];
  LineTarget = LineTargetSettings{other, 2};
  MakeWireframeTexture();
  EXPECT_EQ(LineTarget.base, other);
  EXPECT_EQ(LineTarget.stride, 2);
  EXPECT_EQ(VertexCount, vertices);
  EXPECT_EQ(FaceCount, faces);
  EXPECT_EQ(std::memcmp(&first, &MeshVertices[0], sizeof first), 0);

  EXPECT_EQ(Texel(SurfaceTexture, 0, 0), 0x00FFFFFFu);
  int drawn = 0;
  for (Pixel p : SurfaceTexture) {
    ASSERT_TRUE(p == 0x00FFFFFFu || p == 0x0000FF00u) << std::hex << p;
    drawn += p == 0x0000FF00u;
  }
  EXPECT_GT(drawn, 1000);

  // Every line's upper end (the left one of a level line) is always drawn.
  MeshVertex fitted[kBuiltInVertexCount];
  for (int i = 0; i < kBuiltInVertexCount; ++i) {
    fitted[i] = {static_cast<float>(BuiltInVertexTable[3 * i]), static_cast<float>(BuiltInVertexTable[3 * i + 1]),
                 static_cast<float>(BuiltInVertexTable[3 * i + 2])};
  }
  FitToUnitSize(fitted, kBuiltInVertexCount);
  // Repeats the projection: a fitted coordinate from -1 to 1 lands on 156 to 356. Results leave
  // through references because ASSERT macros need a function returning void.
  auto at = [&](int vertex, int& x, int& y) {
    x = static_cast<int>(std::nearbyint(fitted[vertex].x * 100.0 + 256.0));
    y = static_cast<int>(std::nearbyint(fitted[vertex].y * 100.0 + 256.0));
    ASSERT_GE(x, 156);
    ASSERT_LE(x, 356);
    ASSERT_GE(y, 156);
    ASSERT_LE(y, 356);
  };
  for (int f = 0; f < kBuiltInFaceCount; ++f) {
    const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const auto& pair : pairs) {
      int x0, y0, x1, y1;
      at(BuiltInFaceTable[3 * f + pair[0]], x0, y0);
      at(BuiltInFaceTable[3 * f + pair[1]], x1, y1);
      const bool firstUp = y0 < y1 || (y0 == y1 && x0 <= x1);
      const int x = firstUp ? x0 : x1, y = firstUp ? y0 : y1;
      ASSERT_EQ(Texel(SurfaceTexture, y, x), 0x0000FF00u) << "face " << f;
    }
  }
}

TEST_F(TexturesTest, PlanarTexCoords) {
  struct Case {
    MeshVertex v;
    std::uint16_t u, w;
  };
  // Each coordinate is 256 * x + 256 rounded to the nearest integer, so 0.5 gives 384 and 1 gives
  // 512. The depth z has no effect.
  const Case cases[] = {
      {{0, 0, 0.3f}, 256, 256},
      {{-1, 1, 0}, 0, 512},
      {{0.5f, -0.5f, 0}, 384, 128},
      {{-255.5f / 256, -254.5f / 256, 0}, 0, 2},  // 0.5 and 1.5: ties to even
      {{1, -1, -1}, 512, 0},
  };
  TexCoordProjection = 0;
  VertexCount = std::size(cases);
  for (std::size_t i = 0; i < std::size(cases); ++i) MeshVertices[i] = cases[i].v;
  MakeTexCoords();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(TexCoords[i].u, cases[i].u) << i;
    EXPECT_EQ(TexCoords[i].v, cases[i].w) << i;
  }
}

TEST_F(TexturesTest, SphericalTexCoords) {
  struct Case {
    MeshVertex v;
    std::uint16_t u, w;
  };
  // A quarter turn about the y axis is worth 64: (1, 0, 0) gives 256 + 64 = 320, (-1, 0, 0) gives
  // 192 and the half turn (0, 0, -1) gives 384. The origin has no direction and must give the
  // middle, 256.
  const Case cases[] = {
      {{0, 0, 1}, 256, 256},  {{1, 0, 0}, 320, 256}, {{0, 0, -1}, 384, 256},
      {{0, 1, 0}, 256, 320},  {{0, 0, 0}, 256, 256}, {{-1, 0, 0}, 192, 256},
      {{0, -1, 0}, 256, 192},
  };
  TexCoordProjection = 1;
  VertexCount = std::size(cases);
  for (std::size_t i = 0; i < std::size(cases); ++i) MeshVertices[i] = cases[i].v;
  TexCoords[VertexCount] = TexCoord{7, 7};
  MakeTexCoords();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(TexCoords[i].u, cases[i].u) << i;
    EXPECT_EQ(TexCoords[i].v, cases[i].w) << i;
  }
  EXPECT_EQ(TexCoords[VertexCount].u, 7);  // only VertexCount records
}

TEST_F(TexturesTest, BrightnessHeights) {
  BumpSource = 1;
  MakeStripeTexture();
  FillBumpHeights();
  // The height is the mean of the three colour bytes: white gives 255, pure red or green 255 / 3 =
  // 85. The top byte does not count.
  EXPECT_EQ(BumpMap[0], 255);
  EXPECT_EQ(BumpMap[16], 85);
  EXPECT_EQ(BumpMap[511 * 512 + 511], 85);
  MakeWireframeTexture();
  FillBumpHeights();
  for (int i = 0; i < kMapTexels; ++i) ASSERT_EQ(BumpMap[i], SurfaceTexture[i] == 0x0000FF00u ? 85 : 255) << i;
}

TEST_F(TexturesTest, NoiseHeightsFromStateZero) {
  BumpSource = 0;
  RandomState = 0;
  FillBumpHeights();
  const std::uint8_t expected[] = {18, 52, 88, 124};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(BumpMap[i], expected[i]) << i;
  // The generator is continued, not reseeded: 262144 draws later.
  std::uint16_t state = 0;
  RandomState = 0;
  // One draw per texel. MakeBumpMap has to end in this same state, so its smoothing may not draw
  // any numbers.
  for (int i = 0; i < kMapTexels; ++i) RandomInRange(0, 255);
  state = RandomState;
  RandomState = 0;
  MakeBumpMap();
  EXPECT_EQ(RandomState, state);
}

// The smoothing rule with every index taken modulo N, one texel at a time.
void SmoothReference(std::vector<std::uint8_t>& h) {
  const int n = kMapTexels;
  for (int i = 0; i < n; ++i) {
    // Adding n first keeps the index from going negative. The left neighbour of texel 0 is the
    // last texel of the map, and that of any other row's first texel is the end of the row above.
    // Left and upper values are mostly new already, as the pass writes in place.
    const int sum = h[(i - 1 + n) % n] + h[(i + 1) % n] + h[(i - 512 + n) % n] + h[(i + 512) % n];
    h[i] = static_cast<std::uint8_t>(sum / 4);
  }
}

TEST_F(TexturesTest, SmoothingPassIsInPlaceAndWraps) {
  std::mt19937 rng(5);
  std::vector<std::uint8_t> expected(kMapTexels);
  for (auto& h : expected) h = static_cast<std::uint8_t>(rng());
  std::copy(expected.begin(), expected.end(), BumpMap.Write().begin());
  for (int pass = 0; pass < 4; ++pass) {
    SmoothReference(expected);
    SmoothBumpMap();
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), BumpMap.begin())) << "pass " << pass;
  }
  // A lone height: the texel itself sees its left and upper neighbours'
  // new values (63 each); those to its right and below see new values too.
  const int i = 100 * 512 + 100;
  {
    // The block ends the Writer's life before SmoothBumpMap runs.
    BumpMapStore::Writer heights = BumpMap.Write();
    std::fill(heights.begin(), heights.end(), std::uint8_t{0});
    heights[i] = 255;
  }
  SmoothBumpMap();
  // Texels are visited in index order and quarters are cut down: 255 / 4 = 63 to the left and
  // above, then (63 + 63) / 4 = 31 at the texel itself. To its upper right 63 / 4 = 15, and to its
  // right (31 + 15) / 4 = 11.
  EXPECT_EQ(BumpMap[i - 1], 63);
  EXPECT_EQ(BumpMap[i - 512], 63);
  EXPECT_EQ(BumpMap[i], 31);
  EXPECT_EQ(BumpMap[i - 511], 15);
  EXPECT_EQ(BumpMap[i + 1], 11);
  EXPECT_EQ(BumpMap[i + 511], 15);
  EXPECT_EQ(BumpMap[i + 512], 11);
}

TEST_F(TexturesTest, ConstantHeightsSurviveSmoothing) {
  BumpSource = 1;
  std::fill(std::begin(SurfaceTexture), std::end(SurfaceTexture), Pixel{0x00404040u});
  MakeBumpMap();
  // Four equal neighbours average to the same value with nothing cut off. Edge texels keep it too,
  // because their neighbours wrap round.
  EXPECT_TRUE(std::all_of(std::begin(BumpMap), std::end(BumpMap), [](std::uint8_t h) { return h == 0x40; }));
}

}  // namespace
}  // namespace kelvora
