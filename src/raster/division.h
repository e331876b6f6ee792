// Exact truncating division of 32-bit fixed-point values, in SSE2: what
// TruncDiv gives, lane by lane, without the integer divider. Slopes are
// formed per edge and per span, so these sit on every renderer's set-up
// path.
#pragma once

#include "core/simd.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace kelvora {

// |v| as an unsigned value, INT32_MIN included.
inline std::uint32_t Magnitude(std::int32_t v) {
  return v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
}

// Divisors up to this size divide by multiplying with a reciprocal from
// the table; larger ones (rare: spans and edges longer than that) divide.
inline constexpr int kReciprocalLimit = 2048;

// 1 / d rounded to double and then raised by one unit in the last place,
// so that it is never below the true reciprocal.
inline constexpr auto kReciprocalsUp = [] {
  std::array<double, kReciprocalLimit + 1> r{};
  for (int d = 1; d <= kReciprocalLimit; ++d) {
    r[d] = std::bit_cast<double>(std::bit_cast<std::uint64_t>(1.0 / d) + 1);
  }
  return r;
}();

// Lanes 0 and 1 of `num` divided by `den` (not 0), truncated toward zero,
// in lanes 0 and 1 of the result; exact for every 32-bit numerator and
// every nonzero 32-bit den.
//
// For d <= 2048 the product |num| x (1/d raised) is never below the true
// quotient (every rounding is monotonic and the reciprocal is not below
// 1/d) and exceeds it by less than 2^-19 (three roundings of 2^-53 on a
// value below 2^31), while a quotient that is not whole lies at least
// 1/d >= 2^-11 below the next integer: truncation gives the integer
// quotient. A larger divisor divides in double: the correctly rounded
// quotient never reaches an integer it does not equal (a fraction is at
// least 1/|den| away from one, the rounding error at most 2^-22/|den|). In both,
// INT32_MIN / -1 converts to INT32_MIN, the wrapped value TruncDiv gives.
inline __m128i TruncDivPair(__m128i num, std::int32_t den) {
  const __m128d n = _mm_cvtepi32_pd(num);
  const std::uint32_t magnitude = Magnitude(den);
  if (magnitude <= kReciprocalLimit) {
    const double r = kReciprocalsUp[static_cast<std::size_t>(magnitude)];
    return _mm_cvttpd_epi32(_mm_mul_pd(n, _mm_set1_pd(den < 0 ? -r : r)));
  }
  return _mm_cvttpd_epi32(_mm_div_pd(n, _mm_set1_pd(static_cast<double>(den))));
}

// num[i] / den for every i, as TruncDivPair.
template <int N>
inline void TruncDivAll(const std::int32_t (&num)[N], std::int32_t den, std::int32_t (&out)[N]) {
  for (int i = 0; i + 1 < N; i += 2) {
    const __m128i q = TruncDivPair(_mm_setr_epi32(num[i], num[i + 1], 0, 0), den);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), q);
  }
  if constexpr (N % 2 == 1) {
    out[N - 1] = _mm_cvtsi128_si32(TruncDivPair(_mm_cvtsi32_si128(num[N - 1]), den));
  }
}

inline std::int32_t TruncDivOne(std::int32_t num, std::int32_t den) {
  return _mm_cvtsi128_si32(TruncDivPair(_mm_cvtsi32_si128(num), den));
}

// Four lanes of `num` divided by `den` (not 0), as TruncDivPair on each
// half, with the reciprocal looked up once.
inline __m128i TruncDivQuad(__m128i num, std::int32_t den) {
  const __m128d lo = _mm_cvtepi32_pd(num);
  const __m128d hi = _mm_cvtepi32_pd(_mm_unpackhi_epi64(num, num));
  const std::uint32_t magnitude = Magnitude(den);
  __m128i qlo, qhi;
  if (magnitude <= kReciprocalLimit) {
    const double r = kReciprocalsUp[static_cast<std::size_t>(magnitude)];
    const __m128d m = _mm_set1_pd(den < 0 ? -r : r);
    qlo = _mm_cvttpd_epi32(_mm_mul_pd(lo, m));
    qhi = _mm_cvttpd_epi32(_mm_mul_pd(hi, m));
  } else {
    const __m128d d = _mm_set1_pd(static_cast<double>(den));
    qlo = _mm_cvttpd_epi32(_mm_div_pd(lo, d));
    qhi = _mm_cvttpd_epi32(_mm_div_pd(hi, d));
  }
  return _mm_unpacklo_epi64(qlo, qhi);
}

}  // namespace kelvora
