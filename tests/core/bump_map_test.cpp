// The BumpMap's slope table against the four height reads it stands for,
// after every kind of change the program and the tests make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "core/state.h"
#include "lighting/textures.h"

namespace kelvora {
namespace {

// gx = h[t - 1] - h[t + 1], gy = h[t - 512] - h[t + 512], index mod 262144.
void ExpectSlopesFollowHeights(const char* what) {
  constexpr std::uint32_t mask = kMapTexels - 1;
  for (std::uint32_t t = 0; t < kMapTexels; ++t) {
    const int gx = BumpMap[(t - 1) & mask] - BumpMap[(t + 1) & mask];
    const int gy = BumpMap[(t - 512) & mask] - BumpMap[(t + 512) & mask];
    const std::int32_t s = BumpMap.Slopes(t);
    ASSERT_EQ(BumpMapStore::SlopeX(s), gx) << what << ", texel " << t;
    ASSERT_EQ(BumpMapStore::SlopeY(s), gy) << what << ", texel " << t;
  }
}

class BumpMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_.assign(BumpMap.begin(), BumpMap.end());
    source_ = BumpSource;
  }
  void TearDown() override {
    std::copy(saved_.begin(), saved_.end(), BumpMap.Write().begin());
    BumpSource = source_;
  }

 private:
  std::vector<std::uint8_t> saved_;
  std::uint8_t source_ = 0;
};

TEST_F(BumpMapTest, SlopeTableFollowsEveryChange) {
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"random heights",
       [] {
         std::mt19937 rng(3);
         for (std::uint8_t& h : BumpMap.Write()) h = static_cast<std::uint8_t>(rng());
       }},
      {"extremes at the wrapping corners",
       [] {
         BumpMapStore::Writer h = BumpMap.Write();
         std::fill(h.begin(), h.end(), std::uint8_t{0});
         for (int i : {0, 1, 511, 512, 262143, 262142, 511 * 512, 511 * 512 - 1}) h[i] = 255;
       }},
      {"one height raised", [] { BumpMap.Write()[100 * 512 + 7] = 200; }},
      {"a smoothing pass", [] { SmoothBumpMap(); }},
      {"noise heights", [] {
         BumpSource = 0;
         MakeBumpMap();
       }},
      {"brightness heights", [] {
         BumpSource = 1;
         MakeBumpMap();
       }},
      {"unsmoothed heights", [] { FillBumpHeights(); }},
  };
  for (const Case& c : cases) {
    c.change();
    ExpectSlopesFollowHeights(c.what);
  }
  // The largest slopes in both directions keep their sign.
  {
    BumpMapStore::Writer h = BumpMap.Write();
    std::fill(h.begin(), h.end(), std::uint8_t{0});
    h[1000 - 1] = 255;
    h[1000 - 512] = 255;
    h[5000 + 1] = 255;
    h[5000 + 512] = 255;
  }
  EXPECT_EQ(BumpMapStore::SlopeX(BumpMap.Slopes(1000)), 255);
  EXPECT_EQ(BumpMapStore::SlopeY(BumpMap.Slopes(1000)), 255);
  EXPECT_EQ(BumpMapStore::SlopeX(BumpMap.Slopes(5000)), -255);
  EXPECT_EQ(BumpMapStore::SlopeY(BumpMap.Slopes(5000)), -255);
}

}  // namespace
}  // namespace kelvora
