// The bench's statistics: a row's summary (spread, quartiles, outliers and
// whether the row can be trusted), the Mann-Whitney U test that tells two
// runs apart, and the geometric mean of ratios. Plain arithmetic, no I/O.
#pragma once

#include <cstddef>
#include <span>

namespace kelvora::bench {

// A row is trusted when it has at least kMinSamples samples, its
// coefficient of variation is at most kMaxSteadyCv and no more than
// kMaxOutlierPercent % of its samples lie outside the IQR fences.
// Below five samples the quartiles rest on one or two values each, so
// neither the fences nor sigma say much. A sigma of 10 % of the mean is
// what a busy desktop (frequency scaling, other processes) costs; beyond
// it no difference of a few per cent between two rows means anything.
// Tukey's fences leave about 0.7 % of a normal sample outside; a few
// frames hit by an interrupt are expected, more than one in twenty means
// something recurring disturbed the run.
inline constexpr std::size_t kMinSamples = 5;
inline constexpr double kMaxSteadyCv = 0.10;
inline constexpr std::size_t kMaxOutlierPercent = 5;

// Why a row is or is not trusted; the first rule broken, in this order.
enum class Trust {
  kSteady,
  kNonFinite,    // some samples were NaN or infinite (left out of the rest)
  kNoSamples,    // n = 0
  kTooFew,       // n < kMinSamples
  kWideSpread,   // cv > kMaxSteadyCv
  kOutliers,     // outliers * 100 > kMaxOutlierPercent * n
};

// A few words for the reason: "steady", "non-finite samples", "no
// samples", "too few samples", "spread too wide", "too many outliers".
const char* TrustText(Trust trust);

// The summary of one row's samples. Non-finite samples are counted in
// `nonFinite` and left out of everything else, `n` included. With n = 0
// every figure is 0.
struct Summary {
  std::size_t n = 0;
  std::size_t nonFinite = 0;
  double min = 0, max = 0;
  // The mean of the two middle values for even n.
  double median = 0;
  double mean = 0;
  // The sample standard deviation (divisor n - 1); 0 for n < 2.
  double stddev = 0;
  // Nearest rank: the ceil(0.95 n)-th smallest sample.
  double p95 = 0;
  // Tukey's hinges: of the n sorted samples, the lower half is the first
  // ceil(n / 2) and the upper half the last ceil(n / 2) (an odd n's median
  // belongs to both); q1 and q3 are the medians of the halves.
  double q1 = 0, q3 = 0;
  // stddev / |mean|; 0 when both are 0, infinite when only the mean is.
  double cv = 0;
  // Samples below q1 - 1.5 IQR or above q3 + 1.5 IQR (IQR = q3 - q1).
  std::size_t outliers = 0;
  Trust trust = Trust::kNoSamples;

  bool Steady() const { return trust == Trust::kSteady; }
};

Summary Summarise(std::span<const double> samples);

// How a Mann-Whitney result's p was found.
enum class PMethod {
  kNone,    // nothing to tell: a sample is empty or every value is equal; p = 1
  kExact,   // the permutation distribution of U, counted
  kNormal,  // the normal approximation, tie-corrected, continuity 0.5
};

// The exact distribution is counted when no value ties and
// n1 * n2 <= kMaxExactPairs: its counts then stay below C(40, 20)
// (about 1.4e11), exact in a double.
inline constexpr std::size_t kMaxExactPairs = 400;

struct MannWhitney {
  std::size_t n1 = 0, n2 = 0;  // the finite values of a and of b
  // U of a: the pairs (x of a, y of b) with x > y, a tie counting half;
  // uA + uB = n1 * n2.
  double uA = 0, uB = 0;
  double p = 1;  // two-sided
  PMethod method = PMethod::kNone;
};

// The Mann-Whitney U test of a against b (two-sided; the result is the
// same with a and b swapped, uA and uB exchanged). Ties get mid-ranks.
// Non-finite values are left out.
MannWhitney MannWhitneyU(std::span<const double> a, std::span<const double> b);

// exp of the mean log of `ratios`. Returns 0, never a mean of positive
// numbers, when `ratios` is empty or holds an entry that is not a finite
// positive number.
double GeometricMean(std::span<const double> ratios);

}  // namespace kelvora::bench
