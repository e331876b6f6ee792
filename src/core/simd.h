// The 128-bit vector operations the renderers are written in. On x86-64
// they are the processor's own SSE2; on any other processor SIMDe supplies
// the same operations under the same names, with the same results.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#else
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/sse2.h>

#include <cmath>
#include <cstdint>

// SIMDe's shortcuts trade x86's results (rounding ties, NaN, range) for speed.
#if defined(SIMDE_FAST_MATH) || defined(SIMDE_FAST_NANS) || defined(SIMDE_FAST_CONVERSION_RANGE) || \
    defined(SIMDE_FAST_ROUND_TIES) || defined(SIMDE_FAST_ROUND_MODE) || defined(SIMDE_FAST_EXCEPTIONS)
#error "SIMDE_FAST_* changes results; the program needs x86's exact ones"
#endif

namespace kelvora::simd {

// x86's conversions of a double to a 32-bit integer: rounded by the current
// mode (nearest, ties to even) or truncated, and INT32_MIN for NaN and for
// anything outside the int32 range. SIMDe's own round ties away from zero
// and give INT32_MIN from 2147483647 up.
inline std::int32_t DoubleToInt32(double v, bool truncate) {
  v = truncate ? std::trunc(v) : std::nearbyint(v);
  return v >= -2147483648.0 && v < 2147483648.0 ? static_cast<std::int32_t>(v) : INT32_MIN;
}

inline __m128i ConvertPd(__m128d a, bool truncate) {
  return _mm_setr_epi32(DoubleToInt32(_mm_cvtsd_f64(a), truncate),
                        DoubleToInt32(_mm_cvtsd_f64(_mm_unpackhi_pd(a, a)), truncate), 0, 0);
}

}  // namespace kelvora::simd

#undef _mm_cvtpd_epi32
#undef _mm_cvttpd_epi32
#undef _mm_cvtsd_si32
#undef _mm_cvttsd_si32
#define _mm_cvtpd_epi32(a) ::kelvora::simd::ConvertPd((a), false)
#define _mm_cvttpd_epi32(a) ::kelvora::simd::ConvertPd((a), true)
#define _mm_cvtsd_si32(a) ::kelvora::simd::DoubleToInt32(_mm_cvtsd_f64(a), false)
#define _mm_cvttsd_si32(a) ::kelvora::simd::DoubleToInt32(_mm_cvtsd_f64(a), true)
#endif
