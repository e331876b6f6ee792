#include "inspect/image_diff.h"

#include <algorithm>
#include <cstddef>

namespace kelvora {

namespace {

int Channel(std::uint32_t word, int c) { return static_cast<int>((word >> (8 * c)) & 0xFFu); }

int AbsoluteDifference(int a, int b) { return a > b ? a - b : b - a; }

Pixel Rgb(int r, int g, int b) {
  return static_cast<Pixel>(r) << 16 | static_cast<Pixel>(g) << 8 | static_cast<Pixel>(b);
}

}  // namespace

DiffSummary CompareWords(const std::uint32_t* a, const std::uint32_t* b, int width, int height, bool shownOnly) {
  const std::uint32_t mask = shownOnly ? 0x00FFFFFFu : 0xFFFFFFFFu;
  const int channels = shownOnly ? 3 : 4;
  DiffSummary s;
  s.left = width;
  s.top = height;
  for (int y = 0; y < height; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t wa = a[row + x], wb = b[row + x];
      if (((wa ^ wb) & mask) == 0) continue;
      if (s.differing++ == 0) {
        s.first = static_cast<std::int64_t>(row) + x;
        s.firstA = wa;
        s.firstB = wb;
      }
      s.left = std::min(s.left, x);
      s.right = std::max(s.right, x + 1);
      s.top = std::min(s.top, y);
      s.bottom = y + 1;
      for (int c = 0; c < channels; ++c)
        s.largest[c] = std::max(s.largest[c], AbsoluteDifference(Channel(wa, c), Channel(wb, c)));
    }
  }
  if (s.differing == 0) s.left = s.top = 0;
  return s;
}

void DrawDifference(const Pixel* a, const Pixel* b, int width, int height, Pixel* out) {
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  for (std::size_t i = 0; i < count; ++i) {
    const Pixel pa = a[i], pb = b[i];
    if (((pa ^ pb) & 0x00FFFFFFu) == 0) {
      // Each channel at a quarter, rounded down: the picture stays
      // recognisable and any difference outshines it.
      out[i] = (pa >> 2) & 0x003F3F3Fu;
      continue;
    }
    int d = 0;
    for (int c = 0; c < 3; ++c) d = std::max(d, AbsoluteDifference(Channel(pa, c), Channel(pb, c)));
    out[i] = DifferenceColour(d);
  }
}

// Three straight pieces, each raising one channel: red from
// kDifferenceFloor at 1 to 255 at 64 (dim red to red), green from 0 at 64
// to 255 at 160 (orange, yellow), blue from 0 at 160 to 255 at 255
// (white). Every step raises a channel, so brightness rises with d.
Pixel DifferenceColour(int d) {
  d = std::clamp(d, 1, 255);
  if (d <= 64) return Rgb(kDifferenceFloor + (d - 1) * (255 - kDifferenceFloor) / 63, 0, 0);
  if (d <= 160) return Rgb(255, (d - 64) * 255 / 96, 0);
  return Rgb(255, 255, (d - 160) * 255 / 95);
}

void DrawSplit(const Pixel* left, const Pixel* right, int width, int height, int divider, Pixel* out) {
  divider = std::clamp(divider, 0, width);
  for (int y = 0; y < height; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    std::copy(left + row, left + row + divider, out + row);
    std::copy(right + row + divider, right + row + width, out + row + divider);
    if (divider > 0 && divider < width) out[row + divider] = kDividerColour;
  }
}

}  // namespace kelvora
