// The three directional lights, the 16-bit random generator and the
// function that turns one light and an intensity into a colour.
//
// Colour channels: channel 0 is the lowest byte of a pixel (blue), 1 the
// second (green), 2 the third (red).
#pragma once

#include "core/simd.h"

#include <cstdint>

#include "core/state.h"

namespace kelvora {

// Fields in this order; the record keeps natural alignment (two bytes of
// padding at the end), so a direction is always a properly aligned Vector.
struct Light {
  Vector direction;           // unit length once NormaliseLights has run
  std::int16_t diffuse[4];    // channels 0..2; word 3 unused
  std::int16_t ambient[4];    // channels 0..2; word 3 unused
  std::int16_t specular[4];   // channels 0..2 (also each channel's top value); word 3 only written
  std::int16_t shininess;     // 255 selects exponent 64, anything else 8
};
static_assert(sizeof(Light) == 40);

inline constexpr int kLightCount = 3;
inline constexpr std::int16_t kShininess64 = 255;

// The lights as the program starts, directions not yet normalised.
inline constexpr Light kInitialLights[kLightCount] = {
    {{0.0f, 0.0f, -1.0f}, {1, 1, 1, 0}, {1, 1, 1, 0}, {255, 255, 5, 0}, 5},
    {{-0.5f, -0.5f, -1.0f}, {1, 255, 1, 0}, {1, 1, 1, 0}, {255, 255, 255, 0}, 5},
    {{0.5f, 0.5f, -1.0f}, {13, 1, 1, 0}, {70, 30, 70, 0}, {25, 255, 255, 0}, 5},
};

inline Light LightTable[kLightCount] = {kInitialLights[0], kInitialLights[1], kInitialLights[2]};

// Shared by RandomiseLights and the bump noise; zero at start.
inline std::uint16_t RandomState = 0;

// Normalises each light's direction in place (VecNormalise).
void NormaliseLights();

// Advances RandomState (add 0x9248, rotate right by 3) and returns
// low + the top 16 bits of (high - low) * RandomState, modulo 2^16: a value
// in [low, high) for 0 <= low <= high <= 32767, low when they are equal.
std::int16_t RandomInRange(std::int16_t low, std::int16_t high);

// Reseeds RandomState from the time-stamp counter and draws new
// directions (unnormalised) and weights for all three lights.
void RandomiseLights();

// The colour of `light` at intensity d in [0, 1]: per channel
// (specular * d^e + diffuse * d + ambient) * specular / (weight sum),
// rounded to nearest, ties to even; top byte 0.
std::uint32_t ShadeLight(const Light& light, double d);

// ShadeLight's per-light constants, prepared once so that the map builders
// can shade many intensities of one light with the same arithmetic.
struct ShadeTerms {
  double specular[3], diffuse[3], ambient[3];
  double sum[3];  // the 16-bit weight sum of each channel
  bool exponent64;
};
ShadeTerms MakeShadeTerms(const Light& light);

// One channel of ShadeLight. The conversion rounds to nearest, ties to
// even; a result outside a byte (only possible with weights that break the
// table's invariants, e.g. an all-zero channel) is clamped into 0..255.
inline std::uint32_t ShadeChannel(double specular, double diffuse, double ambient, double sum,
                                  double s, double d) {
  const double value = (specular * s + diffuse * d + ambient) * specular / sum;
  const int v = _mm_cvtsd_si32(_mm_set_sd(value));  // INT32_MIN for NaN
  return static_cast<std::uint32_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

inline std::uint32_t Shade(const ShadeTerms& t, double d) {
  double s = d * d;  // d^8 by three squarings, d^64 by three more
  s *= s;
  s *= s;
  if (t.exponent64) {
    s *= s;
    s *= s;
    s *= s;
  }
  std::uint32_t colour = 0;
  for (int k = 0; k < 3; ++k) {
    colour += ShadeChannel(t.specular[k], t.diffuse[k], t.ambient[k], t.sum[k], s, d) << (8 * k);
  }
  return colour;
}

}  // namespace kelvora
