/*
 * Compares two bench JSON documents row by row, a row being one mesh, thread count and mode, and
 * tests whether the times differ by more than chance. RunBenchCompare reads both files and hands
 * them to CompareBenchFiles, which checks each into a Run, pairs the meshes and fills a Comparison
 * with rows, warnings and notes. The printer, the JSON writer and SlowerThan then only read that
 * result. Failures travel up as false with an error text, which RunBenchCompare prints and turns
 * into its return code.
 */
#include "bench/compare.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>
#include <utility>

#include "bench/stats.h"

namespace kelvora::bench {

namespace {

using nlohmann::json;

// One timed mode of one run, as read.
struct Sample {
  std::string name;
  // The two times have separate uses: medianMs gives the ratio shown, while the repetitions are
  // the samples of the significance test.
  double medianMs;
  std::vector<double> repetitions;
};

// (mesh, threads) -> mode -> the sample; the order of first appearance of
// each (mesh, threads) is kept beside it.
using Key = std::pair<std::string, int>;
// The map sorts its keys, so `order` alone remembers the document's sequence. ReadRun adds a key
// to both together, which is why later code can call rows.at() with any key from `order`.
struct Run {
  std::vector<Key> order;
  std::map<Key, std::map<int, Sample>> rows;
};

std::string Label(const CompareSide& side, const char* fallback) { return side.file.empty() ? fallback : side.file; }

std::string ThreadsText(int threads) { return std::to_string(threads) + (threads == 1 ? " thread" : " threads"); }

// A missing or mistyped field becomes "unknown" rather than an error, so an incomplete context
// never stops a comparison. Two unknowns compare equal and raise no warning in CompareContexts.
std::string Text(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "unknown";
}

int Count(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_number_integer() ? it->get<int>() : 0;
}

void ReadContext(const json& context, CompareSide& side) {
  side.commit = Text(context, "commit");
  side.date = Text(context, "date");
  side.cpu = Text(context, "cpu");
  side.compiler = Text(context, "compiler");
  side.flags = Text(context, "flags");
  side.buildType = Text(context, "build_type");
  side.spans = Text(context, "spans");
  side.processors = Count(context, "processors");
  side.processorsAllowed = Count(context, "processors_allowed");
  side.frames = Count(context, "frames");
  side.repeat = Count(context, "repeat");
  side.threads.clear();
  const auto threads = context.find("threads");
  if (threads != context.end() && threads->is_array())
    for (const json& t : *threads)
      if (t.is_number_integer()) side.threads.push_back(t.get<int>());
}

// The upper bound of a billion keeps an accepted value within an int, which the callers rely on
// when they read it again with get<int>().
bool IsCount(const json& object, const char* key, int least) {
  const auto it = object.find(key);
  return it != object.end() && it->is_number_integer() && it->get<long long>() >= least &&
         it->get<long long>() <= 1'000'000'000;
}

// Reads one document's context and rows; false with `error` (prefixed by
// the run's label) when it is not a version 2 bench document.
bool ReadRun(const json& doc, const std::string& label, CompareSide& side, Run& run, std::string& error) {
  auto fail = [&](const std::string& why) {
    error = label + ": " + why;
    return false;
  };
  // Tested before the general object check, so that an array gets the advice to time again instead
  // of the plain "not a bench JSON document".
  if (doc.is_array())
    return fail("an older bench output (an array of runs, before version " + std::to_string(kBenchJsonVersion) +
                "); time it again with this build's --bench --json");
  if (!doc.is_object()) return fail("not a bench JSON document (kelvora --bench --json writes one object)");
  const auto version = doc.find("kelvora_bench");
  if (version == doc.end()) return fail("not a bench JSON document: no \"kelvora_bench\" version");
  if (!version->is_number_integer() || version->get<long long>() != kBenchJsonVersion)
    return fail("bench JSON version " + version->dump() + "; this build reads version " +
                std::to_string(kBenchJsonVersion));
  const auto context = doc.find("context");
  if (context == doc.end() || !context->is_object()) return fail("no \"context\" object");
  const auto runs = doc.find("runs");
  if (runs == doc.end() || !runs->is_array()) return fail("no \"runs\" list");
  ReadContext(*context, side);

  for (std::size_t i = 0; i < runs->size(); ++i) {
    const json& r = (*runs)[i];
    const std::string where = "runs[" + std::to_string(i) + "]";
    if (!r.is_object()) return fail(where + " is not an object");
    const auto mesh = r.find("mesh");
    if (mesh == r.end() || !mesh->is_string()) return fail(where + " has no \"mesh\" name");
    if (!IsCount(r, "threads", 1)) return fail(where + " has no \"threads\" count");
    const auto modes = r.find("modes");
    if (modes == r.end() || !modes->is_array()) return fail(where + " has no \"modes\" list");
    const Key key{mesh->get<std::string>(), r["threads"].get<int>()};
    // This has to precede rows[key], which would create the entry and make every key look like a
    // repeat. It also keeps `order` free of duplicates.
    if (run.rows.count(key))
      return fail(where + " times " + key.first + " on " + ThreadsText(key.second) + " again");
    std::map<int, Sample>& samples = run.rows[key];
    run.order.push_back(key);
    for (std::size_t j = 0; j < modes->size(); ++j) {
      const json& m = (*modes)[j];
      const std::string at = where + ".modes[" + std::to_string(j) + "]";
      if (!m.is_object()) return fail(at + " is not an object");
      if (!IsCount(m, "mode", 0)) return fail(at + " has no \"mode\" number");
      const auto name = m.find("name");
      if (name == m.end() || !name->is_string()) return fail(at + " has no \"name\"");
      const auto median = m.find("median_ms");
      // Written as !(x > 0) so that NaN is refused too. The median must be positive because the
      // old run's median is the divisor of the ratio.
      if (median == m.end() || !median->is_number() || !(median->get<double>() > 0) ||
          !std::isfinite(median->get<double>()))
        return fail(at + ": \"median_ms\" is not a positive number");
      const auto reps = m.find("repetition_medians_ms");
      if (reps == m.end() || !reps->is_array()) return fail(at + " has no \"repetition_medians_ms\" list");
      Sample s{name->get<std::string>(), median->get<double>(), {}};
      // An empty or short list is accepted here. CompareBenchFiles refuses it later, and only if
      // its row is shared by both runs.
      for (const json& v : *reps) {
        if (!v.is_number() || !std::isfinite(v.get<double>()))
          return fail(at + ": \"repetition_medians_ms\" holds " + v.dump() + ", not a time");
        s.repetitions.push_back(v.get<double>());
      }
      const int mode = m["mode"].get<int>();
      // emplace leaves an existing entry alone and reports false, so a mode listed twice in one
      // run is an error and does not overwrite the first.
      if (!samples.emplace(mode, std::move(s)).second)
        return fail(at + " times mode " + std::to_string(mode) + " again");
    }
  }
  return true;
}

// "1, 3-5, 8": a sorted list of distinct numbers with runs joined.
std::string ListText(const std::vector<int>& values) {
  std::string text;
  for (std::size_t i = 0; i < values.size();) {
    std::size_t j = i;
    while (j + 1 < values.size() && values[j + 1] == values[j] + 1) ++j;
    if (!text.empty()) text += ", ";
    text += std::to_string(values[i]);
    // Two neighbours are listed singly and three or more become a range: {3, 4} gives "3, 4" and
    // {3, 4, 5} gives "3-5".
    if (j > i) text += (j == i + 1 ? ", " : "-") + std::to_string(values[j]);
    i = j + 1;
  }
  return text;
}

// "MESH on T threads: modes 1, 4; ..." for the given modes of each key.
std::string RowsText(const std::vector<std::pair<Key, std::vector<int>>>& rows) {
  std::string text;
  for (const auto& [key, modes] : rows) {
    if (!text.empty()) text += "; ";
    text += key.first + " on " + ThreadsText(key.second) + ": " + (modes.size() == 1 ? "mode " : "modes ") +
            ListText(modes);
  }
  return text;
}

// A mesh label of one run -> the same mesh's label in the other.
using MeshNames = std::map<std::string, std::string>;

std::string FileName(const std::string& label) {
  const std::size_t slash = label.rfind('/');
  return slash == std::string::npos ? label : label.substr(slash + 1);
}

// A mesh has one key for each thread count it was timed on, so repeats are dropped here. The
// linear search keeps the order of first appearance.
std::vector<std::string> Meshes(const Run& run) {
  std::vector<std::string> meshes;
  for (const Key& key : run.order)
    if (std::find(meshes.begin(), meshes.end(), key.first) == meshes.end()) meshes.push_back(key.first);
  return meshes;
}

// The bench labels a mesh by its path as given, so one file timed from
// two checkouts has two labels. Meshes pair by label, else by file name
// where each run has just one unpaired mesh of that name.
MeshNames PairMeshes(const Run& before, const Run& after) {
  const std::vector<std::string> a = Meshes(before), b = Meshes(after);
  MeshNames pairs;
  std::vector<std::string> restA, restB;
  // Equal labels are paired first and kept out of both rest lists, so a match by file name can't
  // take a mesh that already has its exact partner.
  for (const std::string& m : a) {
    if (std::find(b.begin(), b.end(), m) != b.end())
      pairs[m] = m;
    else
      restA.push_back(m);
  }
  for (const std::string& m : b)
    if (std::find(a.begin(), a.end(), m) == a.end()) restB.push_back(m);
  const auto named = [](const std::vector<std::string>& list, const std::string& name) {
    return std::count_if(list.begin(), list.end(), [&](const std::string& m) { return FileName(m) == name; });
  };
  for (const std::string& m : restA) {
    const std::string name = FileName(m);
    // The name must be unique on both sides. With "a/torus.asc" and "b/torus.asc" both unpaired in
    // one run, neither is matched, since either choice would be a guess. This also keeps the
    // pairing one to one, so Reversed loses no entry.
    if (named(restA, name) != 1 || named(restB, name) != 1) continue;
    pairs[m] = *std::find_if(restB.begin(), restB.end(), [&](const std::string& x) { return FileName(x) == name; });
  }
  return pairs;
}

MeshNames Reversed(const MeshNames& pairs) {
  MeshNames reversed;
  for (const auto& [a, b] : pairs) reversed[b] = a;
  return reversed;
}

// What `run` has that `other` lacks (all of it when `other` is null);
// `names` gives run's meshes' labels in other.
std::vector<std::pair<Key, std::vector<int>>> Missing(const Run& run, const Run* other, const MeshNames& names) {
  std::vector<std::pair<Key, std::vector<int>>> missing;
  for (const Key& key : run.order) {
    std::vector<int> modes;
    // Stays null when the mesh has no partner or the partner was not timed on this thread count;
    // then every mode of the key counts as missing.
    const std::map<int, Sample>* others = nullptr;
    const auto name = names.find(key.first);
    if (other && name != names.end()) {
      const auto there = other->rows.find({name->second, key.second});
      if (there != other->rows.end()) others = &there->second;
    }
    for (const auto& [mode, sample] : run.rows.at(key))
      if (!others || !others->count(mode)) modes.push_back(mode);
    // A key whose modes are all present in the other run is left out, so an empty result means
    // nothing is missing.
    if (!modes.empty()) missing.emplace_back(key, std::move(modes));
  }
  return missing;
}

// The smallest two-sided p MannWhitneyU gives for samples of m and n
// distinct values: all of one below all of the other. (Ties take the
// normal approximation, whose smallest p differs a little.)
double SmallestP(std::size_t m, std::size_t n) {
  // With an empty sample there is nothing to test, and 1 can never fall below alpha.
  if (m == 0 || n == 0) return 1;
  if (m * n <= kMaxExactPairs) {
    // 2 / C(m + n, m), the product kept in doubles.
    double orderings = 1;
    // Multiplies and divides in turn, so each partial product is itself a binomial coefficient.
    // For m = n = 4 it runs 5, 15, 35, 70, and 2 / 70 gives 0.029.
    for (std::size_t k = 1; k <= std::min(m, n); ++k)
      orderings = orderings * static_cast<double>(m + n - std::min(m, n) + k) / static_cast<double>(k);
    return std::min(1.0, 2 / orderings);
  }
  const double a = static_cast<double>(m), b = static_cast<double>(n);
  // Complete separation puts U at 0, its greatest distance from the mean mn / 2. The 0.5 is the
  // continuity correction and the root is U's standard deviation without ties; erfc(z / sqrt 2) is
  // then the two-sided tail.
  const double z = (a * b / 2 - 0.5) / std::sqrt(a * b * (a + b + 1) / 12);
  return std::min(1.0, std::erfc(z / std::sqrt(2.0)));
}

// The fewest repetitions of both runs whose test can reach alpha: 4 for
// 0.05 (2 / C(8, 4) = 0.029, where 3 gives 2 / C(6, 3) = 0.1).
std::size_t RepeatsReaching(double alpha) {
  // Starts at 2, the fewest repetitions CompareBenchFiles accepts. The loop goes on while p equals
  // alpha, because a row is significant only when its p is strictly below alpha. The cap bounds
  // the search for a tiny alpha.
  std::size_t k = 2;
  while (k < 100000 && SmallestP(k, k) >= alpha) ++k;
  return k;
}

std::string Number(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// alpha as given: 0.05, 0.01, 0.001 (up to six significant digits).
std::string AlphaText(double alpha) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", alpha);
  return text;
}

// The change in per cent, as "+12.34%"; a change that rounds to nothing
// is "+0.00%", whichever side of 1 the ratio's last bit fell.
std::string ChangeText(double ratio) {
  const double change = (ratio - 1) * 100;
  char text[32];
  // Without the test, a change of -0.001 would print as "-0.00%". A ratio of 1.25 gives "+25.00%".
  std::snprintf(text, sizeof text, "%+.2f%%", std::fabs(change) < 0.005 ? 0.0 : change);
  return text;
}

// Equal counts are written once: 5 and 5 give "5", while 5 and 8 give "5+8".
std::string CountsText(std::size_t a, std::size_t b) {
  return a == b ? std::to_string(a) : std::to_string(a) + "+" + std::to_string(b);
}

// Reads the contexts that ReadRun has stored in both sides, so it must run after both documents
// are read. Strings are compared exactly, and a difference only adds a warning: the rows and their
// p values stay as they are.
void CompareContexts(Comparison& c) {
  const CompareSide& o = c.oldSide;
  const CompareSide& n = c.newSide;
  const std::string a = Label(o, "old"), b = Label(n, "new");
  if (o.cpu != n.cpu)
    c.warnings.push_back("the runs were timed on different processors (" + a + ": " + o.cpu + "; " + b + ": " +
                         n.cpu + "): a comparison across machines misleads");
  if (o.buildType != n.buildType || o.compiler != n.compiler || o.flags != n.flags)
    c.warnings.push_back("the runs were built differently (" + a + ": " + o.buildType + ", " + o.compiler + ", " +
                         o.flags + "; " + b + ": " + n.buildType + ", " + n.compiler + ", " + n.flags + ")");
  if (o.spans != n.spans)
    c.warnings.push_back("the runs drew with different spans (" + a + ": " + o.spans + "; " + b + ": " + n.spans +
                         ")");
}

}  // namespace

bool CompareBenchFiles(const json& oldRun, const json& newRun, double alpha, Comparison& result,
                       std::string& error) {
  // `result` carries the file names in and everything else out. They are copied first because the
  // reset on the next line would wipe them, and the labels in every message depend on them.
  const std::string oldFile = result.oldSide.file, newFile = result.newSide.file;
  result = Comparison{};
  result.oldSide.file = oldFile;
  result.newSide.file = newFile;
  result.alpha = alpha;
  const std::string a = Label(result.oldSide, "old"), b = Label(result.newSide, "new");
  // The negated form refuses NaN as well as values at or beyond 0 and 1.
  if (!(alpha > 0 && alpha < 1)) {
    error = "alpha " + AlphaText(alpha) + " does not lie between 0 and 1";
    return false;
  }
  Run before, after;
  if (!ReadRun(oldRun, a, result.oldSide, before, error) || !ReadRun(newRun, b, result.newSide, after, error))
    return false;

  const MeshNames pairs = PairMeshes(before, after);
  // Both start at the largest value so that the first shared row replaces them. They are read only
  // after the check that at least one row exists.
  std::size_t fewestOld = SIZE_MAX, fewestNew = SIZE_MAX;
  // Walking the old run's order fixes the order of the result: its keys as first seen, and within
  // each key the modes ascending, as the map holds them. PrintComparison relies on the rows of one
  // key being adjacent.
  for (const Key& key : before.order) {
    const auto name = pairs.find(key.first);
    if (name == pairs.end()) continue;
    const auto there = after.rows.find({name->second, key.second});
    if (there == after.rows.end()) continue;
    for (const auto& [mode, was] : before.rows.at(key)) {
      const auto now = there->second.find(mode);
      if (now == there->second.end()) continue;
      const Sample& is = now->second;
      CompareRow row;
      // Rows carry the new run's mesh label and mode name, even where the old run used another
      // path for the same file.
      row.mesh = name->second;
      row.threads = key.second;
      row.mode = mode;
      row.name = is.name;
      row.oldMedianMs = was.medianMs;
      row.newMedianMs = is.medianMs;
      // Above 1 means the new run is slower: 2.0 ms becoming 2.5 ms gives 1.25.
      row.ratio = is.medianMs / was.medianMs;
      row.oldRepeats = was.repetitions.size();
      row.newRepeats = is.repetitions.size();
      // The test compares the repetition medians, not the two overall medians behind the ratio, so
      // a large ratio can still be insignificant when the repetitions scatter.
      row.p = MannWhitneyU(was.repetitions, is.repetitions).p;
      row.significant = row.p < alpha;
      fewestOld = std::min(fewestOld, row.oldRepeats);
      fewestNew = std::min(fewestNew, row.newRepeats);
      result.smallestP = std::max(result.smallestP, SmallestP(row.oldRepeats, row.newRepeats));
      result.rows.push_back(std::move(row));
    }
  }
  if (result.rows.empty()) {
    // Passing null as the other run makes Missing list everything, so the error shows what each
    // side holds and the reader can see why nothing matched.
    const auto has = [](const Run& run) {
      return run.order.empty() ? std::string(" has no runs") : " has " + RowsText(Missing(run, nullptr, {}));
    };
    error = a + " and " + b + " have no row in common (the same mesh, thread count and mode): " + a + has(before) +
            "; " + b + has(after);
    return false;
  }
  // Five, or more when alpha asks for more.
  const std::size_t repeat = std::max<std::size_t>(5, RepeatsReaching(alpha));
  // One shared row with fewer than two repetitions on either side refuses the whole comparison,
  // since the minimum is taken over all shared rows.
  if (fewestOld < 2 || fewestNew < 2) {
    error = "too few repetitions to test: " + a + " has " + std::to_string(fewestOld) + " per row, " + b + " " +
            std::to_string(fewestNew) + " (the test needs 2 or more of each); run both with --repeat " +
            std::to_string(repeat) + " or more";
    return false;
  }

  // Ratios are averaged geometrically so that opposite changes cancel: one row at 2 and another at
  // 0.5 give 1, where the arithmetic mean would give 1.25.
  std::vector<double> ratios;
  for (const CompareRow& row : result.rows) ratios.push_back(row.ratio);
  result.geomean = GeometricMean(ratios);

  CompareContexts(result);
  if (result.smallestP >= alpha)
    result.warnings.push_back("with " + CountsText(fewestOld, fewestNew) +
                              " repetitions the smallest p the test can give is " + Number(result.smallestP, 3) +
                              ", not below alpha " + AlphaText(alpha) + ": no row can be significant; run both with "
                              "--repeat " + std::to_string(repeat) + " or more (" +
                              std::to_string(RepeatsReaching(alpha)) + " is the fewest that can reach " +
                              AlphaText(alpha) + ")");
  for (const auto& [m, n] : pairs)
    if (m != n)
      result.notes.push_back(m + " of " + a + " is " + n + " of " + b + " (the same file name)");
  // Missing looks labels up from the run it is given to the other one, so the second pass, from
  // new to old, needs the pairs turned round.
  const MeshNames back = Reversed(pairs);
  for (const auto& [run, other, names, label] :
       {std::tuple{&before, &after, &pairs, a}, std::tuple{&after, &before, &back, b}}) {
    const auto missing = Missing(*run, other, *names);
    if (!missing.empty()) result.notes.push_back("only in " + label + ": " + RowsText(missing));
  }
  return true;
}

void PrintComparison(const Comparison& c, std::FILE* out) {
  for (const auto& [side, fallback] : {std::pair{&c.oldSide, "old"}, std::pair{&c.newSide, "new"}}) {
    std::string threads;
    for (const int t : side->threads) {
      if (!threads.empty()) threads += ',';
      threads += std::to_string(t);
    }
    const std::string processors =
        side->processors > 0 ? std::to_string(side->processorsAllowed) + " of " + std::to_string(side->processors) +
                                   " processors allowed"
                             : "processors unknown";
    std::fprintf(out, "%s  %s: commit %s, %s, %s, threads %s, %s\n", fallback, Label(*side, fallback).c_str(),
                 side->commit.c_str(), side->date.c_str(), side->cpu.c_str(),
                 threads.empty() ? "unknown" : threads.c_str(), processors.c_str());
  }
  for (const std::string& w : c.warnings) std::fprintf(out, "warning: %s\n", w.c_str());
  for (const std::string& n : c.notes) std::fprintf(out, "note: %s\n", n.c_str());

  // The column is never narrower than the summary row's own name, and grows to the longest mode
  // name over all tables so that they line up with one another.
  int nameWidth = 7;  // "geomean"
  for (const CompareRow& row : c.rows) nameWidth = std::max(nameWidth, static_cast<int>(row.name.size()));
  std::size_t tables = 0;
  for (std::size_t first = 0; first < c.rows.size();) {
    std::size_t end = first;
    // A table ends where the mesh or the thread count changes, so rows of one table must be
    // consecutive.
    while (end < c.rows.size() && c.rows[end].mesh == c.rows[first].mesh &&
           c.rows[end].threads == c.rows[first].threads)
      ++end;
    const CompareRow& head = c.rows[first];
    std::fprintf(out, "\n%s, %s\n", head.mesh.c_str(), ThreadsText(head.threads).c_str());
    std::fprintf(out, "mode  %-*s  %10s  %10s  vs old\n", nameWidth, "name", "old ms", "new ms");
    std::vector<double> olds, news, ratios;
    for (std::size_t i = first; i < end; ++i) {
      const CompareRow& row = c.rows[i];
      // A row that is not significant shows "~" in place of its change, though both medians and p
      // are still printed for the reader to judge.
      std::fprintf(out, "%4d  %-*s  %10.4f  %10.4f  %8s (p=%s n=%s)\n", row.mode, nameWidth, row.name.c_str(),
                   row.oldMedianMs, row.newMedianMs, row.significant ? ChangeText(row.ratio).c_str() : "~",
                   Number(row.p, 3).c_str(), CountsText(row.oldRepeats, row.newRepeats).c_str());
      olds.push_back(row.oldMedianMs);
      news.push_back(row.newMedianMs);
      ratios.push_back(row.ratio);
    }
    // The summary takes in every row of the table, including those marked "~", so it can show a
    // change where no single row does.
    std::fprintf(out, "      %-*s  %10.4f  %10.4f  %8s\n", nameWidth, "geomean", GeometricMean(olds),
                 GeometricMean(news), ChangeText(GeometricMean(ratios)).c_str());
    first = end;
    ++tables;
  }
  // With a single table this line would only repeat that table's own geomean.
  if (tables > 1)
    std::fprintf(out, "\ngeomean of all %zu rows: %s\n", c.rows.size(), ChangeText(c.geomean).c_str());
}

// Unlike the printed table, each row keeps its unrounded ratio and p whether significant or not,
// so a reader of the JSON can apply another threshold. ordered_json keeps the keys in the order
// written here.
nlohmann::ordered_json ComparisonJson(const Comparison& c) {
  using Json = nlohmann::ordered_json;
  auto side = [](const CompareSide& s) {
    return Json{{"file", s.file},
                {"commit", s.commit},
                {"date", s.date},
                {"cpu", s.cpu},
                {"compiler", s.compiler},
                {"flags", s.flags},
                {"build_type", s.buildType},
                {"spans", s.spans},
                {"processors", s.processors},
                {"processors_allowed", s.processorsAllowed},
                {"threads", s.threads},
                {"frames", s.frames},
                {"repeat", s.repeat}};
  };
  Json rows = Json::array();
  for (const CompareRow& r : c.rows)
    rows.push_back({{"mesh", r.mesh},
                    {"threads", r.threads},
                    {"mode", r.mode},
                    {"name", r.name},
                    {"old_median_ms", r.oldMedianMs},
                    {"new_median_ms", r.newMedianMs},
                    {"ratio", r.ratio},
                    {"old_repeats", r.oldRepeats},
                    {"new_repeats", r.newRepeats},
                    {"p", r.p},
                    {"significant", r.significant}});
  return Json{{"kelvora_bench_compare", 1}, {"alpha", c.alpha},      {"old", side(c.oldSide)},
              {"new", side(c.newSide)},    {"rows", rows},           {"geomean", c.geomean},
              {"smallest_p", c.smallestP}, {"warnings", c.warnings}, {"notes", c.notes}};
}

// `failAbove` is a ratio, not a percentage: 1.05 picks rows more than 5% slower. A row must also
// be significant, so noise alone above the limit is passed over, and a ratio exactly at the limit
// does not count.
std::vector<CompareRow> SlowerThan(const Comparison& c, double failAbove) {
  std::vector<CompareRow> slower;
  for (const CompareRow& row : c.rows)
    if (row.significant && row.ratio > failAbove) slower.push_back(row);
  return slower;
}

namespace {

bool ReadDocument(const std::string& path, json& doc, std::string& error) {
  std::error_code ec;
  // Checked first because on some systems a directory opens as a stream and fails only when read.
  // A path that does not exist gives false here and is reported by the failed open below.
  if (std::filesystem::is_directory(path, ec)) {
    error = path + ": is a directory";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot be read: " + std::strerror(errno);
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    error = path + ": cannot be read";
    return false;
  }
  // The parser throws on malformed text, and the exception stops here so that callers see only
  // false and a message. An empty file ends up here too, as empty text is not valid JSON.
  try {
    doc = json::parse(text.str());
  } catch (const json::parse_error& e) {
    error = path + ": not valid JSON (at byte " + std::to_string(e.byte) + ")";
    return false;
  }
  return true;
}

}  // namespace

int RunBenchCompare(const std::string& oldPath, const std::string& newPath, const CompareOptions& options,
                    std::FILE* out, std::FILE* err, const CompareReport& report) {
  json before, after;
  std::string error;
  Comparison c;
  // Set before the call because CompareBenchFiles keeps these names and uses them as the labels of
  // its messages.
  c.oldSide.file = oldPath;
  c.newSide.file = newPath;
  // The chain stops at the first failure, so `error` describes that one and nothing after it runs.
  if (!ReadDocument(oldPath, before, error) || !ReadDocument(newPath, after, error) ||
      !CompareBenchFiles(before, after, options.alpha, c, error)) {
    std::fprintf(err, "kelvora: %s\n", error.c_str());
    return kCompareTrouble;
  }
  // The callback sees the finished comparison and the new run's raw document before anything is
  // printed. If it returns false, the command ends as trouble with no output from here.
  if (report && !report(c, after)) return kCompareTrouble;
  // A null `out` suppresses the report only; the --fail-above check below still decides the return
  // code.
  if (out) {
    if (options.json)
      std::fprintf(out, "%s\n", ComparisonJson(c).dump(2).c_str());
    else
      PrintComparison(c, out);
  }
  // Zero or less switches the limit off, and the result is then kCompareSame even when rows are
  // significantly slower.
  if (options.failAbove <= 0) return kCompareSame;
  const std::vector<CompareRow> slower = SlowerThan(c, options.failAbove);
  if (slower.empty()) return kCompareSame;
  // The list goes to `err`, which leaves the JSON on `out` as one parsable document. A row with
  // ratio 1.25 reads "1.250x (+25.00%)".
  std::fprintf(err, "kelvora: %zu %s slower than --fail-above %s (p < %s):\n", slower.size(),
               slower.size() == 1 ? "row" : "rows", AlphaText(options.failAbove).c_str(),
               AlphaText(c.alpha).c_str());
  for (const CompareRow& row : slower)
    std::fprintf(err, "  %s, %s, mode %d %s: %.3fx (%s), p=%s\n", row.mesh.c_str(), ThreadsText(row.threads).c_str(),
                 row.mode, row.name.c_str(), row.ratio, ChangeText(row.ratio).c_str(), Number(row.p, 3).c_str());
  return kCompareSlower;
}

}  // namespace kelvora::bench
