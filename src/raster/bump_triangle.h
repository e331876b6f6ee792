// The bump-mapped triangle (RenderMode 4): an environment-mapped triangle
// whose EnvMap lookup is shifted per pixel by the slope of the BumpMap at
// the pixel's bump coordinate. Drawn by the textured-triangle scheme with
// the coordinate steps from the reciprocal of the edge height and the
// factor 255.
#pragma once

#include "core/simd.h"

#include <cstdint>
#include <type_traits>

#include "core/state.h"
#include "raster/face.h"
#include "raster/textured_scheme.h"

namespace kelvora {

struct BumpVertex {
  std::int16_t x, y, depth;
  std::uint16_t u, v;    // bump coordinate, BumpMap column and row
  std::uint16_t sx, sy;  // sphere coordinate, EnvMap column and row
};

// Lanes of the bump and sphere coordinates.
inline constexpr int kBumpLaneU = 4;
inline constexpr int kBumpLaneV = 5;
inline constexpr int kBumpLaneSx = 6;
inline constexpr int kBumpLaneSy = 7;

// `band` limits the drawing to its rows (the whole frame by default).
void BumpTriangle(const BumpVertex& a, const BumpVertex& b, const BumpVertex& c, const RowBand& band = {});

// One row, four pixels a step, and the one-pixel reference it must match.
void BumpSpan(std::int32_t y, const SpanEnd& first, const SpanEnd& second);
void BumpSpanReference(std::int32_t y, const SpanEnd& first, const SpanEnd& second);

// ModeHandler of RenderMode 4.
void BumpFace(const FaceContext& face);

// ---- The perturbed EnvMap lookup (shared with the bump-and-texture
// ---- triangle) ------------------------------------------------------------

// EnvMap column (sx >> 8) + (hL - hR) and row (sy >> 8) + (hU - hD), the
// heights of the four BumpMap neighbours of texel (v >> 8) x 512 + (u >> 8)
// taken in the index modulo 262144; unsigned shifts.
struct BumpedTexel {
  std::int32_t column, row;
  bool InMap() const { return static_cast<std::uint32_t>(column) < kMapSize && static_cast<std::uint32_t>(row) < kMapSize; }
  std::uint32_t Index() const { return static_cast<std::uint32_t>(row) * kMapSize + static_cast<std::uint32_t>(column); }
};

inline BumpedTexel BumpLookup(std::int32_t u, std::int32_t v, std::int32_t sx, std::int32_t sy) {
  const std::uint32_t t = (static_cast<std::uint32_t>(v) >> kFrac8Bits) * kMapSize + (static_cast<std::uint32_t>(u) >> kFrac8Bits);
  const int hL = BumpMap[(t - 1) & kMapIndexMask];
  const int hR = BumpMap[(t + 1) & kMapIndexMask];
  const int hU = BumpMap[(t - kMapSize) & kMapIndexMask];
  const int hD = BumpMap[(t + kMapSize) & kMapIndexMask];
  return {static_cast<std::int32_t>(static_cast<std::uint32_t>(sx) >> kFrac8Bits) + (hL - hR),
          static_cast<std::int32_t>(static_cast<std::uint32_t>(sy) >> kFrac8Bits) + (hU - hD)};
}

// The same for the four pixels of a group, with each texel's slopes read
// as one entry of the BumpMap's baked slope table, the 16-bit one where
// the map's slopes fit it (the same gx and gy as the four height reads
// above). `index` gets the EnvMap element
// row x 512 + column wrapped into the map (a harmless read where the
// texel lies off the map), `inMap` all ones where it lies on it, and
// `texel` the bump texel index t wrapped into the map. Lanes outside
// `pass` take bump texel 0 and EnvMap element 0 instead: their results are
// dropped, and reads there stay in the cache. kNarrow: BumpMap.Narrow(),
// asked once per triangle rather than once per group.
struct BumpedTexels4 {
  __m128i index, inMap, texel;
};

// Calls f(std::true_type) when the BumpMap's slopes fit the narrow table,
// f(std::false_type) otherwise, so that a span or triangle instantiates its
// group colour for the one table it reads.
template <class F>
[[gnu::always_inline]] inline void WithSlopeTable(F&& f) {
  if (BumpMap.Narrow()) {
    f(std::true_type{});
  } else {
    f(std::false_type{});
  }
}

template <bool kNarrow>
inline BumpedTexels4 BumpLookup4(__m128i u, __m128i v, __m128i sx, __m128i sy, __m128i pass) {
  const __m128i mask = _mm_and_si128(pass, _mm_set1_epi32(static_cast<int>(kMapIndexMask)));
  const __m128i t = _mm_and_si128(mask, _mm_add_epi32(_mm_slli_epi32(_mm_srli_epi32(v, kFrac8Bits), kMapRowShift),
                                                      _mm_srli_epi32(u, kFrac8Bits)));
  const Lanes4 i = TakeLanes(t);
  __m128i gx, gy;
  if constexpr (kNarrow) {
    // Each 16-bit entry is inserted straight into the low half of its lane.
    const std::uint16_t* slopes = BumpMap.NarrowTable();
    __m128i g = _mm_insert_epi16(_mm_setzero_si128(), slopes[i.i[0]], 0);
    g = _mm_insert_epi16(g, slopes[i.i[1]], 2);
    g = _mm_insert_epi16(g, slopes[i.i[2]], 4);
    g = _mm_insert_epi16(g, slopes[i.i[3]], 6);
    gx = _mm_srai_epi32(_mm_slli_epi32(g, 24), 24);
    gy = _mm_srai_epi32(_mm_slli_epi32(g, 16), 24);
  } else {
    const std::int32_t* slopes = BumpMap.SlopeTable();
    const __m128i g = _mm_setr_epi32(slopes[i.i[0]], slopes[i.i[1]], slopes[i.i[2]], slopes[i.i[3]]);
    gx = _mm_srai_epi32(_mm_slli_epi32(g, 16), 16);
    gy = _mm_srai_epi32(g, 16);
  }
  const __m128i column = _mm_add_epi32(_mm_srli_epi32(sx, kFrac8Bits), gx);
  const __m128i row = _mm_add_epi32(_mm_srli_epi32(sy, kFrac8Bits), gy);
  const __m128i offMap = _mm_and_si128(_mm_or_si128(column, row), _mm_set1_epi32(~(kMapSize - 1)));
  return {_mm_and_si128(_mm_add_epi32(_mm_slli_epi32(row, kMapRowShift), column), mask),
          _mm_cmpeq_epi32(offMap, _mm_setzero_si128()), t};
}

// SphereCoord of a view-normal component as the 16-bit coordinate the
// triangles take.
// (n x 255 + 255 in double, rounded to nearest, ties to even, by the
// processor's conversion, which gives INT32_MIN for NaN and values beyond
// 32 bits, as SphereCoord does.)
inline std::uint16_t SphereCoord16(float n) {
  return static_cast<std::uint16_t>(_mm_cvtsd_si32(_mm_set_sd(static_cast<double>(n) * 255 + 255)));
}

// A face's corners as RenderModes 4 and 7 pass them: screen position and
// depth, the TexCoord, and the SphereCoord of the view normal. False when
// a corner names no vertex.
template <class Vertex>
inline bool TexCoordAndSphereCorners(const FaceContext& face, Vertex (&v)[3]) {
  for (int k = 0; k < 3; ++k) {
    const FaceCorner& c = face.corner[k];
    if (c.vertex >= kMaxVertices) return false;
    const Vector& n = ViewNormals[c.vertex];
    const TexCoord& t = TexCoords[c.vertex];
    v[k] = {c.x, c.y, c.z, t.u, t.v, SphereCoord16(n.x), SphereCoord16(n.y)};
  }
  return true;
}

}  // namespace kelvora
