#include "lighting/maps.h"

#include "core/simd.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/numeric.h"
#include "core/state.h"
#include "lighting/lights.h"
#include "mesh/normals.h"

namespace kelvora {

namespace {

inline constexpr int kMapCentre = 256;
inline constexpr Pixel kEnvTopByte = 0xFF000000u;

// The EnvMap's window around a light's centre: offsets -256..256 on each
// axis; full fall-off radius 256.
inline constexpr int kEnvReach = 256;
inline constexpr int kEnvRadiusSquared = kEnvReach * kEnvReach;
// 1.05 as the single-precision value the fall-off is scaled by.
inline constexpr double kEnvGain = static_cast<double>(1.05f);

// Channel-wise maximum of two pixels (all four bytes, unsigned).
inline Pixel MaxChannels(Pixel a, Pixel b) {
  const __m128i m = _mm_max_epu8(_mm_cvtsi32_si128(static_cast<int>(a)), _mm_cvtsi32_si128(static_cast<int>(b)));
  return static_cast<Pixel>(_mm_cvtsi128_si32(m));
}

// Normal of a LightMap texel: x/256, y/256 and -sqrt|x^2 + y^2 - 1|, each a
// float (the first two exact).
Vector LightMapNormal(int row, int column) {
  const double nx = ToFloat((column - kMapCentre) / 256.0);
  const double ny = ToFloat((row - kMapCentre) / 256.0);
  const double nz = -std::sqrt(std::fabs(nx * nx + ny * ny - 1.0));
  return Vector{static_cast<float>(nx), static_cast<float>(ny), ToFloat(nz)};
}

// ---- Fast LightMap ---------------------------------------------------------
//
// With non-negative weights and a positive weight sum every step of a
// channel's shading (squaring, products by weights, sums, the division,
// the rounding) is non-decreasing in d, so the colour is constant on any
// interval whose two ends shade alike. Each build shades the ends of
// 16384 equal intervals of (0, 1) once per light; a texel whose d falls in
// an interval with equal ends takes that colour, any other is shaded
// exactly. The result is the same as shading every texel.

inline constexpr int kShadeIntervals = 16384;
// Marks an interval whose ends differ (no shaded colour has a top byte).
inline constexpr Pixel kShadeExactly = 0xFF000000u;

Pixel ShadeByInterval[kLightCount][kShadeIntervals];
bool IntervalsValid[kLightCount];

bool ShadingIsMonotone(const ShadeTerms& t) {
  for (int k = 0; k < 3; ++k) {
    if (!(t.specular[k] >= 0 && t.diffuse[k] >= 0 && t.ambient[k] >= 0 && t.sum[k] > 0)) return false;
  }
  return true;
}

void PrepareIntervals(int l, const ShadeTerms& terms) {
  IntervalsValid[l] = ShadingIsMonotone(terms);
  if (!IntervalsValid[l]) return;
  Pixel low = Shade(terms, 0.0);
  for (int i = 0; i < kShadeIntervals; ++i) {
    const Pixel high = Shade(terms, static_cast<double>(i + 1) / kShadeIntervals);
    ShadeByInterval[l][i] = low == high ? low : kShadeExactly;
    low = high;
  }
}

// A texel's nz depends only on |x| and |y| (each 0..256); found once, and
// read along a row in order.
float NormalZ[kMapCentre + 1][kMapCentre + 1];
bool NormalZReady = false;

void FindNormalZ() {
  if (NormalZReady) return;
  for (int y = 0; y <= kMapCentre; ++y) {
    for (int x = 0; x <= kMapCentre; ++x) NormalZ[y][x] = LightMapNormal(y + kMapCentre, x + kMapCentre).z;
  }
  NormalZReady = true;
}

// A light's EnvMap offset along one axis: position - 256 * L, rounded to
// nearest (ties to even) as a 16-bit value.
inline int EnvOffset(int position, float l) {
  return RoundToInt16OrMin(static_cast<double>(position) - 256.0 * static_cast<double>(l));
}

inline bool InEnvWindow(int offset) { return offset >= -kEnvReach && offset <= kEnvReach; }

// The fall-off intensity at squared distance r2 from a light's centre.
double EnvIntensity(int r2) {
  double t = (kEnvReach - std::sqrt(static_cast<double>(r2))) * kEnvGain / 256.0;
  if (!(t < 1.0)) t = 1.0;
  if (!(t > 0.0)) t = 0.0;
  return t;
}

// ---- Fast EnvMap -----------------------------------------------------------
//
// A light's colour depends on its texel only through px^2 + py^2, so each
// build shades every squared distance below 256^2 that two offsets can
// form once per light, and everything at 256 or beyond takes the t = 0
// colour. The squared distances and their intensities never change and
// are found once.

struct EnvRing {
  std::int32_t r2;
  double t;
};
EnvRing EnvRings[kEnvRadiusSquared];  // distinct r2 < 256^2 that occur
int EnvRingCount = 0;

Pixel EnvColourByR2[kLightCount][kEnvRadiusSquared];
std::int16_t EnvColumnOffset[kLightCount][kMapSize];
std::int16_t EnvRowOffset[kLightCount][kMapSize];
int EnvFirstColumn[kLightCount], EnvEndColumn[kLightCount];

void FindEnvRings() {
  if (EnvRingCount != 0) return;
  static bool occurs[kEnvRadiusSquared];
  for (int a = 0; a < kEnvReach; ++a) {
    for (int b = 0; b <= a && a * a + b * b < kEnvRadiusSquared; ++b) occurs[a * a + b * b] = true;
  }
  for (int r2 = 0; r2 < kEnvRadiusSquared; ++r2) {
    if (occurs[r2]) EnvRings[EnvRingCount++] = EnvRing{r2, EnvIntensity(r2)};
  }
}

}  // namespace

void BuildLightMap() {
  FindNormalZ();
  ShadeTerms terms[kLightCount];
  for (int l = 0; l < kLightCount; ++l) {
    terms[l] = MakeShadeTerms(LightTable[l]);
    PrepareIntervals(l, terms[l]);
  }
  for (int row = 0; row < kMapSize; ++row) {
    Pixel* out = LightMap + row * kMapSize;
    const int y = row - kMapCentre;
    const float ny = ToFloat(y / 256.0);
    const float* nzRow = NormalZ[y < 0 ? -y : y];
    for (int column = 0; column < kMapSize; ++column) {
      const int x = column - kMapCentre;
      const Vector n{ToFloat(x / 256.0), ny, nzRow[x < 0 ? -x : x]};
      Pixel texel = 0;
      for (int l = 0; l < kLightCount; ++l) {
        const double d = VecDot(LightTable[l].direction, n);
        if (!(d > 0.0 && d < 1.0)) continue;
        Pixel colour = kShadeExactly;
        // d * 16384 is exact, so the interval's ends bracket d.
        if (IntervalsValid[l]) colour = ShadeByInterval[l][static_cast<int>(d * kShadeIntervals)];
        if (colour == kShadeExactly) colour = Shade(terms[l], d);
        texel = MaxChannels(texel, colour);
      }
      out[column] = texel;
    }
  }
}

void BuildEnvMap() {
  FindEnvRings();
  for (int l = 0; l < kLightCount; ++l) {
    const ShadeTerms terms = MakeShadeTerms(LightTable[l]);
    for (int i = 0; i < EnvRingCount; ++i) EnvColourByR2[l][EnvRings[i].r2] = Shade(terms, EnvRings[i].t);
    // The offsets grow with the position, so a light's window columns are
    // one run.
    EnvFirstColumn[l] = kMapSize;
    EnvEndColumn[l] = 0;
    for (int p = 0; p < kMapSize; ++p) {
      const int px = EnvOffset(p - kMapCentre, LightTable[l].direction.x);
      EnvColumnOffset[l][p] = static_cast<std::int16_t>(px);
      EnvRowOffset[l][p] = static_cast<std::int16_t>(EnvOffset(p - kMapCentre, LightTable[l].direction.y));
      if (InEnvWindow(px)) {
        EnvFirstColumn[l] = std::min(EnvFirstColumn[l], p);
        EnvEndColumn[l] = p + 1;
      }
    }
  }
  Pixel outside[kLightCount];  // t = 0: the ambient share
  for (int l = 0; l < kLightCount; ++l) outside[l] = ShadeLight(LightTable[l], 0.0);

  for (int row = 0; row < kMapSize; ++row) {
    Pixel* out = EnvMap + row * kMapSize;
    std::fill(out, out + kMapSize, kEnvTopByte);
    for (int l = 0; l < kLightCount; ++l) {
      const int py = EnvRowOffset[l][row];
      if (!InEnvWindow(py)) continue;
      const Pixel* colours = EnvColourByR2[l];
      const std::int16_t* columnOffset = EnvColumnOffset[l];
      for (int column = EnvFirstColumn[l]; column < EnvEndColumn[l]; ++column) {
        const int px = columnOffset[column];
        const int r2 = px * px + py * py;
        out[column] = MaxChannels(out[column], r2 < kEnvRadiusSquared ? colours[r2] : outside[l]);
      }
    }
  }
}

void BuildLightMapReference() {
  for (int row = 0; row < kMapSize; ++row) {
    for (int column = 0; column < kMapSize; ++column) {
      const Vector n = LightMapNormal(row, column);
      Pixel texel = 0;
      for (const Light& light : LightTable) {
        const double d = VecDot(light.direction, n);
        if (d > 0.0 && d < 1.0) texel = MaxChannels(texel, ShadeLight(light, d));
      }
      LightMap[row * kMapSize + column] = texel;
    }
  }
}

void BuildEnvMapReference() {
  for (int row = 0; row < kMapSize; ++row) {
    for (int column = 0; column < kMapSize; ++column) {
      Pixel texel = 0;
      for (const Light& light : LightTable) {
        const int px = EnvOffset(column - kMapCentre, light.direction.x);
        const int py = EnvOffset(row - kMapCentre, light.direction.y);
        if (!InEnvWindow(px) || !InEnvWindow(py)) continue;
        texel = MaxChannels(texel, ShadeLight(light, EnvIntensity(px * px + py * py)));
      }
      EnvMap[row * kMapSize + column] = texel | kEnvTopByte;
    }
  }
}

}  // namespace kelvora
