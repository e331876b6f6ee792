#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "core/state.h"
#include "pipeline/frame.h"

namespace kelvora {
namespace {

constexpr int kRow = kFrameWidth;

void Black() { std::fill(std::begin(FrameBuffer), std::end(FrameBuffer), 0u); }

Pixel Grey(int v) { return Pixel(v) * 0x01010101u; }

TEST(TrailPass, LonePixelSpreadsUpLeftAndOnwards) {
  const int p = 300 * kRow + 600;
  // Every pixel the pass leaves non-zero, worked through by hand in pass
  // order (all four bytes alike).
  const struct {
    int offset, value;
  } expected[] = {
      {-kRow, 63}, {-kRow + 4, 15}, {-kRow + 8, 3},
      {-4, 63}, {0, 31}, {4, 11}, {8, 3},
      {kRow - 4, 15}, {kRow, 11}, {kRow + 4, 5}, {kRow + 8, 2},
      {2 * kRow - 4, 3}, {2 * kRow, 3}, {2 * kRow + 4, 2},
  };
  for (void (*pass)() : {TrailPass, TrailPassReference}) {
    Black();
    FrameBuffer[p] = 0xFFFFFFFFu;
    pass();
    int nonzero = 0;
    for (const auto& e : expected) EXPECT_EQ(FrameBuffer[p + e.offset], Grey(e.value)) << e.offset;
    for (const Pixel px : FrameBuffer) nonzero += px != 0;
    EXPECT_EQ(nonzero, static_cast<int>(std::size(expected)));
  }
}

TEST(TrailPass, BlackStaysBlack) {
  for (void (*pass)() : {TrailPass, TrailPassReference}) {
    Black();
    pass();
    EXPECT_EQ(std::count(std::begin(FrameBuffer), std::end(FrameBuffer), 0u), kFramePixels);
  }
}

TEST(TrailPass, RowsZeroAndSixSeventyTwoClearedLastTwoRowsKept) {
  for (void (*pass)() : {TrailPass, TrailPassReference}) {
    std::fill(std::begin(FrameBuffer), std::end(FrameBuffer), 0xFFFFFFFFu);
    for (int i = 673 * kRow; i < kFramePixels; ++i) FrameBuffer[i] = Pixel(i) * 2654435761u;
    pass();
    for (int x = 0; x < kRow; ++x) {
      ASSERT_EQ(FrameBuffer[x], 0u) << x;
      ASSERT_EQ(FrameBuffer[672 * kRow + x], 0u) << x;
      ASSERT_EQ(FrameBuffer[673 * kRow + x], Pixel(673 * kRow + x) * 2654435761u) << x;
      ASSERT_EQ(FrameBuffer[674 * kRow + x], Pixel(674 * kRow + x) * 2654435761u) << x;
    }
    // Row 1 under a black row 0 in a white picture: the first pixel's left
    // neighbour is the end of row 0, so it averages (128, 128) - 1.
    EXPECT_EQ(FrameBuffer[kRow], Grey(127));
  }
}

TEST(TrailPass, FourPixelStepsMatchTheOnePixelRule) {
  std::vector<Pixel> picture(kFramePixels), expected(kFramePixels);
  for (std::uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    std::mt19937 rng(seed);
    // Seeds 1-3: uniform bytes; 4-5: bytes drawn from the extremes of the
    // averages and the saturating subtraction.
    const std::uint8_t extremes[] = {0, 1, 2, 127, 128, 253, 254, 255};
    for (Pixel& px : picture) {
      px = 0;
      for (int k = 0; k < 4; ++k) {
        const auto r = static_cast<std::uint32_t>(rng());
        const std::uint32_t byte = seed <= 3 ? (r & 0xFF) : extremes[r % 8];
        px |= byte << (8 * k);
      }
    }
    // Two passes each: the second runs over an already faded picture.
    for (int round = 0; round < 2; ++round) {
      std::copy(picture.begin(), picture.end(), FrameBuffer);
      TrailPassReference();
      std::copy(std::begin(FrameBuffer), std::end(FrameBuffer), expected.begin());
      std::copy(picture.begin(), picture.end(), FrameBuffer);
      TrailPass();
      const auto diff = std::mismatch(expected.begin(), expected.end(), FrameBuffer);
      ASSERT_EQ(diff.first, expected.end()) << "seed " << seed << " round " << round
                                            << ", first difference at pixel " << (diff.first - expected.begin());
      picture = expected;
    }
  }
}

}  // namespace
}  // namespace kelvora
