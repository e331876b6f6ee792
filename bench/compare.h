// kelvora --bench-compare OLD.json NEW.json: two runs of the frame bench
// (`--bench --json`) side by side. Rows are matched by mesh, thread count
// and mode; each gets the ratio of its medians and the two-sided
// Mann-Whitney U p-value over the runs' per-repetition medians.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelvora::bench {

// The bench JSON version read.
inline constexpr int kBenchJsonVersion = 2;

inline constexpr double kDefaultAlpha = 0.05;

// What the header tells of one run, from its "context" (a field missing
// there reads as "unknown", or 0).
struct CompareSide {
  // Names the run in messages and the header. CompareBenchFiles keeps what
  // the caller put here (the file's name, say); empty: "old" or "new".
  std::string file;
  std::string commit, date, cpu, compiler, flags, buildType, spans;
  int processors = 0, processorsAllowed = 0;
  std::vector<int> threads;  // the thread counts timed
  int frames = 0, repeat = 0;
};

// One (mesh, threads, mode) present in both runs.
struct CompareRow {
  // The new run's label. Meshes pair by label, else by file name (the
  // bench labels a mesh by its path as given).
  std::string mesh;
  int threads = 0;
  int mode = 0;
  std::string name;                      // the mode's name, as the new run has it
  double oldMedianMs = 0, newMedianMs = 0;  // over all frames of all repetitions
  double ratio = 0;                      // newMedianMs / oldMedianMs: above 1 is slower
  std::size_t oldRepeats = 0, newRepeats = 0;  // the repetition medians tested
  double p = 1;                          // two-sided, over the repetition medians
  bool significant = false;              // p < alpha
};

struct Comparison {
  CompareSide oldSide, newSide;
  double alpha = kDefaultAlpha;
  // In the old run's order: by mesh and thread count as it lists them,
  // then by mode.
  std::vector<CompareRow> rows;
  // Of every row's ratio, significant or not (the insignificant ones move
  // it little, and leaving them out would bias it).
  double geomean = 0;
  // The smallest p the test can give for the rows' repetition counts; at
  // or above alpha no row can be significant (one of `warnings` says so).
  double smallestP = 0;
  // Each a sentence: the runs' machines or builds differ, the repetitions
  // are too few to reach alpha.
  std::vector<std::string> warnings;
  // Each a sentence: meshes paired by file name, rows only one run has.
  std::vector<std::string> notes;
};

// Compares two parsed bench JSON documents. False, with `error` naming the
// run (CompareSide::file) and what is wrong, when either is not a version 2
// bench document, the runs have no row in common, or a run has fewer than
// two repetitions; `result` is then incomplete. 0 < alpha < 1.
bool CompareBenchFiles(const nlohmann::json& oldRun, const nlohmann::json& newRun, double alpha,
                       Comparison& result, std::string& error);

// The two-line header, the warnings and notes, then one table per mesh and
// thread count (mode, name, old and new median, the change in per cent or
// "~" when p >= alpha, p), each closed by its geometric mean; the whole
// comparison's geometric mean last when there is more than one table.
void PrintComparison(const Comparison& comparison, std::FILE* out);

// The comparison as one JSON object, keys in this order:
// "kelvora_bench_compare": 1, "alpha", "old" and "new" (the sides), "rows"
// (mesh, threads, mode, name, old_median_ms, new_median_ms, ratio,
// old_repeats, new_repeats, p, significant), "geomean", "smallest_p",
// "warnings", "notes".
nlohmann::ordered_json ComparisonJson(const Comparison& comparison);

// The significant rows slower than `failAbove` (a ratio above 1).
std::vector<CompareRow> SlowerThan(const Comparison& comparison, double failAbove);

struct CompareOptions {
  double alpha = kDefaultAlpha;
  double failAbove = 0;  // > 1: exit 1 when a significant row is slower; 0: never
  bool json = false;     // ComparisonJson instead of PrintComparison
};

// Given to RunBenchCompare, called with the comparison and the new run
// once they are read and compared, before anything is printed (the
// bench's reports); false, having said why, ends the run with
// kCompareTrouble.
using CompareReport = std::function<bool(const Comparison& comparison, const nlohmann::json& newRun)>;

inline constexpr int kCompareSame = 0;       // also: differences, none beyond failAbove
inline constexpr int kCompareSlower = 1;     // a significant row beyond failAbove
inline constexpr int kCompareTrouble = 2;    // unreadable or not comparable

// Reads both files and compares them: the comparison on `out` (none when
// it is null), a reason or the rows beyond failAbove on `err`. Returns one
// of the statuses above.
int RunBenchCompare(const std::string& oldPath, const std::string& newPath, const CompareOptions& options,
                    std::FILE* out, std::FILE* err, const CompareReport& report = {});

}  // namespace kelvora::bench
