// Number conversions the whole program shares.
//
// Conversions to integers round to the nearest, ties to even, unless a
// caller says otherwise; integer divisions truncate toward zero (C++'s own
// rule). Floats are stored as 32-bit; intermediate results are doubles.
#pragma once

#include "core/simd.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace kelvora {

// Nearest integer, ties to even (the default rounding mode is never changed).
inline double RoundHalfEven(double v) { return std::nearbyint(v); }

// A float the optimiser must take as it stands: the empty asm hands it
// through a register the compiler cannot see into.
inline float Opaque(float f) {
#if defined(__x86_64__) || defined(__i386__)
  asm("" : "+x"(f));
#elif defined(__aarch64__)
  asm("" : "+w"(f));
#else
  asm("" : "+m"(f));
#endif
  return f;
}

// A double (or an extended value, rounded once, not by way of a double)
// rounded to a 32-bit float where a result is stored. Being opaque, the
// rounded value can never be replaced by the unrounded one it came from
// (GCC 12's -O3 vectoriser did that, across the normals' cross product and
// normalisation). Every narrowing whose result is used again goes through
// here.
inline float ToFloat(double v) { return Opaque(static_cast<float>(v)); }
inline float ToFloat(long double v) { return Opaque(static_cast<float>(v)); }

// Rounds to a signed 16-bit value; anything outside -32768..32767 (and NaN)
// becomes -32768, the value the processor's own conversion yields.
// The SSE2 conversion rounds by the current mode (nearest, ties to even)
// and yields INT32_MIN for NaN and anything beyond 32 bits.
inline std::int16_t RoundToInt16OrMin(double v) {
  const int r = _mm_cvtsd_si32(_mm_set_sd(v));
  if (r < -32768 || r > 32767) return INT16_MIN;
  return static_cast<std::int16_t>(r);
}

// A 16-bit difference formed modulo 2^16 and sign-extended to 32 bits.
inline std::int32_t Diff16(std::int32_t end, std::int32_t start) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(end - start));
}

// Depth entries hold either an integer depth or a float's bits (mode 10).
inline float DepthFloat(std::int32_t entry) { return std::bit_cast<float>(entry); }
inline std::int32_t DepthBits(float depth) { return std::bit_cast<std::int32_t>(depth); }

}  // namespace kelvora
