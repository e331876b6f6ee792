// The frame bench's reports, from the document `--bench --json` prints
// (version 2): one self-contained HTML page with charts, a CSV table for
// spreadsheets and a Markdown table for pull requests. With a comparison
// (--bench-compare) each shows the comparison too: the page beside the new
// run's charts, the tables in place of the bench table.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/compare.h"

namespace kelvora::bench {

// Where the page's chart library is read from when the page is written:
// $KELVORA_CHART_JS when set, else Debian's libjs-chart.js as the build
// found it. It is inlined, so the page needs no network.
std::string ChartLibraryPath();

// A path of "-" writes to stdout. Each returns false with `error` saying
// why when `run` is not a bench document of version 2 or the file cannot
// be written; a file is written whole or not at all. With a comparison
// the tables do not read `run`, and the page reads it only when it is not
// null (else it shows the comparison alone).
bool WriteHtmlReport(const nlohmann::json& run, const Comparison* comparison, const std::string& path,
                     std::string& error);
// One row per mesh, thread count and mode, the clear floor first (mode
// empty): n, min, median, mean, sigma, p95, cv, outliers, trust; with a
// comparison its rows instead. Quoted as RFC 4180 asks, CRLF line ends.
bool WriteCsv(const nlohmann::json& run, const Comparison* comparison, const std::string& path,
              std::string& error);
// The context as a list, then the same table as a GitHub table; with a
// comparison its header, warnings, notes and table.
bool WriteMarkdown(const nlohmann::json& run, const Comparison* comparison, const std::string& path,
                   std::string& error);

// A frame-time histogram: kHistogramBins bins of equal width from the
// smallest sample to the 99.5th percentile (nearest rank), the last bin
// closed; samples above it are counted in `above`, non-finite ones not at
// all. When every shown sample is equal, the bins span 1 % of their value
// (1 us at 0) and the middle one holds them.
inline constexpr std::size_t kHistogramBins = 40;
struct Histogram {
  double lo = 0, width = 0;
  std::vector<std::size_t> counts;  // empty when no sample is finite
  std::size_t above = 0;
};
Histogram FrameHistogram(std::span<const double> samples);

}  // namespace kelvora::bench
