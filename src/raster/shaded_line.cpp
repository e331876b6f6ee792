#include "raster/shaded_line.h"

#include "core/simd.h"

#include <algorithm>

#include "core/numeric.h"
#include "raster/fixed_point.h"
#include "raster/sphere_position.h"

namespace kelvora {

namespace {

inline bool OnScreen(std::int32_t x, std::int32_t y) {
  return x >= 0 && x < kFrameWidth && y >= 0 && y < kFrameHeight;
}

inline std::int32_t Abs(std::int32_t v) { return v < 0 ? -v : v; }

inline std::int32_t Channel8(std::int32_t c) {
  const std::int32_t v = FloorFixed8(c);
  return v < 0 ? 0 : v > 255 ? 255 : v;
}

}  // namespace

int SetUpLineWalk(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, LineWalk& walk) {
  walk = LineWalk{0, 0, 0, 0, 0};
  if (!OnScreen(x0, y0) || !OnScreen(x1, y1)) return 0;
  const std::int32_t adx = Abs(x1 - x0), ady = Abs(y1 - y0);
  // Vertical and steep lines start at the top end and step one row per
  // pixel; the rest start at the left end and step one column. Two equal
  // ends count as vertical and give 0 pixels.
  const bool byRow = adx == 0 || (ady != 0 && adx < ady);
  const int p = byRow ? y1 < y0 : x1 < x0;
  const std::int32_t xp = p ? x1 : x0, yp = p ? y1 : y0;
  const std::int32_t xq = p ? x0 : x1, yq = p ? y0 : y1;
  walk.x = ToFixed8(xp);
  walk.y = ToFixed8(yp);
  if (byRow) {
    walk.count = yq - yp;
    walk.sx = Slope8(xq - xp, walk.count);  // 0 when vertical
    walk.sy = kFixed8One;
  } else {
    walk.count = xq - xp;
    walk.sx = kFixed8One;
    walk.sy = Slope8(yq - yp, walk.count);  // 0 horizontal, +-256 diagonal
  }
  return p;
}

namespace {

// The first k >= 0 with y + k * s >= limit, for s > 0.
std::int64_t FirstReaching(std::int64_t y, std::int64_t s, std::int64_t limit) {
  return y >= limit ? 0 : (limit - y + s - 1) / s;
}

}  // namespace

std::int32_t ClipLineWalkToBand(LineWalk& walk, const RowBand& band) {
  // Pixel k's row is floor((y + k sy) / 256): in the band while
  // top x 256 <= y + k sy < bottom x 256.
  if (walk.count == 0) return 0;
  // Most lines lie wholly in their band (always in a one-thread frame):
  // the rows of the first and last pixel bound all others.
  const std::int32_t firstRow = FloorFixed8(walk.y), lastRow = FloorFixed8(walk.y + (walk.count - 1) * walk.sy);
  if (std::min(firstRow, lastRow) >= band.top && std::max(firstRow, lastRow) < band.bottom) return 0;
  const std::int64_t top = std::int64_t{band.top} * kFixed8One, bottom = std::int64_t{band.bottom} * kFixed8One;
  std::int64_t k0 = 0, k1 = walk.count;
  if (walk.sy > 0) {
    k0 = FirstReaching(walk.y, walk.sy, top);
    k1 = std::min(k1, FirstReaching(walk.y, walk.sy, bottom));
  } else if (walk.sy < 0) {
    // Mirrored: -y + k (-sy) lies in (-bottom, -top].
    k0 = FirstReaching(-std::int64_t{walk.y}, -std::int64_t{walk.sy}, 1 - bottom);
    k1 = std::min(k1, FirstReaching(-std::int64_t{walk.y}, -std::int64_t{walk.sy}, 1 - top));
  } else if (walk.y < top || walk.y >= bottom) {
    k1 = 0;
  }
  if (k0 >= k1) {
    walk.count = 0;
    return 0;
  }
  const auto first = static_cast<std::int32_t>(k0);
  walk.x += first * walk.sx;
  walk.y += first * walk.sy;
  walk.count = static_cast<std::int32_t>(k1 - k0);
  return first;
}

void ShadedLineRunReference(const LineWalk& walk, const ShadedLineGroup& start, const ShadedLineGroup& step) {
  for (std::int32_t k = 0; k < walk.count; ++k) {
    const std::int32_t x = FloorFixed8(walk.x + k * walk.sx);
    const std::int32_t y = FloorFixed8(walk.y + k * walk.sy);
    const std::int32_t z = start.z + k * step.z;
    const std::size_t i = static_cast<std::size_t>(y * kFrameWidth + x);
    if (z < DepthBuffer[i]) {
      DepthBuffer[i] = z;
      const std::int32_t c0 = Channel8(start.c0 + k * step.c0);
      const std::int32_t c1 = Channel8(start.c1 + k * step.c1);
      const std::int32_t c2 = Channel8(start.c2 + k * step.c2);
      FrameBuffer[i] = static_cast<Pixel>(c0 | c1 << 8 | c2 << 16);
    }
  }
}

void ShadedLineRun(const LineWalk& walk, const ShadedLineGroup& start, const ShadedLineGroup& step) {
  // Lanes: depth, c0, c1, c2. Shifted to integers and packed with
  // saturation, they become the bytes (depth, c0, c1, c2); dropping the
  // depth byte leaves the pixel with byte 3 zero. The depth test has no
  // branch: the entry keeps the smaller depth and the pixel is chosen by
  // the test's mask.
  __m128i group = _mm_setr_epi32(start.z, start.c0, start.c1, start.c2);
  const __m128i delta = _mm_setr_epi32(step.z, step.c0, step.c1, step.c2);
  const std::int32_t sx = walk.sx, sy = walk.sy, count = walk.count;
  std::int32_t x = walk.x, y = walk.y;
  for (std::int32_t k = 0; k < count; ++k) {
    const auto i = static_cast<std::uint32_t>(FloorFixed8(y) * kFrameWidth + FloorFixed8(x));
    const std::int32_t z = _mm_cvtsi128_si32(group);
    const std::int32_t oldDepth = DepthBuffer[i];
    const __m128i pass = _mm_cmplt_epi32(group, _mm_cvtsi32_si128(oldDepth));  // lane 0
    const __m128i oldPixel = _mm_cvtsi32_si128(static_cast<std::int32_t>(FrameBuffer[i]));
    const __m128i words = _mm_packs_epi32(_mm_srai_epi32(group, kFrac8Bits), group);
    const __m128i pixel = _mm_srli_epi32(_mm_packus_epi16(words, words), 8);
    const __m128i out = _mm_or_si128(_mm_and_si128(pass, pixel), _mm_andnot_si128(pass, oldPixel));
    DepthBuffer[i] = z < oldDepth ? z : oldDepth;
    FrameBuffer[i] = static_cast<Pixel>(_mm_cvtsi128_si32(out));
    group = _mm_add_epi32(group, delta);
    x += sx;
    y += sy;
  }
}

void ShadedLine(const ShadedLineEnd& a, const ShadedLineEnd& b, const RowBand& band) {
  LineWalk walk;
  const int p = SetUpLineWalk(a.x, a.y, b.x, b.y, walk);
  if (walk.count == 0) return;
  const ShadedLineEnd& s = p ? b : a;
  const ShadedLineEnd& f = p ? a : b;
  const std::int32_t n = walk.count;
  const ShadedLineGroup step{Slope8(Diff16(f.z, s.z), n), Slope8(f.c0 - s.c0, n), Slope8(f.c1 - s.c1, n),
                             Slope8(f.c2 - s.c2, n)};
  const std::int32_t k = ClipLineWalk(walk, band);
  if (walk.count == 0) return;
  const ShadedLineGroup start{ToFixed8(s.z) + k * step.z, ToFixed8(s.c0) + k * step.c0, ToFixed8(s.c1) + k * step.c1,
                              ToFixed8(s.c2) + k * step.c2};
  (UseReferenceSpans ? ShadedLineRunReference : ShadedLineRun)(walk, start, step);
}

void ShadedLineFace(const FaceContext& face) {
  ShadedLineEnd ends[2];
  for (int e = 0; e < 2; ++e) {
    const FaceCorner& c = face.corner[e];
    MapPosition at;
    if (!NormalPosition(ViewNormals[c.vertex], at)) return;  // a normal off the map
    const Pixel colour = LightMap[MapIndex(at)];
    ends[e] = ShadedLineEnd{c.x, c.y, c.z, static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8),
                            static_cast<std::uint8_t>(colour >> 16)};
  }
  ShadedLine(ends[0], ends[1], face.band);
}

}  // namespace kelvora
