// The BumpMap's slope table against the four height reads it stands for,
// after every kind of change the program and the tests make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <random>
#include <vector>

#include "core/state.h"
#include "lighting/textures.h"

namespace kelvora {
namespace {

// gx = h[t - 1] - h[t + 1], gy = h[t - 512] - h[t + 512], index mod 262144.
// The narrow table must hold the same pairs whenever the map says it
// does, and the map must say so exactly when every slope fits a byte.
void ExpectSlopesFollowHeights(const char* what) {
  constexpr std::uint32_t mask = kMapTexels - 1;
  bool fits = true;
  for (std::uint32_t t = 0; t < kMapTexels; ++t) {
    const int gx = BumpMap[(t - 1) & mask] - BumpMap[(t + 1) & mask];
    const int gy = BumpMap[(t - 512) & mask] - BumpMap[(t + 512) & mask];
    const std::int32_t s = BumpMap.Slopes(t);
    ASSERT_EQ(BumpMapStore::SlopeX(s), gx) << what << ", texel " << t;
    ASSERT_EQ(BumpMapStore::SlopeY(s), gy) << what << ", texel " << t;
    fits = fits && gx >= -128 && gx <= 127 && gy >= -128 && gy <= 127;
  }
  ASSERT_EQ(BumpMap.Narrow(), fits) << what;
  if (!fits) return;
  for (std::uint32_t t = 0; t < kMapTexels; ++t) {
    const std::int32_t s = BumpMap.Slopes(t);
    const std::uint16_t n = BumpMap.NarrowSlopes(t);
    ASSERT_EQ(BumpMapStore::NarrowSlopeX(n), BumpMapStore::SlopeX(s)) << what << ", texel " << t;
    ASSERT_EQ(BumpMapStore::NarrowSlopeY(n), BumpMapStore::SlopeY(s)) << what << ", texel " << t;
  }
}

// A flat map of height 127 with the given heights set.
struct Height {
  std::uint32_t index;
  std::uint8_t value;
};
void FlatWith(std::initializer_list<Height> heights) {
  BumpMapStore::Writer h = BumpMap.Write();
  std::fill(h.begin(), h.end(), std::uint8_t{127});
  for (const Height& s : heights) h[s.index] = s.value;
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
    bool narrow;  // every slope fits a signed byte
  };
  const Case cases[] = {
      {"random heights",
       [] {
         std::mt19937 rng(3);
         for (std::uint8_t& h : BumpMap.Write()) h = static_cast<std::uint8_t>(rng());
       },
       false},
      {"extremes at the wrapping corners",
       [] {
         BumpMapStore::Writer h = BumpMap.Write();
         std::fill(h.begin(), h.end(), std::uint8_t{0});
         for (int i : {0, 1, 511, 512, 262143, 262142, 511 * 512, 511 * 512 - 1}) h[i] = 255;
       },
       false},
      {"one height raised", [] { BumpMap.Write()[100 * 512 + 7] = 200; }, false},
      {"a smoothing pass", [] { SmoothBumpMap(); }, false},
      {"noise heights", [] {
         BumpSource = 0;
         MakeBumpMap();
       },
       true},
      {"brightness heights", [] {
         BumpSource = 1;
         MakeBumpMap();
       },
       true},
      {"unsmoothed heights", [] { FillBumpHeights(); }, true},
      // The narrow table's limits at texel 3000 (and its neighbours' slopes
      // within them), each way and in each direction.
      {"gx 127", [] { FlatWith({{2999, 254}}); }, true},
      {"gx -128", [] { FlatWith({{2999, 0}, {3001, 128}}); }, true},
      {"gy 127", [] { FlatWith({{2488, 254}}); }, true},
      {"gy -128", [] { FlatWith({{2488, 0}, {3512, 128}}); }, true},
      {"gx 128", [] { FlatWith({{2999, 255}}); }, false},
      {"gy -129", [] { FlatWith({{2488, 0}, {3512, 129}}); }, false},
      {"heights 0 to 127", [] {
         std::mt19937 rng(4);
         for (std::uint8_t& h : BumpMap.Write()) h = static_cast<std::uint8_t>(rng() & 0x7F);
       },
       true},
      {"random heights again", [] {
         std::mt19937 rng(5);
         for (std::uint8_t& h : BumpMap.Write()) h = static_cast<std::uint8_t>(rng());
       },
       false},
  };
  for (const Case& c : cases) {
    c.change();
    ExpectSlopesFollowHeights(c.what);
    EXPECT_EQ(BumpMap.Narrow(), c.narrow) << c.what;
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
