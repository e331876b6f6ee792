#include "inspect/anatomy.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kelvora {

namespace {

Pixel Grey(int v) { return static_cast<Pixel>(v) * 0x00010101u; }

// A float entry that holds a depth: not the clear value, not NaN or
// infinite (such an entry cannot have come from a drawn pixel).
bool DrawnFloat(std::int32_t entry) {
  return static_cast<std::uint32_t>(entry) != kDepthClearFloatBits && std::isfinite(std::bit_cast<float>(entry));
}

}  // namespace

// The grey falls linearly from 255 at the nearest depth to kDepthFar at the
// farthest, rounded half up: integer arithmetic for integer depth, double
// (exact for float inputs, each operation rounded once) for float depth.
void DrawDepthView(const std::int32_t* depth, bool floatDepth, Pixel* out, double& nearest, double& farthest) {
  constexpr int kSpan = 255 - kDepthFar;
  nearest = farthest = 0;
  if (floatDepth) {
    double lo = 0, hi = 0;
    bool any = false;
    for (int i = 0; i < kFramePixels; ++i) {
      if (!DrawnFloat(depth[i])) continue;
      const double v = std::bit_cast<float>(depth[i]);
      lo = any ? std::min(lo, v) : v;
      hi = any ? std::max(hi, v) : v;
      any = true;
    }
    const double range = hi - lo;
    for (int i = 0; i < kFramePixels; ++i) {
      if (!DrawnFloat(depth[i])) {
        out[i] = 0;
        continue;
      }
      const double v = std::bit_cast<float>(depth[i]);
      const int step = range > 0 ? static_cast<int>(std::floor((v - lo) * kSpan / range + 0.5)) : 0;
      out[i] = Grey(255 - step);
    }
    if (any) nearest = lo, farthest = hi;
    return;
  }
  std::int32_t lo = 0, hi = 0;
  bool any = false;
  for (int i = 0; i < kFramePixels; ++i) {
    if (depth[i] == kDepthClearInt) continue;
    lo = any ? std::min(lo, depth[i]) : depth[i];
    hi = any ? std::max(hi, depth[i]) : depth[i];
    any = true;
  }
  const std::int64_t range = std::int64_t{hi} - lo;
  for (int i = 0; i < kFramePixels; ++i) {
    if (depth[i] == kDepthClearInt) {
      out[i] = 0;
      continue;
    }
    const std::int64_t offset = std::int64_t{depth[i]} - lo;
    const std::int64_t step = range > 0 ? (2 * offset * kSpan + range) / (2 * range) : 0;
    out[i] = Grey(255 - static_cast<int>(step));
  }
  if (any) nearest = lo / 256.0, farthest = hi / 256.0;
}

// Stops of the heat scale at 0, 1/3, 2/3 and 1 of `top`: dark blue, green,
// yellow, red; straight between them.
Pixel OverdrawColour(int count, int top) {
  if (count <= 0) return 0;
  top = std::max(top, 1);
  if (count >= top) return 0x00FF0000u;
  static constexpr int kStops[4][3] = {{0, 0, 128}, {0, 192, 0}, {255, 255, 0}, {255, 0, 0}};
  const std::int64_t s = std::int64_t{count} * 765 / top;  // 0 .. 764
  const int piece = static_cast<int>(s / 255), along = static_cast<int>(s % 255);
  int c[3];
  for (int k = 0; k < 3; ++k) c[k] = kStops[piece][k] + (kStops[piece + 1][k] - kStops[piece][k]) * along / 255;
  return static_cast<Pixel>(c[0]) << 16 | static_cast<Pixel>(c[1]) << 8 | static_cast<Pixel>(c[2]);
}

void DrawOverdrawView(const OverdrawCount* overdraw, Pixel* out, int& largest) {
  largest = 0;
  for (int i = 0; i < kFramePixels; ++i) largest = std::max(largest, static_cast<int>(overdraw[i]));
  for (int i = 0; i < kFramePixels; ++i) out[i] = OverdrawColour(overdraw[i], largest);
}

}  // namespace kelvora
