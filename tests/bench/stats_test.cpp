// The bench's statistics against values worked out by hand or counted from
// the arrangements: summaries of small known sets and their trust flags,
// the Mann-Whitney U test's exact and approximate p, the geometric mean.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <map>
#include <vector>

#include "bench/stats.h"

namespace kelvora::bench {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<double> Range(int first, int last) {
  std::vector<double> v;
  for (int k = first; k <= last; ++k) v.push_back(k);
  return v;
}

// n, min, max, median, mean, sigma (n - 1), p95 (nearest rank), Tukey's
// hinges; 1..20 tells the hinges (5.5, 15.5) from interpolation type 7
// (5.75, 15.25), 1..9 from the halves without the median (2.5, 7.5).
TEST(Summarise, KnownSets) {
  const struct {
    const char* name;
    std::vector<double> samples;
    std::size_t n;
    double min, max, median, mean, stddev, p95, q1, q3;
  } cases[] = {
      // sigma^2 of 1..n is n (n + 1) / 12 = 35; p95 the 19th.
      {"1..20", Range(1, 20), 20, 1, 20, 10.5, 10.5, std::sqrt(35.0), 19, 5.5, 15.5},
      // Deviations 9 1 1 1 0 0 4 16: sigma^2 = 32 / 7; p95 the 8th of 8.
      {"2 4 4 4 5 5 7 9", {9, 4, 5, 2, 4, 7, 4, 5}, 8, 2, 9, 4.5, 5, std::sqrt(32.0 / 7), 9, 4, 6},
      // Halves 1..5 and 5..9; sigma^2 = 60 / 8; p95 the ceil(8.55) = 9th.
      {"1..9 shuffled", {7, 1, 9, 3, 5, 2, 8, 4, 6}, 9, 1, 9, 5, 5, std::sqrt(7.5), 9, 3, 7},
      // ceil(0.95 * 10) = 10: the largest.
      {"1..10", Range(1, 10), 10, 1, 10, 5.5, 5.5, std::sqrt(110.0 / 12), 10, 3, 8},
      {"one sample", {4.25}, 1, 4.25, 4.25, 4.25, 4.25, 0, 4.25, 4.25, 4.25},
      {"two samples", {3, 1}, 2, 1, 3, 2, 2, std::sqrt(2.0), 3, 1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Summary s = Summarise(c.samples);
    EXPECT_EQ(s.n, c.n);
    EXPECT_EQ(s.nonFinite, 0u);
    EXPECT_EQ(s.min, c.min);
    EXPECT_EQ(s.max, c.max);
    EXPECT_EQ(s.median, c.median);
    EXPECT_DOUBLE_EQ(s.mean, c.mean);
    EXPECT_NEAR(s.stddev, c.stddev, 1e-12);
    EXPECT_EQ(s.p95, c.p95);
    EXPECT_EQ(s.q1, c.q1);
    EXPECT_EQ(s.q3, c.q3);
    EXPECT_NEAR(s.cv, c.stddev / c.mean, 1e-12);
  }
  EXPECT_NEAR(Summarise(std::vector<double>{2, 4, 4, 4, 5, 5, 7, 9}).stddev, 2.138, 5e-4);
}

TEST(Summarise, EmptyAndNonFiniteInput) {
  const Summary empty = Summarise({});
  EXPECT_EQ(empty.n, 0u);
  EXPECT_EQ(empty.trust, Trust::kNoSamples);
  for (const double v : {empty.min, empty.max, empty.median, empty.mean, empty.stddev, empty.p95, empty.q1,
                         empty.q3, empty.cv})
    EXPECT_EQ(v, 0);
  EXPECT_STREQ(TrustText(empty.trust), "no samples");

  // NaN and infinities are counted and left out of the figures.
  const Summary s = Summarise(std::vector<double>{3, kNaN, 1, kInf, 5, -kInf, 2, 4});
  EXPECT_EQ(s.n, 5u);
  EXPECT_EQ(s.nonFinite, 3u);
  EXPECT_EQ(s.min, 1);
  EXPECT_EQ(s.max, 5);
  EXPECT_EQ(s.median, 3);
  EXPECT_EQ(s.mean, 3);
  EXPECT_EQ(s.trust, Trust::kNonFinite);
  EXPECT_EQ(Summarise(std::vector<double>{kNaN, kNaN}).trust, Trust::kNonFinite);
  EXPECT_EQ(Summarise(std::vector<double>{kNaN, kNaN}).n, 0u);
}

// 19 samples between 100 and 105 (hinges 101 and 104, fences 96.5 and
// 108.5) and planted ones far above.
std::vector<double> Core() {
  return {100, 100, 100, 101, 101, 101, 101, 102, 102, 102, 102, 103, 103, 103, 104, 104, 104, 105, 105};
}

TEST(Summarise, OutliersOutsideTheFences) {
  std::vector<double> one = Core();
  one.push_back(130);
  const Summary s = Summarise(one);
  EXPECT_EQ(s.q1, 101);
  EXPECT_EQ(s.q3, 104);
  EXPECT_EQ(s.outliers, 1u);
  // On the fence is inside: 108.5 is no outlier, 108.75 is.
  std::vector<double> fences = Core();
  fences.push_back(108.5);
  EXPECT_EQ(Summarise(fences).outliers, 0u);
  fences.back() = 108.75;
  EXPECT_EQ(Summarise(fences).outliers, 1u);
  // Below, the hinges become 101 and 103.5, the lower fence 97.25: on it
  // is inside, 97 is not.
  std::vector<double> low = Core();
  low.push_back(97.25);
  EXPECT_EQ(Summarise(low).q3, 103.5);
  EXPECT_EQ(Summarise(low).outliers, 0u);
  low.back() = 97;
  EXPECT_EQ(Summarise(low).outliers, 1u);
}

TEST(Summarise, TrustFlag) {
  std::vector<double> oneOutlier = Core();
  oneOutlier.push_back(130);  // 1 of 20: 5 %, still steady (CV 0.062)
  std::vector<double> twoOutliers = Core();
  twoOutliers.back() = 130;
  twoOutliers.push_back(131);  // 2 of 20 (CV 0.084)
  const struct {
    const char* name;
    std::vector<double> samples;
    Trust trust;
    const char* text;
  } cases[] = {
      {"100..119", Range(100, 119), Trust::kSteady, "steady"},  // CV 5.92 / 109.5 = 0.054
      {"one outlier in 20", oneOutlier, Trust::kSteady, "steady"},
      {"two outliers in 20", twoOutliers, Trust::kOutliers, "too many outliers"},
      {"50..250", {50, 100, 150, 200, 250}, Trust::kWideSpread, "spread too wide"},  // CV 0.53
      {"five equal", {7, 7, 7, 7, 7}, Trust::kSteady, "steady"},
      {"four equal", {7, 7, 7, 7}, Trust::kTooFew, "too few samples"},
      {"zero mean", {-1, 1, -1, 1, -1, 1}, Trust::kWideSpread, "spread too wide"},  // CV infinite
      {"all zero", {0, 0, 0, 0, 0}, Trust::kSteady, "steady"},
      {"with NaN", {1, 1, 1, 1, 1, kNaN}, Trust::kNonFinite, "non-finite samples"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Summary s = Summarise(c.samples);
    EXPECT_EQ(s.trust, c.trust);
    EXPECT_EQ(s.Steady(), c.trust == Trust::kSteady);
    EXPECT_STREQ(TrustText(s.trust), c.text);
  }
  EXPECT_EQ(Summarise(std::vector<double>{-1, 1, -1, 1, -1, 1}).cv, kInf);
  EXPECT_EQ(Summarise(std::vector<double>{0, 0, 0, 0, 0}).cv, 0);
}

// Either side of the CV threshold: 10 + k {-2, -1, 0, 1, 2} has mean 10
// and sigma k sqrt(10 / 4), CV 0.1581 k / 10: 0.0980 for k = 0.62, 0.1012
// for k = 0.64 (no outliers: the hinges are 10 -+ k).
TEST(Summarise, SpreadThreshold) {
  const Summary under = Summarise(std::vector<double>{8.76, 9.38, 10, 10.62, 11.24});
  EXPECT_NEAR(under.cv, 0.0980, 1e-4);
  EXPECT_EQ(under.trust, Trust::kSteady);
  const Summary over = Summarise(std::vector<double>{8.72, 9.36, 10, 10.64, 11.28});
  EXPECT_NEAR(over.cv, 0.1012, 1e-4);
  EXPECT_EQ(over.trust, Trust::kWideSpread);
}

// Exact two-sided p, counted by hand from the C(n1 + n2, n1) equally likely
// orders: twice the share of orders whose U is at most the smaller U.
TEST(MannWhitneyU, ExactSmallSamples) {
  const struct {
    const char* name;
    std::vector<double> a, b;
    double uA, uB, p;
  } cases[] = {
      // 1 of C(6, 3) = 20 orders has U = 0.
      {"3 below 3", {1, 2, 3}, {4, 5, 6}, 0, 9, 2.0 / 20},
      // 1 of C(8, 4) = 70.
      {"4 below 4", {1, 2, 3, 4}, {5, 6, 7, 8}, 0, 16, 2.0 / 70},
      // n1 = n2 = 5: of 252 orders 1, 1, 2, 3 have U = 0, 1, 2, 3. The
      // table's critical U at alpha 0.05 two-sided is 2: U = 2 is
      // significant (8 / 252), U = 3 is not (14 / 252).
      {"5 and 5, U 2", {1, 2, 3, 4, 7}, {5, 6, 8, 9, 10}, 2, 23, 8.0 / 252},
      {"5 and 5, U 3", {1, 2, 3, 4, 8}, {5, 6, 7, 9, 10}, 3, 22, 14.0 / 252},
      // U = 3 of 9: 1 + 1 + 2 + 3 = 7 of 20 orders at or below.
      {"interleaved", {1, 3, 5}, {2, 4, 6}, 3, 6, 14.0 / 20},
      // 1 of C(7, 2) = 21.
      {"2 below 5", {1, 2}, {3, 4, 5, 6, 7}, 0, 10, 2.0 / 21},
      {"1 and 1", {1}, {2}, 0, 1, 1},
      // a above b: U of a is n1 n2.
      {"3 above 3", {14, 15, 16}, {1, 2, 3}, 9, 0, 2.0 / 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MannWhitney r = MannWhitneyU(c.a, c.b);
    EXPECT_EQ(r.n1, c.a.size());
    EXPECT_EQ(r.n2, c.b.size());
    EXPECT_EQ(r.uA, c.uA);
    EXPECT_EQ(r.uB, c.uB);
    EXPECT_DOUBLE_EQ(r.p, c.p);
    EXPECT_EQ(r.method, PMethod::kExact);
    // Swapped: the same p, the Us exchanged.
    const MannWhitney s = MannWhitneyU(c.b, c.a);
    EXPECT_EQ(s.uA, c.uB);
    EXPECT_EQ(s.uB, c.uA);
    EXPECT_EQ(s.p, r.p);
    EXPECT_EQ(s.method, PMethod::kExact);
  }
}

// Every order of 6 values of a and 7 of b (1716 of them): the exact p
// against the U distribution counted by brute force.
TEST(MannWhitneyU, ExactMatchesEveryOrderCounted) {
  constexpr int kA = 6, kB = 7, kN = kA + kB;
  std::map<int, int> uCount;
  std::vector<unsigned> orders;
  for (unsigned mask = 0; mask < 1u << kN; ++mask) {
    if (std::popcount(mask) != kA) continue;
    orders.push_back(mask);
    int u = 0;
    for (int i = 0; i < kN; ++i)
      for (int j = 0; j < i; ++j) u += (mask >> i & 1) && !(mask >> j & 1);
    ++uCount[u];
  }
  ASSERT_EQ(orders.size(), 1716u);
  for (const unsigned mask : orders) {
    std::vector<double> a, b;
    for (int i = 0; i < kN; ++i) (mask >> i & 1 ? a : b).push_back(i * 0.5 - 2);
    const MannWhitney r = MannWhitneyU(a, b);
    ASSERT_EQ(r.method, PMethod::kExact);
    const int lower = static_cast<int>(std::min(r.uA, r.uB));
    int tail = 0;
    for (const auto& [u, count] : uCount)
      if (u <= lower) tail += count;
    ASSERT_DOUBLE_EQ(r.p, std::min(1.0, 2.0 * tail / 1716)) << "order " << mask;
  }
}

// Ties, worked by hand. a = 1 2 2 3 4, b = 2 3 5 6 7. Sorted: 1a 2a 2a 2b
// 3a 3b 4a 5b 6b 7b; ranks 1, 3 3 3 (for 2 3 4), 5.5 5.5, 7, 8, 9, 10.
// R_a = 1 + 3 + 3 + 5.5 + 7 = 19.5, U_a = 19.5 - 5 * 6 / 2 = 4.5, U_b =
// 25 - 4.5 = 20.5. Mean 25 / 2 = 12.5. Ties: t = 3 and 2, sum(t^3 - t) =
// 24 + 6 = 30. Variance = 25 / 12 * ((10 + 1) - 30 / (10 * 9)) = 25 / 12 *
// 32 / 3 = 200 / 9 = 22.222, sigma 4.714045. z = (|4.5 - 12.5| - 0.5) /
// sigma = 7.5 / 4.714045 = 1.590990; p = erfc(z / sqrt 2) = 0.111612.
TEST(MannWhitneyU, TiesThroughTheNormalApproximation) {
  const std::vector<double> a = {1, 2, 2, 3, 4}, b = {2, 3, 5, 6, 7};
  const MannWhitney r = MannWhitneyU(a, b);
  EXPECT_EQ(r.method, PMethod::kNormal);
  EXPECT_EQ(r.uA, 4.5);
  EXPECT_EQ(r.uB, 20.5);
  EXPECT_NEAR(r.p, 0.11161176829829, 1e-12);
  const MannWhitney s = MannWhitneyU(b, a);
  EXPECT_EQ(s.uA, 20.5);
  EXPECT_EQ(s.p, r.p);
  // Within half of the mean the continuity correction leaves p at 1.
  EXPECT_EQ(MannWhitneyU(std::vector<double>{1, 2, 3}, std::vector<double>{1, 2, 4}).p, 1);
}

// 20 and 20 is the largest exact case: p = 2 / C(40, 20); with 21 and 20
// the normal approximation: z = (|0 - 210| - 0.5) / sqrt(420 * 42 / 12).
TEST(MannWhitneyU, ExactUpToFourHundredPairs) {
  const MannWhitney exact = MannWhitneyU(Range(0, 19), Range(20, 39));
  EXPECT_EQ(exact.method, PMethod::kExact);
  EXPECT_DOUBLE_EQ(exact.p, 2.0 / 137846528820.0);
  const MannWhitney normal = MannWhitneyU(Range(0, 20), Range(21, 40));
  EXPECT_EQ(normal.method, PMethod::kNormal);
  EXPECT_EQ(normal.uA, 0);
  EXPECT_EQ(normal.uB, 420);
  EXPECT_DOUBLE_EQ(normal.p, std::erfc(209.5 / std::sqrt(420.0 * 42 / 12) / std::sqrt(2.0)));
}

TEST(MannWhitneyU, NothingToTell) {
  const std::vector<double> same = {1.5, 2.5, 3.5, 4.5};
  const MannWhitney identical = MannWhitneyU(same, same);
  EXPECT_EQ(identical.p, 1);
  EXPECT_EQ(identical.uA, 8);
  EXPECT_EQ(identical.uB, 8);

  const MannWhitney equal = MannWhitneyU(std::vector<double>{5, 5, 5}, std::vector<double>{5, 5});
  EXPECT_EQ(equal.method, PMethod::kNone);
  EXPECT_EQ(equal.p, 1);
  EXPECT_EQ(equal.uA, 3);
  EXPECT_EQ(equal.uB, 3);

  for (const MannWhitney& r : {MannWhitneyU({}, same), MannWhitneyU(same, {}), MannWhitneyU({}, {})}) {
    EXPECT_EQ(r.method, PMethod::kNone);
    EXPECT_EQ(r.p, 1);
    EXPECT_EQ(r.uA + r.uB, 0);
  }

  // Non-finite values are left out: the first exact case again.
  const MannWhitney r = MannWhitneyU(std::vector<double>{1, kNaN, 2, 3}, std::vector<double>{4, kInf, 5, 6});
  EXPECT_EQ(r.n1, 3u);
  EXPECT_EQ(r.n2, 3u);
  EXPECT_DOUBLE_EQ(r.p, 0.1);
}

TEST(GeometricMean, OfRatios) {
  EXPECT_DOUBLE_EQ(GeometricMean(std::vector<double>{2, 8}), 4);
  EXPECT_DOUBLE_EQ(GeometricMean(std::vector<double>{0.5, 2}), 1);
  EXPECT_DOUBLE_EQ(GeometricMean(std::vector<double>{1.25}), 1.25);
  EXPECT_DOUBLE_EQ(GeometricMean(std::vector<double>{1, 3, 9}), 3);
  // Refused: 0, never the mean of positive numbers.
  for (const std::vector<double>& bad : std::vector<std::vector<double>>{
           {}, {2, 0}, {2, -8}, {2, kNaN}, {2, kInf}})
    EXPECT_EQ(GeometricMean(bad), 0);
}

}  // namespace
}  // namespace kelvora::bench
