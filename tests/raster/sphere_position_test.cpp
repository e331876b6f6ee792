/*
 * Pins how a normal component becomes a map coordinate: n * 255 + 255, rounded with ties to even,
 * and INT_MIN for NaN.
 */
#include "raster/sphere_position.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>

namespace kelvora {
namespace {

TEST(SphereCoord, RoundsTiesToEven) {
  const struct {
    float n;
    int expected;
  } cases[] = {{0.0f, 255}, {1.0f, 510}, {-1.0f, 0}, {0.5f, 382}, {-0.5f, 128},  // 382.5, 127.5
               {0.25f, 319}, {std::numeric_limits<float>::quiet_NaN(), INT_MIN}};
  for (const auto& c : cases) EXPECT_EQ(SphereCoord(c.n), c.expected) << c.n;
}

}  // namespace
}  // namespace kelvora
