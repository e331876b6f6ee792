#include "bench/stats.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace kelvora::bench {

namespace {

// The median of the sorted v[first .. first + count - 1], count > 0.
double SortedMedian(const std::vector<double>& v, std::size_t first, std::size_t count) {
  const std::size_t mid = first + count / 2;
  return count % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// counts[u]: how many of the C(m + n, m) orderings of m values of a and n
// of b give a the U u. The largest value is either a's, beating all of b's
// (U grows by the count of b's), or b's: f(i, j)[u] = f(i - 1, j)[u - j] +
// f(i, j - 1)[u], with f(0, j) = f(i, 0) = {1}.
std::vector<double> UCounts(std::size_t m, std::size_t n) {
  std::vector<std::vector<double>> row(n + 1, std::vector<double>{1.0});  // f(0, j)
  for (std::size_t i = 1; i <= m; ++i) {
    for (std::size_t j = 1; j <= n; ++j) {
      const std::vector<double>& up = row[j];        // f(i - 1, j)
      const std::vector<double>& left = row[j - 1];  // f(i, j - 1)
      std::vector<double> next(i * j + 1, 0.0);
      for (std::size_t u = 0; u < left.size(); ++u) next[u] += left[u];
      for (std::size_t u = 0; u < up.size(); ++u) next[u + j] += up[u];
      row[j] = std::move(next);
    }
  }
  return row[n];
}

}  // namespace

const char* TrustText(Trust trust) {
  switch (trust) {
    case Trust::kSteady: return "steady";
    case Trust::kNonFinite: return "non-finite samples";
    case Trust::kNoSamples: return "no samples";
    case Trust::kTooFew: return "too few samples";
    case Trust::kWideSpread: return "spread too wide";
    case Trust::kOutliers: return "too many outliers";
  }
  return "?";
}

Summary Summarise(std::span<const double> samples) {
  Summary s;
  std::vector<double> x;
  x.reserve(samples.size());
  for (const double v : samples) {
    if (std::isfinite(v))
      x.push_back(v);
    else
      ++s.nonFinite;
  }
  s.n = x.size();
  if (s.n == 0) {
    s.trust = s.nonFinite ? Trust::kNonFinite : Trust::kNoSamples;
    return s;
  }
  std::sort(x.begin(), x.end());
  const std::size_t n = s.n;
  s.min = x.front();
  s.max = x.back();
  s.median = SortedMedian(x, 0, n);
  double sum = 0;
  for (const double v : x) sum += v;
  s.mean = sum / static_cast<double>(n);
  if (n >= 2) {
    // From the deviations, not from the sum of squares, which cancels.
    double squares = 0;
    for (const double v : x) squares += (v - s.mean) * (v - s.mean);
    s.stddev = std::sqrt(squares / static_cast<double>(n - 1));
  }
  const std::size_t rank = (95 * n + 99) / 100;  // ceil(0.95 n)
  s.p95 = x[std::max<std::size_t>(rank, 1) - 1];
  const std::size_t half = (n + 1) / 2;
  s.q1 = SortedMedian(x, 0, half);
  s.q3 = SortedMedian(x, n - half, half);
  if (s.mean != 0)
    s.cv = s.stddev / std::fabs(s.mean);
  else
    s.cv = s.stddev == 0 ? 0 : std::numeric_limits<double>::infinity();
  const double iqr = s.q3 - s.q1;
  const double low = s.q1 - 1.5 * iqr, high = s.q3 + 1.5 * iqr;
  for (const double v : x) s.outliers += v < low || v > high;

  if (s.nonFinite)
    s.trust = Trust::kNonFinite;
  else if (n < kMinSamples)
    s.trust = Trust::kTooFew;
  else if (s.cv > kMaxSteadyCv)
    s.trust = Trust::kWideSpread;
  else if (s.outliers * 100 > kMaxOutlierPercent * n)
    s.trust = Trust::kOutliers;
  else
    s.trust = Trust::kSteady;
  return s;
}

MannWhitney MannWhitneyU(std::span<const double> a, std::span<const double> b) {
  struct Value {
    double v;
    bool ofA;
  };
  std::vector<Value> all;
  all.reserve(a.size() + b.size());
  MannWhitney r;
  for (const double v : a)
    if (std::isfinite(v)) all.push_back({v, true}), ++r.n1;
  for (const double v : b)
    if (std::isfinite(v)) all.push_back({v, false}), ++r.n2;
  if (r.n1 == 0 || r.n2 == 0) return r;

  std::sort(all.begin(), all.end(), [](const Value& x, const Value& y) { return x.v < y.v; });
  const std::size_t total = all.size();
  // Mid-ranks: a run of t equal values at ranks i + 1 .. i + t gets their
  // mean. Sums of halves are exact in a double.
  double rankSumA = 0, tieTerm = 0;
  bool ties = false;
  for (std::size_t i = 0; i < total;) {
    std::size_t j = i + 1;
    while (j < total && all[j].v == all[i].v) ++j;
    const double t = static_cast<double>(j - i);
    if (j - i > 1) ties = true;
    tieTerm += t * t * t - t;
    const double rank = static_cast<double>(i + 1 + j) / 2;
    for (std::size_t k = i; k < j; ++k)
      if (all[k].ofA) rankSumA += rank;
    i = j;
  }
  const double n1 = static_cast<double>(r.n1), n2 = static_cast<double>(r.n2);
  r.uA = rankSumA - n1 * (n1 + 1) / 2;
  r.uB = n1 * n2 - r.uA;
  if (all.front().v == all.back().v) return r;  // every value equal

  if (!ties && r.n1 * r.n2 <= kMaxExactPairs) {
    // U is symmetric about n1 n2 / 2: twice the tail at the smaller U.
    const std::vector<double> counts = UCounts(r.n1, r.n2);
    const std::size_t lower = static_cast<std::size_t>(std::min(r.uA, r.uB));
    double tail = 0, orderings = 0;
    for (std::size_t u = 0; u < counts.size(); ++u) {
      if (u <= lower) tail += counts[u];
      orderings += counts[u];
    }
    r.p = std::min(1.0, 2 * tail / orderings);
    r.method = PMethod::kExact;
    return r;
  }

  const double n = static_cast<double>(total);
  const double mean = n1 * n2 / 2;
  const double variance = n1 * n2 / 12 * ((n + 1) - tieTerm / (n * (n - 1)));
  const double distance = std::fabs(r.uA - mean) - 0.5;
  r.method = PMethod::kNormal;
  if (variance <= 0 || distance <= 0) return r;  // p = 1
  const double z = distance / std::sqrt(variance);
  r.p = std::min(1.0, std::erfc(z / std::sqrt(2.0)));
  return r;
}

double GeometricMean(std::span<const double> ratios) {
  if (ratios.empty()) return 0;
  double logs = 0;
  for (const double r : ratios) {
    if (!(std::isfinite(r) && r > 0)) return 0;
    logs += std::log(r);
  }
  return std::exp(logs / static_cast<double>(ratios.size()));
}

}  // namespace kelvora::bench
