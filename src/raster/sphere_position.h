// Where a view normal falls on a 512 x 512 sphere map (the LightMap or the
// EnvMap), for the handlers that colour or texture faces by their normals.
#pragma once

#include "core/simd.h"

#include "core/numeric.h"
#include "core/state.h"

namespace kelvora {

// SphereCoord of a view-normal component: n * 255 + 255, ties to even.
int SphereCoord(float n);

struct MapPosition {
  int u, v;  // column and row
};

// True when both are columns / rows of the map. A unit normal always lies
// on the map (0 to 510); only a normal that is not finite or much longer
// than unit falls outside, and its face is then not drawn.
inline bool OnMap(int u, int v) { return u >= 0 && u < kMapSize && v >= 0 && v < kMapSize; }

// SphereCoords of one normal.
inline bool NormalPosition(const Vector& n, MapPosition& p) {
  p = {SphereCoord(n.x), SphereCoord(n.y)};
  return OnMap(p.u, p.v);
}

// SphereCoords of the mean of three normals (not renormalised); sum,
// quotient and product in double, rounded once, ties to even.
inline bool MeanNormalPosition(const Vector& a, const Vector& b, const Vector& c, MapPosition& p) {
  const double mx = (static_cast<double>(a.x) + b.x + c.x) / 3 * 255 + 255;
  const double my = (static_cast<double>(a.y) + b.y + c.y) / 3 * 255 + 255;
  if (!(mx > -1 && mx < kMapSize && my > -1 && my < kMapSize)) return false;
  p = {static_cast<int>(RoundHalfEven(mx)), static_cast<int>(RoundHalfEven(my))};
  return OnMap(p.u, p.v);
}

// The same two positions with the processor's conversion, both coordinates
// at once, for the per-face handlers. The conversion rounds to nearest,
// ties to even (the rounding RoundHalfEven follows), and turns NaN and
// values beyond int into INT_MIN (as SphereCoord does), so the results
// equal NormalPosition's and MeanNormalPosition's for every input.
inline bool FastNormalPosition(const Vector& n, MapPosition& p) {
  const __m128d c = _mm_add_pd(_mm_mul_pd(_mm_setr_pd(n.x, n.y), _mm_set1_pd(255)), _mm_set1_pd(255));
  const __m128i r = _mm_cvtpd_epi32(c);
  p = {_mm_cvtsi128_si32(r), _mm_cvtsi128_si32(_mm_srli_si128(r, 4))};
  return OnMap(p.u, p.v);
}

inline bool FastMeanNormalPosition(const Vector& a, const Vector& b, const Vector& c, MapPosition& p) {
  const __m128d sum =
      _mm_add_pd(_mm_add_pd(_mm_setr_pd(a.x, a.y), _mm_setr_pd(b.x, b.y)), _mm_setr_pd(c.x, c.y));
  const __m128d m = _mm_add_pd(_mm_mul_pd(_mm_div_pd(sum, _mm_set1_pd(3)), _mm_set1_pd(255)), _mm_set1_pd(255));
  const __m128i r = _mm_cvtpd_epi32(m);
  p = {_mm_cvtsi128_si32(r), _mm_cvtsi128_si32(_mm_srli_si128(r, 4))};
  return OnMap(p.u, p.v);
}

inline int MapIndex(const MapPosition& p) { return p.v * kMapSize + p.u; }

}  // namespace kelvora
