/*
 * Checks a software floating-point type with a 64-bit significand in two ways: against results
 * worked out by hand, and against the compiler's long double where that has 64 significand bits.
 * The hand cases build their inputs with E and compare significand and exponent through
 * ExpectExact, so a single wrong last bit shows. The random tests run the same operations in the
 * same order on both types, because each step rounds and another order could give another last
 * bit.
 */
#include "core/extended.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

namespace kelvora {
namespace {

// The lowest significand with bit 63 set. A nonzero value is held with that bit set, so 1 is
// {kTop, -63}: 2^63 * 2^-63.
constexpr std::uint64_t kTop = std::uint64_t{1} << 63;

Extended E(std::uint64_t v) { return Extended(v); }

// A value as significand * 2^exponent. 5 is 0xA000000000000000 * 2^-61, since 10 * 2^60 * 2^-61 =
// 5.
struct Exact {
  std::uint64_t significand;
  int exponent;
};

void ExpectExact(const Extended& x, Exact want, const char* what) {
  EXPECT_EQ(x.Significand(), want.significand) << what;
  EXPECT_EQ(x.Exponent(), want.exponent) << what;
}

// Results worked out by hand: ties go to the even significand.
TEST(Extended, RoundsToNearestTiesToEven) {
  // Half a unit in the last place for values from 2^63 up to 2^64, where neighbouring significands
  // are 1 apart, so adding it to such an integer makes an exact tie.
  const Extended half = E(1) / E(2);
  ExpectExact(E(UINT64_MAX) + half, {kTop, 1}, "2^64 - 1/2: up to the even 2^64");
  ExpectExact(E(UINT64_MAX - 1) + half, {UINT64_MAX - 1, 0}, "2^64 - 3/2: down to the even 2^64 - 2");
  // The extra 2^-63 lies far below the last kept bit, yet it must still break the tie. An addition
  // that dropped the shifted-out bits would round down to UINT64_MAX - 1.
  ExpectExact(E(UINT64_MAX - 1) + (half + E(1) / E(kTop)), {UINT64_MAX, 0}, "past the tie: up");
  ExpectExact(E(1) + E(1) / (E(kTop) * E(2)), {kTop, -63}, "1 + 2^-64: down to 1");
  ExpectExact(E(3) + E(1) / E(kTop), {kTop | (kTop >> 1), -62}, "3 + 2^-63: down to the even 3");
  ExpectExact(E(kTop + 1) + half, {kTop + 2, 0}, "2^63 + 3/2: up to the even 2^63 + 2");
  // The square is 2^128 - 2^65 + 1 = (2^64 - 2) * 2^64 + 1, and the trailing 1 is well under half
  // a unit, so it rounds away.
  ExpectExact(E(UINT64_MAX) * E(UINT64_MAX), {UINT64_MAX - 1, 64}, "(2^64 - 1)^2");
  ExpectExact(E(1) / E(3), {0xAAAAAAAAAAAAAAABu, -65}, "1/3");
  ExpectExact(E(2) / E(3), {0xAAAAAAAAAAAAAAABu, -64}, "2/3");
  ExpectExact(E(1) / E(10), {0xCCCCCCCCCCCCCCCDu, -67}, "1/10");
  ExpectExact(E(7) / E(10000000), {0xBBE7A23B28CAFA65u, -84}, "7/10^7");
  ExpectExact(E(0) + E(5), {0xA000000000000000u, -61}, "0 + 5");
  EXPECT_EQ(E(0).Significand(), 0u);
}

TEST(Extended, ToFloat) {
  const struct {
    Extended x;
    float f;
  } cases[] = {
      {E(16777217), 16777216.0f},  // a tie: to even
      {E(16777219), 16777220.0f},
      {E(16777217) + E(1) / E(std::uint64_t{1} << 30), 16777218.0f},  // just past the tie
      {E(1) / E(10), 0.1f},
      {E(0), 0.0f},
      {E(UINT64_MAX), 18446744073709551616.0f},
  };
  // Compared as bits, since == would take -0 for 0.
  for (const auto& c : cases) EXPECT_EQ(std::bit_cast<std::uint32_t>(static_cast<float>(c.x)), std::bit_cast<std::uint32_t>(c.f)) << c.f;
}

TEST(Extended, BeyondTheLargestFiniteValueIsInfinite) {
  Extended x = E(1);
  int steps = 0;
  // The bound on steps ends the loop should infinity never be reached.
  while (!x.Infinite() && steps < 20000) {
    x = x * E(2);
    ++steps;
  }
  EXPECT_EQ(steps, 16384);  // 2^16383 is the largest power of two
  EXPECT_TRUE((x + E(1)).Infinite());
  EXPECT_TRUE((x * E(10)).Infinite());
  EXPECT_EQ(static_cast<float>(x), INFINITY);
  // 2^189 is still finite as an Extended, so here the conversion to float itself has to overflow.
  EXPECT_EQ(static_cast<float>(E(1) * E(kTop) * E(kTop) * E(kTop)), INFINITY);  // 2^189: beyond float
}

#if LDBL_MANT_DIG == 64
// Where long double is the x87 format, every operation agrees with it bit
// for bit.
Exact Of(long double v) {
  int e = 0;
  const long double m = std::frexp(v, &e);
  // frexp gives m in [0.5, 1), so m * 2^64 is an integer from 2^63 up to 2^64 and the cast loses
  // nothing. For 1, m = 0.5 and e = 1 give {2^63, -63}.
  return {static_cast<std::uint64_t>(std::ldexp(m, 64)), e - 64};
}

TEST(Extended, AgreesWithX87LongDouble) {
  std::mt19937_64 rng(20240611);
  auto draw = [&rng] {
    // The random shift varies the length from 64 bits down to 1, mixing large and small operands;
    // 0 becomes 1 because the draws also serve as divisors.
    const std::uint64_t v = rng() >> (rng() % 64);
    return v ? v : 1;
  };
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t n1 = draw(), d1 = draw(), n2 = draw(), d2 = draw();
    const Extended a = E(n1) / E(d1), b = E(n2) / E(d2);
    const long double la = static_cast<long double>(n1) / d1, lb = static_cast<long double>(n2) / d2;
    const struct {
      Extended x;
      long double l;
      const char* op;
    } results[] = {{a, la, "/"}, {a + b, la + lb, "+"}, {a * b, la * lb, "*"}, {a / b, la / lb, "a/b"}};
    for (const auto& r : results) {
      const Exact want = Of(r.l);
      ASSERT_EQ(r.x.Significand(), want.significand) << n1 << "/" << d1 << " " << r.op << " " << n2 << "/" << d2;
      ASSERT_EQ(r.x.Exponent(), want.exponent) << n1 << "/" << d1 << " " << r.op << " " << n2 << "/" << d2;
      // a * b can come near 2^128 and a / b near 2^-128, so the float comparison is kept to
      // results strictly inside the normal float range.
      if (std::fabs(r.l) < FLT_MAX && std::fabs(r.l) > FLT_MIN) {
        ASSERT_EQ(static_cast<float>(r.x), static_cast<float>(r.l)) << n1 << "/" << d1 << " " << r.op;
      }
    }
  }
}

// The text reader's sums: integer digits, then up to seven fraction digits.
TEST(Extended, DecimalsAgreeWithX87LongDouble) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 100000; ++i) {
    // Up to 39 integer digits can pass the largest float, about 3.4e38, so some sums must become
    // infinity on both sides. With no digits at all the sum is 0.
    const int integerDigits = static_cast<int>(rng() % 40), fractionDigits = static_cast<int>(rng() % 8);
    Extended integer, fraction, scale = E(1);
    long double lInteger = 0, lFraction = 0, lScale = 1;
    std::string text;
    for (int k = 0; k < integerDigits; ++k) {
      const auto d = static_cast<std::uint64_t>(rng() % 10);
      text += static_cast<char>('0' + d);
      integer = integer * E(10) + E(d);
      lInteger = lInteger * 10 + static_cast<long double>(d);
    }
    text += '.';
    for (int k = 0; k < fractionDigits; ++k) {
      const auto d = static_cast<std::uint64_t>(rng() % 10);
      text += static_cast<char>('0' + d);
      scale = scale * E(10);
      lScale *= 10;
      // Each digit is divided by its own power of ten and rounded before it is added: .42 is 4 /
      // 10 + 2 / 100, which need not equal 42 / 100 in the last bit.
      fraction = fraction + E(d) / scale;
      lFraction += static_cast<long double>(d) / lScale;
    }
    ASSERT_EQ(std::bit_cast<std::uint32_t>(static_cast<float>(fraction + integer)),
              std::bit_cast<std::uint32_t>(static_cast<float>(lFraction + lInteger)))
        << text;
  }
}
#endif

}  // namespace
}  // namespace kelvora
