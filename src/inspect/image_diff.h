// Comparing two pictures or buffers word by word, and the pictures that
// show where they part: the difference view and the split view. All of it
// works on buffers of its own; nothing here touches the FrameBuffer.
#pragma once

#include <array>
#include <cstdint>

#include "core/state.h"

namespace kelvora {

// What two equal-sized arrays of 32-bit words (pictures or depth buffers)
// have in common. A word's four bytes are its channels: 0 blue, 1 green,
// 2 red, 3 the byte never shown (in a depth buffer, the word's bytes from
// the lowest). With `shownOnly` byte 3 is left out of the comparison.
struct DiffSummary {
  std::int64_t differing = 0;  // words that differ
  // The differing words' bounding box, columns left .. right - 1 and rows
  // top .. bottom - 1; all 0 when none differs.
  int left = 0, top = 0, right = 0, bottom = 0;
  // The largest absolute difference of each channel over all words.
  std::array<int, 4> largest{};
  // The first differing word in reading order and both its values; -1
  // when none differs.
  std::int64_t first = -1;
  std::uint32_t firstA = 0, firstB = 0;
};

DiffSummary CompareWords(const std::uint32_t* a, const std::uint32_t* b, int width, int height, bool shownOnly);

// The difference view of `a` against `b` (width x height each) into `out`:
// a pixel equal in both is shown dark (a's own colour at a quarter of its
// brightness), a differing one bright, coloured by its largest channel
// difference with DifferenceColour. Byte 3 is ignored and written 0.
void DrawDifference(const Pixel* a, const Pixel* b, int width, int height, Pixel* out);

// The colour a differing pixel gets for its largest channel difference d
// (1 .. 255): from a dim red at 1 through orange and yellow to white at
// 255, never darker than kDifferenceFloor in its brightest channel, so a
// difference of one unit still shows.
inline constexpr int kDifferenceFloor = 160;
Pixel DifferenceColour(int d);

// The split view: columns 0 .. divider - 1 from `left`, divider .. width -
// 1 from `right`, then a divider line kDividerColour one column wide at
// `divider` (drawn over the right side's first column; none when the
// divider lies at 0 or width). `divider` is clamped to 0 .. width.
inline constexpr Pixel kDividerColour = 0x00FFFFFFu;
void DrawSplit(const Pixel* left, const Pixel* right, int width, int height, int divider, Pixel* out);

}  // namespace kelvora
