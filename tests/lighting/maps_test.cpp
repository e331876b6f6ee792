#include "lighting/maps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "lighting/lighting_fixture.h"
#include "lighting/lights.h"
#include "mesh/normals.h"

namespace kelvora {
namespace {

using MapsTest = test::LightingTest;

TEST_F(MapsTest, LightMapTexelsOfTheInitialLights) {
  NormaliseLights();
  BuildLightMap();
  struct Case {
    int row, column;
    Pixel texel;
  };
  const Case cases[] = {
      {256, 256, Channels(52, 130, 95)},   // light 0's product is exactly 1: skipped
      {255, 255, Channels(255, 255, 94)},  // where the normal (0, 0, -1) reads
      {256, 384, Channels(82, 136, 150)},
      {0, 0, 0},                           // outside the disc no light passes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Texel(LightMap, c.row, c.column), c.texel) << std::hex << c.row << ", " << c.column;
  }
  // Lights 1 and 2 at the centre normal.
  const Vector centre{0.0f, 0.0f, -1.0f};
  EXPECT_EQ(VecDot(LightTable[0].direction, centre), 1.0);
  EXPECT_EQ(ShadeLight(LightTable[1], VecDot(LightTable[1].direction, centre)), Channels(52, 130, 52));
  EXPECT_EQ(ShadeLight(LightTable[2], VecDot(LightTable[2].direction, centre)), Channels(20, 72, 95));
  for (Pixel p : LightMap) ASSERT_EQ(p >> 24, 0u);
}

TEST_F(MapsTest, EnvMapTexelsOfTheInitialLights) {
  NormaliseLights();
  BuildEnvMap();
  EXPECT_EQ(Texel(EnvMap, 256, 256), 0xFF000000u | Channels(255, 255, 55));
  // Light 0 alone: full intensity within about 12.2 texels of the centre,
  // its ambient share beyond 256.
  LightTable[1] = LightTable[2] = LightTable[0];
  BuildEnvMap();
  EXPECT_EQ(Texel(EnvMap, 256, 268), 0xFF000000u | ShadeLight(LightTable[0], 1.0));
  EXPECT_EQ(Texel(EnvMap, 0, 0), 0xFF000000u | ShadeLight(LightTable[0], 0.0));
  EXPECT_EQ(Texel(EnvMap, 256, 356), 0xFF000000u | ShadeLight(LightTable[0], 156 * static_cast<double>(1.05f) / 256.0));
  for (Pixel p : EnvMap) ASSERT_EQ(p >> 24, 0xFFu);
}

TEST_F(MapsTest, ZeroDirectionLight) {
  for (Light& light : LightTable) light = kInitialLights[2];
  for (Light& light : LightTable) light.direction = Vector{0.0f, 0.0f, 0.0f};
  BuildLightMap();
  EXPECT_TRUE(std::all_of(std::begin(LightMap), std::end(LightMap), [](Pixel p) { return p == 0; }));
  BuildEnvMap();
  EXPECT_EQ(Texel(EnvMap, 256, 256), 0xFF000000u | ShadeLight(LightTable[0], 1.0));
  // Centred on (256, 256): 100 texels right and 100 down look the same.
  EXPECT_EQ(Texel(EnvMap, 256, 356), Texel(EnvMap, 356, 256));
  EXPECT_EQ(Texel(EnvMap, 256, 356), 0xFF000000u | ShadeLight(LightTable[0], 156 * static_cast<double>(1.05f) / 256.0));
}

// Mostly lights that keep the table's invariants; some with a zero or an axis
// direction, some on half-texel EnvMap offsets (where the rounding ties),
// some with exponent 64.
void RandomLights(std::mt19937& rng) {
  std::uniform_int_distribution<int> any(0, 99);
  for (Light& light : LightTable) {
    std::uniform_real_distribution<float> axis(-1.0f, 1.0f);
    light.direction = Vector{axis(rng), axis(rng), -std::abs(axis(rng))};
    const int kind = any(rng);
    if (kind < 10) light.direction = Vector{0.0f, 0.0f, 0.0f};
    if (kind >= 10 && kind < 20) light.direction = Vector{0.0f, 0.0f, -1.0f};
    for (int k = 0; k < 3; ++k) {
      light.specular[k] = static_cast<std::int16_t>(any(rng) * 255 / 99);
      light.diffuse[k] = static_cast<std::int16_t>(any(rng) * 255 / 99);
      light.ambient[k] = static_cast<std::int16_t>(1 + any(rng) * 254 / 99);
    }
    light.shininess = any(rng) < 30 ? kShininess64 : 5;
    // Now and then weights that break the invariants (an all-zero or a
    // negative channel): the fast LightMap must shade those exactly too.
    if (kind >= 30 && kind < 40) light.specular[1] = light.diffuse[1] = light.ambient[1] = 0;
    if (kind >= 40 && kind < 45) light.diffuse[2] = -40;
  }
  NormaliseLights();
  // Set after normalising so that 256 * L stays on the half.
  if (any(rng) < 50) LightTable[1].direction = Vector{0.5f / 256, -1.5f / 256, -1.0f};
}

TEST_F(MapsTest, FastBuildsMatchTheTexelByTexelRule) {
  std::mt19937 rng(77);
  static std::vector<Pixel> light(kMapTexels), env(kMapTexels);
  for (int round = 0; round < 10; ++round) {
    if (round > 0) RandomLights(rng);
    if (round == 0) NormaliseLights();
    BuildLightMapReference();
    BuildEnvMapReference();
    std::copy(std::begin(LightMap), std::end(LightMap), light.begin());
    std::copy(std::begin(EnvMap), std::end(EnvMap), env.begin());
    std::fill(std::begin(LightMap), std::end(LightMap), 0x12345678u);
    std::fill(std::begin(EnvMap), std::end(EnvMap), 0x12345678u);
    BuildLightMap();
    BuildEnvMap();
    for (int i = 0; i < kMapTexels; ++i) {
      ASSERT_EQ(LightMap[i], light[i]) << "round " << round << " light map texel " << i;
      ASSERT_EQ(EnvMap[i], env[i]) << "round " << round << " env map texel " << i;
    }
  }
}

}  // namespace
}  // namespace kelvora
