// The vector conversions keep x86's results on every processor: ties to
// even, and INT32_MIN for NaN and for anything outside the int32 range.
#include "core/simd.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <limits>

namespace kelvora {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One input with its result under rounding and under truncation. The two part at the edge of the
// range: 2147483647.5 is a tie that rounds to 2147483648, out of range and so INT32_MIN, but
// truncates to INT32_MAX. For -2147483648.9 both columns hold INT32_MIN, once as the out-of-range
// result and once as the true truncated value.
struct DoubleCase {
  double v;
  std::int32_t nearest, truncated;
} kDoubleCases[] = {
    {0.5, 0, 0},
    {1.5, 2, 1},
    {2.5, 2, 2},
    {-0.5, 0, 0},
    {-1.5, -2, -1},
    {-2.5, -2, -2},
    {1.9, 2, 1},
    {-1.9, -2, -1},
    {4.9e-324, 0, 0},
    {2147483647.0, INT32_MAX, INT32_MAX},
    {2147483647.4, INT32_MAX, INT32_MAX},
    {2147483647.5, INT32_MIN, INT32_MAX},
    {2147483648.0, INT32_MIN, INT32_MIN},
    {-2147483647.5, INT32_MIN, -2147483647},
    {-2147483648.0, INT32_MIN, INT32_MIN},
    {-2147483648.9, INT32_MIN, INT32_MIN},
    {-2147483649.0, INT32_MIN, INT32_MIN},
    {4503599627370497.0, INT32_MIN, INT32_MIN},
    {kInf, INT32_MIN, INT32_MIN},
    {-kInf, INT32_MIN, INT32_MIN},
    {kNaN, INT32_MIN, INT32_MIN},
};

TEST(Simd, DoubleToInt32) {
  for (const DoubleCase& c : kDoubleCases) {
    const __m128d hi = _mm_setr_pd(7.0, c.v);  // the case in the upper lane too
    EXPECT_EQ(_mm_cvtsd_si32(_mm_set_sd(c.v)), c.nearest) << c.v;
    // The two results fill the low 64 bits and the upper 64 must be zero. Shifting right by 4
    // bytes brings the second result down to be read, by 8 bytes the upper half.
    const __m128i n = _mm_cvtpd_epi32(hi);
    // The 7 in the lower lane shows that an out-of-range neighbour leaves it alone.
    EXPECT_EQ(_mm_cvtsi128_si32(n), 7) << c.v;
    EXPECT_EQ(_mm_cvtsi128_si32(_mm_srli_si128(n, 4)), c.nearest) << c.v;
    EXPECT_EQ(_mm_cvtsi128_si64(_mm_srli_si128(n, 8)), 0) << c.v;
    const __m128i t = _mm_cvttpd_epi32(hi);
    EXPECT_EQ(_mm_cvtsi128_si32(_mm_srli_si128(t, 4)), c.truncated) << c.v;
    EXPECT_EQ(_mm_cvtsi128_si64(_mm_srli_si128(t, 8)), 0) << c.v;
  }
}

// Near 2^31 floats are 128 apart below and 256 above: 2147483520 is the last that fits an int32,
// and -2147483904 the first below INT32_MIN.
struct FloatCase {
  float v;
  std::int32_t nearest;
} kFloatCases[] = {
    {0.5f, 0},
    {1.5f, 2},
    {2.5f, 2},
    {-0.5f, 0},
    {-2.5f, -2},
    {8388607.5f, 8388608},
    {1e-45f, 0},
    {2147483520.0f, 2147483520},
    {2147483648.0f, INT32_MIN},
    {-2147483648.0f, INT32_MIN},
    {-2147483904.0f, INT32_MIN},
    {static_cast<float>(kInf), INT32_MIN},
    {static_cast<float>(-kInf), INT32_MIN},
    {static_cast<float>(kNaN), INT32_MIN},
};

TEST(Simd, FloatToInt32) {
  for (const FloatCase& c : kFloatCases) {
    EXPECT_EQ(_mm_cvtss_si32(_mm_set_ss(c.v)), c.nearest) << c.v;
    // _mm_store_si128 needs a 16-byte aligned address.
    alignas(16) std::int32_t lanes[4];
    // The 3 and -3 between the two copies of the case reveal lanes that are swapped or spill into
    // each other.
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_cvtps_epi32(_mm_setr_ps(3.0f, c.v, -3.0f, c.v)));
    EXPECT_EQ(lanes[0], 3) << c.v;
    EXPECT_EQ(lanes[1], c.nearest) << c.v;
    EXPECT_EQ(lanes[2], -3) << c.v;
    EXPECT_EQ(lanes[3], c.nearest) << c.v;
  }
}

// Integers that are not floats round to the nearer float, ties to even.
TEST(Simd, Int32ToFloat) {
  // A float has 24 significand bits, so above 2^24 = 16777216 odd integers lie midway between two
  // floats. 16777217 goes down and 16777219 up, each to the even significand; INT32_MAX rounds up
  // to 2^31.
  const struct {
    std::int32_t v;
    float f;
  } cases[] = {{16777217, 16777216.0f}, {16777219, 16777220.0f}, {-16777219, -16777220.0f},
               {INT32_MAX, 2147483648.0f}, {INT32_MIN, -2147483648.0f}};
  for (const auto& c : cases) {
    EXPECT_EQ(_mm_cvtss_f32(_mm_cvtsi32_ss(_mm_setzero_ps(), c.v)), c.f) << c.v;
    EXPECT_EQ(_mm_cvtss_f32(_mm_cvtepi32_ps(_mm_set1_epi32(c.v))), c.f) << c.v;
    // A double holds every int32 exactly, so no rounding is allowed here.
    EXPECT_EQ(_mm_cvtsd_f64(_mm_cvtepi32_pd(_mm_set1_epi32(c.v))), static_cast<double>(c.v)) << c.v;
  }
}

}  // namespace
}  // namespace kelvora
