// The depth view and the overdraw heat map.
#include "inspect/anatomy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "core/numeric.h"

namespace kelvora {
namespace {

// Depths written into a cleared buffer at pixels 0, 1, 2, ... and the
// grey each gets.
struct DepthView {
  // Prefilled with a value that is neither black nor a grey, so a pixel the view skips is noticed.
  std::vector<Pixel> out = std::vector<Pixel>(kFramePixels, 0xDEADBEEF);
  // Start at -1 so that the zeros expected for an empty frame must have been written.
  double nearest = -1, farthest = -1;
};

DepthView Draw(const std::vector<std::int32_t>& entries, bool floatDepth) {
  // Both kinds of depth share an integer buffer; float depths are stored as their bit patterns,
  // and each kind has its own clear value.
  std::vector<std::int32_t> depth(kFramePixels,
                                  floatDepth ? std::bit_cast<std::int32_t>(kDepthClearFloatBits) : kDepthClearInt);
  std::copy(entries.begin(), entries.end(), depth.begin());
  DepthView v;
  DrawDepthView(depth.data(), floatDepth, v.out.data(), v.nearest, v.farthest);
  return v;
}

int GreyOf(Pixel p) {
  EXPECT_EQ(p & 0xFF, (p >> 8) & 0xFF);
  EXPECT_EQ(p & 0xFF, (p >> 16) & 0xFF);
  EXPECT_EQ(p >> 24, 0u);
  return static_cast<int>(p & 0xFF);
}

TEST(DepthView, NearerIsNeverDarkerAndTheRangeIsTheFramesOwn) {
  // Unordered depths, integer (x 256) and float; the middle one halfway.
  const std::vector<float> depths = {1.5f, 0.5f, 1.0f, 0.75f, 1.25f, 0.5f, 1.4f};
  for (const bool floatDepth : {false, true}) {
    std::vector<std::int32_t> entries;
    // Integer depths are stored in 256ths: 0.5 becomes 128000, which the view reports as 500.
    for (float d : depths)
      entries.push_back(floatDepth ? DepthBits(d) : static_cast<std::int32_t>(d * 256000));
    const DepthView v = Draw(entries, floatDepth);
    EXPECT_EQ(v.nearest, floatDepth ? 0.5 : 500.0);
    EXPECT_EQ(v.farthest, floatDepth ? 1.5 : 1500.0);
    for (std::size_t i = 0; i < depths.size(); ++i) {
      for (std::size_t j = 0; j < depths.size(); ++j) {
        if (depths[i] < depths[j]) {
          // Equal greys are allowed, since close depths may fall on the same step.
          EXPECT_GE(GreyOf(v.out[i]), GreyOf(v.out[j])) << i << " " << j;
        }
      }
    }
    EXPECT_EQ(GreyOf(v.out[1]), 255);
    EXPECT_EQ(GreyOf(v.out[0]), kDepthFar);
    // The nearest depth is 255 and the halfway one 104 steps darker: 255 - 104 = 151.
    EXPECT_EQ(GreyOf(v.out[2]), 151);  // 207 steps, halfway rounds up to 104
    EXPECT_EQ(v.out[depths.size()], 0u) << "clear is black";
    EXPECT_EQ(v.out[kFramePixels - 1], 0u);
  }
}

TEST(DepthView, NonFiniteIsNotDrawnAndOneDepthIsBright) {
  const float inf = std::numeric_limits<float>::infinity();
  // NaN and the infinities must also stay out of the range, or nearest would be minus infinity.
  // The two finite depths are equal, so the range has no length to divide by and both get full
  // brightness.
  const DepthView v = Draw({DepthBits(std::nanf("")), DepthBits(2.0f), DepthBits(inf), DepthBits(-inf), DepthBits(2.0f)}, true);
  EXPECT_EQ(v.out[0], 0u);
  EXPECT_EQ(v.out[2], 0u);
  EXPECT_EQ(v.out[3], 0u);
  EXPECT_EQ(GreyOf(v.out[1]), 255);
  EXPECT_EQ(GreyOf(v.out[4]), 255);
  EXPECT_EQ(v.nearest, 2.0);
  EXPECT_EQ(v.farthest, 2.0);

  const DepthView none = Draw({}, false);
  EXPECT_TRUE(std::all_of(none.out.begin(), none.out.end(), [](Pixel p) { return p == 0; }));
  EXPECT_EQ(none.nearest, 0);
  EXPECT_EQ(none.farthest, 0);
}

TEST(Overdraw, ColoursRunFromBlackToRedAtTheTop) {
  EXPECT_EQ(OverdrawColour(0, 3), 0u);
  const std::set<Pixel> colours = {OverdrawColour(1, 3), OverdrawColour(2, 3), OverdrawColour(3, 3)};
  EXPECT_EQ(colours.size(), 3u);
  EXPECT_EQ(colours.count(0), 0u);
  EXPECT_EQ(OverdrawColour(3, 3), 0x00FF0000u);
  // Counts above the top keep the top's colour.
  EXPECT_EQ(OverdrawColour(9, 3), 0x00FF0000u);
  EXPECT_EQ(OverdrawColour(1, 0), 0x00FF0000u) << "the top is at least 1";
  // One write of many is still seen, and bluer than hotter counts.
  const Pixel cool = OverdrawColour(1, 65535);
  EXPECT_NE(cool, 0u);
  EXPECT_GT(cool & 0xFF, (cool >> 16) & 0xFF);

  std::vector<OverdrawCount> counts(kFramePixels, 0);
  counts[10] = 1, counts[11] = 2, counts[12] = 5;
  std::vector<Pixel> out(kFramePixels, 0xDEADBEEF);
  int largest = -1;
  DrawOverdrawView(counts.data(), out.data(), largest);
  // The top is the frame's own largest count, so the pixel with 5 writes is pure red and the
  // others are coloured against 5.
  EXPECT_EQ(largest, 5);
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(out[10], OverdrawColour(1, 5));
  EXPECT_EQ(out[11], OverdrawColour(2, 5));
  EXPECT_EQ(out[12], 0x00FF0000u);
}

}  // namespace
}  // namespace kelvora
