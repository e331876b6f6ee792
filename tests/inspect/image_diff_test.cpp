// Comparing words, and the difference and split views.
#include "inspect/image_diff.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kelvora {
namespace {

// Builds frame-sized arrays of words, changes a few in a copy, and checks what CompareWords,
// DrawDifference and DrawSplit make of the pair. The same two arrays feed both the summary and the
// picture, so the numbers and the colours are held to the same changes. Positions are written as
// row * kW + column.
constexpr int kW = kFrameWidth, kH = kFrameHeight;

// A frame of varied words, byte 3 included.
std::vector<std::uint32_t> Pattern() {
  std::vector<std::uint32_t> words(kFramePixels);
  std::uint32_t x = 12345;
  // The arithmetic wraps modulo 2^32, so a fixed start gives the same words on every run.
  for (auto& w : words) w = x = x * 1664525u + 1013904223u;
  return words;
}

// Channel 0 is the lowest byte, blue; 1 is green, 2 red and 3 the byte that is not shown.
int Channel(Pixel p, int c) { return static_cast<int>((p >> (8 * c)) & 0xFF); }

TEST(ImageDiff, AFrameAgainstItselfIsAllDark) {
  const auto a = Pattern();
  const DiffSummary s = CompareWords(a.data(), a.data(), kW, kH, false);
  EXPECT_EQ(s.differing, 0);
  // With nothing differing, first is -1, as 0 would name a real pixel, and the box is all zeros.
  EXPECT_EQ(s.first, -1);
  EXPECT_EQ(s.left + s.top + s.right + s.bottom, 0);
  EXPECT_EQ(s.largest, (std::array<int, 4>{}));
  // The fill is not zero, so a pixel left undrawn, or a byte 3 left as it was, shows up below.
  std::vector<Pixel> out(kFramePixels, 0xDEADBEEF);
  DrawDifference(a.data(), a.data(), kW, kH, out.data());
  for (int i = 0; i < kFramePixels; ++i) {
    // Each channel a quarter of a's, rounded down; byte 3 zero.
    for (int c = 0; c < 3; ++c) ASSERT_EQ(Channel(out[i], c), Channel(a[i], c) / 4) << i;
    ASSERT_EQ(Channel(out[i], 3), 0) << i;
  }
}

// Three words differ in shown bytes; a fourth only in byte 3, which
// counts unless only the shown bytes are compared.
TEST(ImageDiff, KnownChangesGiveCountBoxLargestAndFirst) {
  auto a = Pattern();
  a[5 * kW + 10] = 0xFF102030;
  a[5 * kW + 12] = 0x00000000;
  a[9 * kW + 7] = 0x12345678;
  a[20 * kW + 3] = 0x11223344;
  auto b = a;
  b[5 * kW + 10] = 0xFF1020FF;  // blue 207
  b[5 * kW + 12] = 0x00FF0000;  // red 255
  b[9 * kW + 7] = 0x02345679;   // byte 3 16, blue 1
  b[20 * kW + 3] = 0x22223344;  // byte 3 only, 17

  const DiffSummary whole = CompareWords(a.data(), b.data(), kW, kH, false);
  EXPECT_EQ(whole.differing, 4);
  // Right and bottom lie one past the last changed word: columns 3 to 12 give 3 and 13, rows 5 to
  // 20 give 5 and 21.
  EXPECT_EQ(whole.left, 3);
  EXPECT_EQ(whole.right, 13);
  EXPECT_EQ(whole.top, 5);
  EXPECT_EQ(whole.bottom, 21);
  // Each channel has its own maximum, and they may come from different words: 207 from column 10,
  // 255 from column 12, and 17 from row 20, which beats the 16 of row 9.
  EXPECT_EQ(whole.largest, (std::array<int, 4>{207, 0, 255, 17}));
  EXPECT_EQ(whole.first, 5 * kW + 10);
  EXPECT_EQ(whole.firstA, 0xFF102030u);
  EXPECT_EQ(whole.firstB, 0xFF1020FFu);

  const DiffSummary shown = CompareWords(a.data(), b.data(), kW, kH, true);
  EXPECT_EQ(shown.differing, 3);
  // Row 20 no longer counts, so the box shrinks to columns 7 to 12 and rows 5 to 9.
  EXPECT_EQ(shown.left, 7);
  EXPECT_EQ(shown.right, 13);
  EXPECT_EQ(shown.top, 5);
  EXPECT_EQ(shown.bottom, 10);
  EXPECT_EQ(shown.largest, (std::array<int, 4>{207, 0, 255, 0}));
  EXPECT_EQ(shown.first, 5 * kW + 10);

  std::vector<Pixel> out(kFramePixels);
  DrawDifference(a.data(), b.data(), kW, kH, out.data());
  EXPECT_EQ(out[5 * kW + 10], DifferenceColour(207));
  EXPECT_EQ(out[5 * kW + 12], DifferenceColour(255));
  // Byte 3 differs by 16 here, but the colour follows the blue difference of 1.
  EXPECT_EQ(out[9 * kW + 7], DifferenceColour(1));
  EXPECT_EQ(out[20 * kW + 3], 0x00080C11u);  // equal where shown: a quarter of 0x223344
  // The shift moves the low two bits of each byte into the top of the byte below; the mask 0x3F
  // clears them.
  EXPECT_EQ(out[0], (a[0] >> 2) & 0x003F3F3Fu);
}

TEST(ImageDiff, DifferenceColourShowsOneUnitAndBrightensWithTheDifference) {
  const Pixel one = DifferenceColour(1);
  EXPECT_GE(std::max({Channel(one, 0), Channel(one, 1), Channel(one, 2)}), kDifferenceFloor);
  EXPECT_EQ(one & 0x0000FFFFu, 0u) << "a dim red";
  EXPECT_EQ(DifferenceColour(255), 0x00FFFFFFu);
  int brightness = 0;
  for (int d = 1; d <= 255; ++d) {
    const Pixel p = DifferenceColour(d);
    const int sum = Channel(p, 0) + Channel(p, 1) + Channel(p, 2);
    // Strictly greater, starting from 0: no two differences may share a brightness, and 1 must not
    // be black.
    EXPECT_GT(sum, brightness) << d;
    EXPECT_EQ(Channel(p, 3), 0) << d;
    brightness = sum;
  }
}

TEST(ImageDiff, SplitTakesEachSideUpToTheDivider) {
  constexpr int w = 8, h = 3;
  std::vector<Pixel> left(w * h), right(w * h), out(w * h);
  // The two sides share no value, so a wrong pixel tells which picture it came from.
  for (int i = 0; i < w * h; ++i) left[i] = 0x100 + i, right[i] = 0x200 + i;
  // divider as given -> as used (clamped to 0 .. width)
  for (const auto& [given, d] : {std::pair{0, 0}, {1, 1}, {4, 4}, {7, 7}, {8, 8}, {-3, 0}, {20, 8}}) {
    DrawSplit(left.data(), right.data(), w, h, given, out.data());
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int i = y * w + x;
        // With d = 4, columns 0 to 3 are left, 4 is the divider and 5 to 7 are right. At 0 or 8
        // one picture fills the whole width and no divider is drawn.
        const Pixel want = x < d ? left[i] : x == d && d > 0 && d < w ? kDividerColour : right[i];
        ASSERT_EQ(out[i], want) << "divider " << given << " at " << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace kelvora
