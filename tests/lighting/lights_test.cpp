/*
 * Checks the light table and the functions around it against fixed numbers, limits and replayed
 * draws. The tests meet in two globals, LightTable and RandomState, so those that expect
 * particular draws set RandomState first. Shaded colours are compared as packed channel bytes.
 * RandomiseLights picks a seed the test cannot see, so DrawLights replays the draws from one
 * 16-bit seed after another until the table and the final generator state both agree.
 */
#include "lighting/lights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "lighting/lighting_fixture.h"

namespace kelvora {
namespace {

using LightsTest = test::LightingTest;

TEST_F(LightsTest, InitialTable) {
  struct Row {
    float x, y, z;
    std::int16_t diffuse[4], ambient[4], specular[4], shininess;
  };
  const Row rows[kLightCount] = {
      {0, 0, -1, {1, 1, 1, 0}, {1, 1, 1, 0}, {255, 255, 5, 0}, 5},
      {-0.5f, -0.5f, -1, {1, 255, 1, 0}, {1, 1, 1, 0}, {255, 255, 255, 0}, 5},
      {0.5f, 0.5f, -1, {13, 1, 1, 0}, {70, 30, 70, 0}, {25, 255, 255, 0}, 5},
  };
  for (int l = 0; l < kLightCount; ++l) {
    const Light& light = LightTable[l];
    EXPECT_EQ(light.direction.x, rows[l].x);
    EXPECT_EQ(light.direction.y, rows[l].y);
    EXPECT_EQ(light.direction.z, rows[l].z);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(light.diffuse[k], rows[l].diffuse[k]) << l << " " << k;
      EXPECT_EQ(light.ambient[k], rows[l].ambient[k]) << l << " " << k;
      EXPECT_EQ(light.specular[k], rows[l].specular[k]) << l << " " << k;
    }
    EXPECT_EQ(light.shininess, rows[l].shininess);
  }
}

TEST_F(LightsTest, NormaliseLights) {
  NormaliseLights();
  EXPECT_EQ(LightTable[0].direction.x, 0.0f);
  EXPECT_EQ(LightTable[0].direction.z, -1.0f);
  // Light 1 is (-0.5, -0.5, -1) with length sqrt(1.5), so x becomes -0.5 / sqrt(1.5) = -1 /
  // sqrt(6), and z twice that.
  const float third = static_cast<float>(-1 / std::sqrt(6.0));
  EXPECT_FLOAT_EQ(LightTable[1].direction.x, third);
  EXPECT_FLOAT_EQ(LightTable[1].direction.y, third);
  EXPECT_FLOAT_EQ(LightTable[1].direction.z, 2 * third);
  EXPECT_NEAR(LightTable[1].direction.x, -0.408, 5e-4);
  EXPECT_NEAR(LightTable[1].direction.z, -0.816, 5e-4);
  EXPECT_FLOAT_EQ(LightTable[2].direction.x, -third);
}

TEST_F(LightsTest, RandomInRangeFromStateZero) {
  RandomState = 0;
  const std::int16_t expected[] = {18, 52, 88, 124};
  EXPECT_EQ(RandomInRange(0, 255), expected[0]);
  EXPECT_EQ(RandomState, 0x1249);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(RandomInRange(0, 255), expected[i]) << i;
}

TEST_F(LightsTest, RandomInRangeBounds) {
  RandomState = 0;
  EXPECT_EQ(RandomInRange(7, 7), 7);
  EXPECT_EQ(RandomState, 0x1249);  // advanced all the same
  // More draws than a 16-bit state has values, so the whole cycle is covered. The upper bound is
  // exclusive: 32767 must not come up.
  for (int i = 0; i < 70000; ++i) {
    const std::int16_t r = RandomInRange(100, 32767);
    ASSERT_GE(r, 100);
    ASSERT_LT(r, 32767);
  }
}

TEST_F(LightsTest, RandomPeriodFromZero) {
  RandomState = 0;
  int steps = 0;
  do {
    RandomInRange(0, 0);
    // A 16-bit state has to repeat within 65536 steps, so the cap cuts no real cycle short; it
    // only ends the loop if 0 never comes back.
    ++steps;
  } while (RandomState != 0 && steps < 70000);
  EXPECT_EQ(steps, 63331);
}

TEST_F(LightsTest, ShadeLightOfTheInitialLights) {
  struct Case {
    int light;
    double d;
    unsigned c0, c1, c2;
  };
  // At 0 only the ambient share is left: light 1's middle channel, 1 * 255 / (255 + 1 + 255) =
  // 0.499, rounds to 0, and light 2's first, 70 * 25 / 108 = 16.2, to 16. At 1 the weights cancel
  // out and the specular value itself remains.
  const Case cases[] = {
      {0, 0.0, 1, 1, 1},     {0, 0.5, 2, 2, 1},      {0, 1.0, 255, 255, 5},
      {1, 0.0, 1, 0, 1},     {1, 0.5, 2, 65, 2},     {1, 1.0, 255, 255, 255},
      {2, 0.0, 16, 27, 55},  {2, 0.5, 18, 28, 56},   {2, 1.0, 25, 255, 255},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShadeLight(LightTable[c.light], c.d), c.c0 | c.c1 << 8 | c.c2 << 16)
        << "light " << c.light << " at " << c.d;
  }
}

