#include "raster/simple_line.h"

#include <algorithm>
#include <cstdint>

#include "raster/fixed_point.h"

namespace kelvora {

namespace {

// 16.16 fixed point: integer part in the top half of a 32-bit value.
inline constexpr int kFixed16Shift = kFrac16Bits;
// Half a column less one unit, so that a column starts at its left edge.
inline constexpr std::int32_t kFixed16HalfLessUnit = kFixed16One / 2 - 1;

inline std::uint32_t Fixed16Floor(std::int32_t v) { return static_cast<std::uint32_t>(v) >> kFixed16Shift; }

inline bool OnScreen(const FaceCorner& p) {
  return p.x >= 0 && p.x < kFrameWidth && p.y >= 0 && p.y < kFrameHeight;
}

}  // namespace

void LineRun(std::uint32_t row, std::uint32_t xa, std::uint32_t xb) {
  const std::uint32_t lo = xa < xb ? xa : xb;
  const std::uint32_t hi = xa < xb ? xb : xa;
  Pixel* line = LineTarget.base + static_cast<std::size_t>(row) * static_cast<std::size_t>(LineTarget.stride);
  if (lo == hi) {
    line[lo] = kLineColour;
    return;
  }
  for (std::uint32_t x = lo; x < hi; ++x) line[x] = kLineColour;
}

namespace {

// Rows first .. end - 1 of the line (all of them when they cover it).
void SimpleLineRows(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, std::uint32_t first,
                    std::uint32_t end) {
  if (y0 == y1) {
    if (y0 >= first && y0 < end) LineRun(y0, x0, x1);
    return;
  }
  const bool firstOnTop = y0 < y1;
  const auto xt = static_cast<std::int32_t>(firstOnTop ? x0 : x1);
  const auto yt = firstOnTop ? y0 : y1;
  const auto xb = static_cast<std::int32_t>(firstOnTop ? x1 : x0);
  const auto yb = firstOnTop ? y1 : y0;
  // The divisor is the number of rows the line covers, not its height.
  const auto rows = static_cast<std::int32_t>(yb - yt + 1);
  const std::int32_t step = (xb - xt) * kFixed16One / rows;
  // Row y's run starts where y - yt steps have brought x.
  const std::uint32_t top = std::max(yt, first);
  std::int32_t x = WrapAdd(xt * kFixed16One + kFixed16HalfLessUnit,
                           WrapMul(static_cast<std::int32_t>(top - yt), step));
  for (std::uint32_t y = top; y <= yb && y < end; ++y) {
    const std::int32_t next = WrapAdd(x, step);
    LineRun(y, Fixed16Floor(x), Fixed16Floor(next));
    x = next;
  }
}

}  // namespace

void SimpleLine(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
  SimpleLineRows(x0, y0, x1, y1, 0, UINT32_MAX);
}

void SimpleLine(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, const RowBand& band) {
  if (band.top >= band.bottom || band.bottom <= 0) return;
  SimpleLineRows(x0, y0, x1, y1, static_cast<std::uint32_t>(std::max(band.top, 0)),
                 static_cast<std::uint32_t>(band.bottom));
}

void SimpleLineFace(const FaceContext& face) {
  const FaceCorner& a = face.corner[0];
  const FaceCorner& b = face.corner[1];
  if (!OnScreen(a) || !OnScreen(b)) return;
  SimpleLine(static_cast<std::uint32_t>(a.x), static_cast<std::uint32_t>(a.y), static_cast<std::uint32_t>(b.x),
             static_cast<std::uint32_t>(b.y), face.band);
}

}  // namespace kelvora
