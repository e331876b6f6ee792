// The fixed-point formats the renderers interpolate in, and their
// conversions. Every value lives in a signed 32-bit integer.
//
//   8.8   pixel or texel position, colour channel (value x 256). Edge x,
//         span u and v, channels. Positions come from 16-bit screen or
//         texture coordinates, so |value| < 2^24.
//   24.8  depth (integer depth x 256); what the DepthBuffer holds in every
//         mode but 10. A 16-bit depth gives |value| <= 32768 x 256.
//   16.16 position along a plain line (value x 65536), never negative there.
//
// Slopes are in the format of the value they step (increment per row or
// per pixel). Rules shared by every renderer:
//   - to fixed: multiply (x 256, x 65536), wrapping in 32 bits;
//   - to integer: floor, by an arithmetic shift right (negative values
//     round toward minus infinity);
//   - slopes: signed 32-bit division truncated toward zero (C++'s own);
//   - from real values: round to the nearest, ties to even (core/numeric.h).
// The wrapping helpers compute in unsigned arithmetic, so that the 32-bit
// wrap the formats rely on is defined behaviour.
#pragma once

#include <cstdint>

namespace kelvora {

inline constexpr int kFrac8Bits = 8;    // 8.8 and 24.8
inline constexpr int kFrac16Bits = 16;  // 16.16
inline constexpr std::int32_t kFixed8One = 1 << kFrac8Bits;    // 256
inline constexpr std::int32_t kFixed16One = 1 << kFrac16Bits;  // 65536

// Sum, difference and product modulo 2^32.
constexpr std::int32_t WrapAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr std::int32_t WrapSub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
constexpr std::int32_t WrapMul(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// Integer to 8.8 / 24.8: value x 256.
constexpr std::int32_t ToFixed8(std::int32_t v) { return WrapMul(v, kFixed8One); }
// 8.8 / 24.8 to integer: floor(value / 256), an arithmetic shift.
constexpr std::int32_t FloorFixed8(std::int32_t f) { return f >> kFrac8Bits; }

// Integer to 16.16: value x 65536.
constexpr std::int32_t ToFixed16(std::int32_t v) { return WrapMul(v, kFixed16One); }
// 16.16 to integer: floor(value / 65536), an arithmetic shift.
constexpr std::int32_t FloorFixed16(std::int32_t f) { return f >> kFrac16Bits; }

// Signed division truncated toward zero. A zero divisor gives 0 (an edge
// or line with no extent has no slope), and INT32_MIN / -1, which the
// processor traps on, gives INT32_MIN (its wrapped value).
constexpr std::int32_t TruncDiv(std::int32_t num, std::int32_t den) {
  if (den == 0) return 0;
  if (den == -1) return WrapSub(0, num);
  return num / den;
}

// Slope of an integer quantity over `steps` rows or pixels, in 8.8 / 24.8:
// (delta x 256) / steps, truncated toward zero.
constexpr std::int32_t Slope8(std::int32_t delta, std::int32_t steps) {
  return TruncDiv(ToFixed8(delta), steps);
}

// Slope of an integer quantity in 16.16: (delta x 65536) / steps.
constexpr std::int32_t Slope16(std::int32_t delta, std::int32_t steps) {
  return TruncDiv(ToFixed16(delta), steps);
}

}  // namespace kelvora