TEST_F(LightsTest, ShininessTwoFiftyFiveSelectsExponent64) {
  Light light = LightTable[0];
  // Exponent 8: (255/256 + 0.5 + 1) * 255/257 = 2.48; exponent 64: 1.49.
  EXPECT_EQ(ShadeLight(light, 0.5) & 0xFF, 2u);
  light.shininess = 255;
  EXPECT_EQ(ShadeLight(light, 0.5) & 0xFF, 1u);
  EXPECT_EQ(ShadeLight(light, 1.0), ShadeLight(LightTable[0], 1.0));
}

TEST_F(LightsTest, AllZeroChannelShadesToZero) {
  Light light = LightTable[0];
  // The sum of the three weights, the divisor in shading, is zero for this channel. It must come
  // out as 0 while its neighbours keep their values.
  light.diffuse[1] = light.ambient[1] = light.specular[1] = 0;
  EXPECT_EQ(ShadeLight(light, 0.5), Channels(2, 0, 1));
}

// The table a seed leads to, drawn in the stated order.
void DrawLights(std::uint16_t seed, Light* out) {
  RandomState = seed;
  for (int l = 0; l < kLightCount; ++l) {
    Light& light = out[l];
    // Shininess and the fourth diffuse and ambient entries are not drawn, so they keep their
    // initial values.
    light = kInitialLights[l];
    light.direction.x = static_cast<float>((RandomInRange(0, 800) - 400) / 400.0);
    light.direction.y = static_cast<float>((RandomInRange(0, 800) - 400) / 400.0);
    // A draw of 0 gives -0.0 here, and the largest draw, 999, gives -1.998.
    light.direction.z = static_cast<float>(-(RandomInRange(0, 1000) / 500.0));
    for (int k = 0; k < 4; ++k) light.specular[k] = RandomInRange(220, 255);
    // The exclusive limit is the value drawn earlier for the same channel, which keeps ambient <
    // diffuse < specular. Merging the loops would change which draw lands where.
    for (int k = 0; k < 3; ++k) light.diffuse[k] = RandomInRange(100, light.specular[k]);
    for (int k = 0; k < 3; ++k) light.ambient[k] = RandomInRange(1, light.diffuse[k]);
  }
}

bool SameLights(const Light* a, const Light* b) {
  for (int l = 0; l < kLightCount; ++l) {
    // -0.0 == 0.0 holds, so z needs a separate sign test. An integer divided for x and y cannot
    // give -0.0.
    if (std::signbit(a[l].direction.z) != std::signbit(b[l].direction.z)) return false;
    if (a[l].direction.x != b[l].direction.x || a[l].direction.y != b[l].direction.y ||
        a[l].direction.z != b[l].direction.z || a[l].shininess != b[l].shininess) {
      return false;
    }
    for (int k = 0; k < 4; ++k) {
      if (a[l].diffuse[k] != b[l].diffuse[k] || a[l].ambient[k] != b[l].ambient[k] ||
          a[l].specular[k] != b[l].specular[k]) {
        return false;
      }
    }
  }
  return true;
}

TEST_F(LightsTest, RandomiseLightsDrawsFromOneSeed) {
  for (int round = 0; round < 3; ++round) {
    RandomiseLights();
    // Saved before the search, because each DrawLights call overwrites RandomState.
    const std::uint16_t after = RandomState;
    Light drawn[kLightCount];
    std::copy(std::begin(LightTable), std::end(LightTable), drawn);
    // Some seed in 16 bits gives exactly this table and this final state.
    bool found = false;
    for (std::uint32_t seed = 0; seed < 65536 && !found; ++seed) {
      Light expected[kLightCount];
      DrawLights(static_cast<std::uint16_t>(seed), expected);
      found = RandomState == after && SameLights(expected, drawn);
    }
    EXPECT_TRUE(found) << "round " << round;
    for (const Light& light : drawn) {
      EXPECT_GE(light.direction.x, -1.0f);
      EXPECT_LE(light.direction.x, 0.9975f);
      EXPECT_GE(light.direction.z, -1.998f);
      EXPECT_LE(light.direction.z, 0.0f);
      for (int k = 0; k < 3; ++k) {
        EXPECT_GE(light.specular[k], 220);
        EXPECT_LE(light.specular[k], 254);
        EXPECT_GE(light.diffuse[k], 100);
        EXPECT_LT(light.diffuse[k], light.specular[k]);
        EXPECT_GE(light.ambient[k], 1);
        EXPECT_LT(light.ambient[k], light.diffuse[k]);
      }
    }
    std::copy(std::begin(kInitialLights), std::end(kInitialLights), LightTable);
  }
}

TEST_F(LightsTest, NegativeZeroDirectionNormalisesToZero) {
  // The length is zero, and dividing by it would give NaN, which fails the equality checks below.
  // Those accept -0.0, hence the sign test.
  LightTable[0].direction = Vector{0.0f, 0.0f, -0.0f};
  NormaliseLights();
  EXPECT_EQ(LightTable[0].direction.x, 0.0f);
  EXPECT_EQ(LightTable[0].direction.y, 0.0f);
  EXPECT_EQ(LightTable[0].direction.z, 0.0f);
  EXPECT_FALSE(std::signbit(LightTable[0].direction.z));
}

}  // namespace
}  // namespace kelvora
