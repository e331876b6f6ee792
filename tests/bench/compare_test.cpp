// Comparing two bench runs: hand-made bench JSON documents with known U
// tests (the ratios, the exact p, "~", --fail-above, --alpha), the files
// refused and why, the header, warnings and notes; then runs of the real
// binary's bench compared with each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/compare.h"
#include "bench/stats.h"
#include "shell/run_binary.h"

namespace kelvora::bench {
namespace {

using nlohmann::json;
using testing::ReadText;
using testing::RunKelvora;
using testing::ScratchDir;

// Five repetitions about 1.0 and about 1.3: no overlap.
const std::vector<double> kAboutOne = {1.00, 1.01, 0.99, 1.02, 0.98};
const std::vector<double> kAboutOneThree = {1.30, 1.31, 1.29, 1.32, 1.28};
// Interleaved: U = 10 of 25, p = 2 * 87 / 252 (the counts of U <= 10 for
// two samples of five: 1 1 2 3 5 7 9 11 14 16 18).
const std::vector<double> kOdds = {1.0, 1.2, 1.4, 1.6, 1.8};
const std::vector<double> kEvens = {1.1, 1.3, 1.5, 1.7, 1.9};

struct Row {
  std::string mesh;
  int threads, mode;
  std::vector<double> reps;
};

json Context(const std::string& cpu = "Test CPU @ 3.0GHz", const std::string& flags = "-O3") {
  return {{"cpu", cpu},
          {"processors", 16},
          {"processors_allowed", 15},
          {"threads", {1}},
          {"compiler", "GCC 12.2.0"},
          {"flags", flags},
          {"build_type", "Release"},
          {"commit", "abc1234"},
          {"version", "1.0"},
          {"date", "2025-03-01T12:00:00Z"},
          {"load_start", {0.1, 0.2, 0.3}},
          {"load_end", {0.1, 0.2, 0.3}},
          {"governor", nullptr},
          {"turbo", nullptr},
          {"spans", "sse2"},
          {"frames", 8},
          {"repeat", 5}};
}

// A version 2 document: one run record per (mesh, threads), in the order
// first met; each mode's median_ms is its repetitions' median.
json Document(const std::vector<Row>& rows, json context = Context()) {
  json runs = json::array();
  for (const Row& r : rows) {
    json* run = nullptr;
    for (json& existing : runs)
      if (existing["mesh"] == r.mesh && existing["threads"] == r.threads) run = &existing;
    if (!run) {
      runs.push_back({{"mesh", r.mesh}, {"threads", r.threads}, {"vertices", 8}, {"faces", 12}, {"frames", 8},
                      {"repeat", r.reps.size()}, {"modes", json::array()}, {"commands", json::array()}});
      run = &runs.back();
    }
    (*run)["modes"].push_back({{"mode", r.mode},
                               {"name", "Mode " + std::to_string(r.mode)},
                               {"median_ms", Summarise(r.reps).median},
                               {"repetition_medians_ms", r.reps}});
  }
  return {{"kelvora_bench", 2}, {"context", std::move(context)}, {"runs", std::move(runs)}};
}

struct Outcome {
  int status;
  std::string out, err;
};

std::string Drain(std::FILE* f) {
  std::rewind(f);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  std::fclose(f);
  return text;
}

void WriteText(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

// RunBenchCompare on the two documents written as dir/old.json, dir/new.json.
Outcome Compare(const std::filesystem::path& dir, const std::string& oldText, const std::string& newText,
                const CompareOptions& options = {}) {
  WriteText(dir / "old.json", oldText);
  WriteText(dir / "new.json", newText);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const int status =
      RunBenchCompare((dir / "old.json").string(), (dir / "new.json").string(), options, out, err);
  return {status, Drain(out), Drain(err)};
}

Outcome Compare(const std::filesystem::path& dir, const json& a, const json& b, const CompareOptions& options = {}) {
  return Compare(dir, a.dump(), b.dump(), options);
}

// One row each side: the ratio of the medians, the exact p and what the
// table's last column says.
TEST(BenchCompare, RatioPAndSignificance) {
  const struct {
    const char* name;
    std::vector<double> before, after;
    double alpha;
    double ratio, p;
    const char* shown;
  } cases[] = {
      {"identical", kAboutOne, kAboutOne, 0.05, 1.0, 1.0, "~ (p=1.000 n=5)"},
      {"slower, apart", kAboutOne, kAboutOneThree, 0.05, 1.3, 2.0 / 252, "+30.00% (p=0.008 n=5)"},
      {"faster, apart", kAboutOneThree, kAboutOne, 0.05, 1 / 1.3, 2.0 / 252, "-23.08% (p=0.008 n=5)"},
      {"interleaved", kOdds, kEvens, 0.05, 1.5 / 1.4, 174.0 / 252, "~ (p=0.690 n=5)"},
      // Four against four apart: 2 / C(8, 4).
      {"four apart", {1.0, 1.01, 0.99, 1.02}, {2.0, 2.02, 1.98, 2.04}, 0.05, 2.01 / 1.005, 2.0 / 70,
       "+100.00% (p=0.029 n=4)"},
      {"four apart, alpha 0.01", {1.0, 1.01, 0.99, 1.02}, {2.0, 2.02, 1.98, 2.04}, 0.01, 2.01 / 1.005, 2.0 / 70,
       "~ (p=0.029 n=4)"},
      {"slower, alpha 0.001", kAboutOne, kAboutOneThree, 0.001, 1.3, 2.0 / 252, "~ (p=0.008 n=5)"},
      {"five against three", kAboutOne, {1.3, 1.31, 1.29}, 0.05, 1.3, 2.0 / 56, "+30.00% (p=0.036 n=5+3)"},
  };
  const auto dir = ScratchDir("compare-rows");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json before = Document({{"sample.3ds", 1, 4, c.before}}), after = Document({{"sample.3ds", 1, 4, c.after}});
    Comparison result;
    std::string error;
    ASSERT_TRUE(CompareBenchFiles(before, after, c.alpha, result, error)) << error;
    ASSERT_EQ(result.rows.size(), 1u);
    const CompareRow& row = result.rows[0];
    EXPECT_EQ(row.mesh, "sample.3ds");
    EXPECT_EQ(row.threads, 1);
    EXPECT_EQ(row.mode, 4);
    EXPECT_EQ(row.name, "Mode 4");
    EXPECT_DOUBLE_EQ(row.ratio, c.ratio);
    EXPECT_DOUBLE_EQ(row.p, c.p);
    EXPECT_EQ(row.significant, c.p < c.alpha);
    EXPECT_DOUBLE_EQ(result.geomean, c.ratio);

    const Outcome o = Compare(dir, before, after, {c.alpha, 0, false});
    EXPECT_EQ(o.status, kCompareSame) << o.err;
    EXPECT_NE(o.out.find("   4  Mode 4   "), std::string::npos) << o.out;
    EXPECT_NE(o.out.find(std::string("  ") + c.shown + "\n"), std::string::npos) << o.out;
  }
}

// Two tables and a third mesh only one side has: the header, the notes and
// warnings, each table's geometric mean and the whole comparison's.
TEST(BenchCompare, TablesHeaderNotesAndWarnings) {
  const auto dir = ScratchDir("compare-tables");
  const json before = Document({{"sample.3ds", 1, 1, kAboutOne},
                                {"sample.3ds", 1, 4, kAboutOneThree},
                                {"sample.3ds", 4, 1, kOdds},
                                {"torus.asc", 1, 2, kAboutOne}});
  const json after = Document({{"sample.3ds", 1, 1, kAboutOneThree},
                               {"sample.3ds", 1, 4, kAboutOne},
                               {"sample.3ds", 1, 7, kAboutOne},
                               {"sample.3ds", 4, 1, kEvens}},
                              Context("Other CPU", "-O2"));
  const Outcome o = Compare(dir, before, after);
  ASSERT_EQ(o.status, kCompareSame) << o.err;
  const std::string a = (dir / "old.json").string(), b = (dir / "new.json").string();
  for (const std::string& line : {
           "old  " + a +
               ": commit abc1234, 2025-03-01T12:00:00Z, Test CPU @ 3.0GHz, threads 1, 15 of 16 processors allowed\n",
           "new  " + b + ": commit abc1234, 2025-03-01T12:00:00Z, Other CPU, threads 1, 15 of 16 processors allowed\n",
           "warning: the runs were timed on different processors (" + a + ": Test CPU @ 3.0GHz; " + b +
               ": Other CPU): a comparison across machines misleads\n",
           "warning: the runs were built differently (" + a + ": Release, GCC 12.2.0, -O3; " + b +
               ": Release, GCC 12.2.0, -O2)\n",
           "note: only in " + a + ": torus.asc on 1 thread: mode 2\n",
           "note: only in " + b + ": sample.3ds on 1 thread: mode 7\n",
           std::string("\nsample.3ds, 1 thread\nmode  name         old ms      new ms  vs old\n"),
           std::string("   1  Mode 1       1.0000      1.3000   +30.00% (p=0.008 n=5)\n"),
           std::string("   4  Mode 4       1.3000      1.0000   -23.08% (p=0.008 n=5)\n"),
           // sqrt(1.3) and sqrt(1.3 / 1.3): the change 0.
           std::string("      geomean      1.1402      1.1402    +0.00%\n"),
           std::string("\nsample.3ds, 4 threads\n"),
           std::string("   1  Mode 1       1.4000      1.5000         ~ (p=0.690 n=5)\n"),
           // (1.3 * (1 / 1.3) * 1.5 / 1.4) ^ (1 / 3), insignificant rows counted.
           std::string("\ngeomean of all 3 rows: +2.33%\n"),
       })
    EXPECT_NE(o.out.find(line), std::string::npos) << line << "\n--- in ---\n" << o.out;
  EXPECT_EQ(o.err, "");

  const Outcome j = Compare(dir, before, after, {kDefaultAlpha, 0, true});
  ASSERT_EQ(j.status, kCompareSame) << j.err;
  const json doc = json::parse(j.out);
  EXPECT_EQ(doc["kelvora_bench_compare"], 1);
  EXPECT_EQ(doc["alpha"], 0.05);
  EXPECT_EQ(doc["old"]["cpu"], "Test CPU @ 3.0GHz");
  EXPECT_EQ(doc["new"]["flags"], "-O2");
  ASSERT_EQ(doc["rows"].size(), 3u);
  const json& first = doc["rows"][0];
  EXPECT_EQ(first["mesh"], "sample.3ds");
  EXPECT_EQ(first["threads"], 1);
  EXPECT_EQ(first["mode"], 1);
  EXPECT_EQ(first["old_median_ms"], 1.0);
  EXPECT_EQ(first["new_median_ms"], 1.3);
  EXPECT_DOUBLE_EQ(first["ratio"].get<double>(), 1.3);
  EXPECT_DOUBLE_EQ(first["p"].get<double>(), 2.0 / 252);
  EXPECT_EQ(first["significant"], true);
  EXPECT_EQ(doc["rows"][2]["significant"], false);
  EXPECT_NEAR(doc["geomean"].get<double>(), std::cbrt(1.5 / 1.4), 1e-12);
  EXPECT_EQ(doc["warnings"].size(), 2u);
  EXPECT_EQ(doc["notes"].size(), 2u);
}

// One file timed from two checkouts: its labels differ, its file name
// pairs it, unless that name is not one mesh's on each side.
TEST(BenchCompare, PairsMeshesByFileName) {
  const struct {
    const char* name;
    std::vector<std::string> before, after;
    std::size_t rows;
    const char* note;  // or, with no rows, the start of the error
  } cases[] = {
      {"two checkouts", {"/a/data/sample.3ds", "built-in object"}, {"/b/data/sample.3ds", "built-in object"}, 2,
       "/a/data/sample.3ds of old.json is /b/data/sample.3ds of new.json (the same file name)"},
      {"labels first", {"/a/m.3ds", "/b/m.3ds"}, {"/b/m.3ds"}, 1, "only in old.json: /a/m.3ds on 1 thread: mode 1"},
      {"two of one name", {"/a/x/m.3ds", "/a/y/m.3ds"}, {"/b/m.3ds"}, 0,
       "old.json and new.json have no row in common"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Row> a, b;
    for (const std::string& m : c.before) a.push_back({m, 1, 1, kAboutOne});
    for (const std::string& m : c.after) b.push_back({m, 1, 1, kAboutOne});
    Comparison result;
    result.oldSide.file = "old.json";
    result.newSide.file = "new.json";
    std::string error;
    const bool compared = CompareBenchFiles(Document(a), Document(b), kDefaultAlpha, result, error);
    ASSERT_EQ(compared, c.rows > 0) << error;
    if (!compared) {
      EXPECT_EQ(error.rfind(c.note, 0), 0u) << error;
      continue;
    }
    ASSERT_EQ(result.rows.size(), c.rows);
    EXPECT_EQ(result.rows[0].mesh, c.after[0]);
    ASSERT_EQ(result.notes.size(), 1u);
    EXPECT_EQ(result.notes[0], c.note);
  }
}

// Only significant rows beyond the ratio fail the comparison, and each is
// named; the 1.21 of an interleaved row does not count.
TEST(BenchCompare, FailAbove) {
  const auto dir = ScratchDir("compare-fail");
  const json before = Document({{"sample.3ds", 1, 1, kAboutOne}, {"sample.3ds", 1, 4, kOdds}});
  const json after = Document({{"sample.3ds", 1, 1, kAboutOneThree}, {"sample.3ds", 1, 4, {1.1, 1.3, 1.7, 1.9, 2.1}}});
  const struct {
    double failAbove;
    int status;
    const char* err;
  } cases[] = {
      {1.1, kCompareSlower,
       "kelvora: 1 row slower than --fail-above 1.1 (p < 0.05):\n"
       "  sample.3ds, 1 thread, mode 1 Mode 1: 1.300x (+30.00%), p=0.008\n"},
      {1.5, kCompareSame, ""},
      {0, kCompareSame, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failAbove);
    const Outcome o = Compare(dir, before, after, {kDefaultAlpha, c.failAbove, false});
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.err, c.err);
    EXPECT_NE(o.out.find("   4  Mode 4       1.4000      1.7000         ~ (p=0.421 n=5)"), std::string::npos)
        << o.out;
  }
}

// Too few repetitions for alpha: compared, with the warning.
TEST(BenchCompare, WarnsWhenTheRepetitionsCannotReachAlpha) {
  const auto dir = ScratchDir("compare-few");
  const struct {
    std::vector<double> reps;
    double alpha;
    const char* warning;  // null: none
  } cases[] = {
      {{1.0, 1.1, 1.2}, 0.05,
       "warning: with 3 repetitions the smallest p the test can give is 0.100, not below alpha 0.05: no row can "
       "be significant; run both with --repeat 5 or more (4 is the fewest that can reach 0.05)\n"},
      {{1.0, 1.1}, 0.05,
       "warning: with 2 repetitions the smallest p the test can give is 0.333, not below alpha 0.05: no row can "
       "be significant; run both with --repeat 5 or more (4 is the fewest that can reach 0.05)\n"},
      {kOdds, 0.005,
       "warning: with 5 repetitions the smallest p the test can give is 0.008, not below alpha 0.005: no row can "
       "be significant; run both with --repeat 6 or more (6 is the fewest that can reach 0.005)\n"},
      {{1.0, 1.1, 1.2, 1.3}, 0.05, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reps.size());
    const Outcome o = Compare(dir, Document({{"m", 1, 1, c.reps}}), Document({{"m", 1, 1, c.reps}}),
                              {c.alpha, 0, false});
    EXPECT_EQ(o.status, kCompareSame) << o.err;
    if (c.warning) {
      EXPECT_NE(o.out.find(c.warning), std::string::npos) << o.out;
    } else {
      EXPECT_EQ(o.out.find("warning"), std::string::npos) << o.out;
    }
  }
}

// What cannot be compared: exit 2, nothing on stdout, the reason naming
// the file.
TEST(BenchCompare, RefusesWhatItCannotCompare) {
  const auto dir = ScratchDir("compare-refused");
  const std::string a = (dir / "old.json").string(), b = (dir / "new.json").string();
  const std::string good = Document({{"sample.3ds", 1, 1, kAboutOne}, {"sample.3ds", 1, 4, kAboutOne}}).dump();
  json noMedian = Document({{"m", 1, 1, kAboutOne}});
  noMedian["runs"][0]["modes"][0].erase("median_ms");
  json nullRep = Document({{"m", 1, 1, kAboutOne}});
  nullRep["runs"][0]["modes"][0]["repetition_medians_ms"][2] = nullptr;
  json twice = Document({{"m", 1, 1, kAboutOne}});
  twice["runs"].push_back(twice["runs"][0]);
  const struct {
    const char* name;
    std::string before, after;
    std::string err;
  } cases[] = {
      {"no row in common", good,
       Document({{"torus.asc", 1, 1, kAboutOne}, {"sample.3ds", 4, 1, kAboutOne}, {"sample.3ds", 1, 2, kAboutOne},
                 {"sample.3ds", 1, 3, kAboutOne}, {"sample.3ds", 1, 5, kAboutOne}})
           .dump(),
       a + " and " + b + " have no row in common (the same mesh, thread count and mode): " + a +
           " has sample.3ds on 1 thread: modes 1, 4; " + b +
           " has torus.asc on 1 thread: mode 1; sample.3ds on 4 threads: mode 1; sample.3ds on 1 thread: modes "
           "2, 3, 5"},
      {"no runs", good, Document({}).dump(),
       a + " and " + b + " have no row in common (the same mesh, thread count and mode): " + a +
           " has sample.3ds on 1 thread: modes 1, 4; " + b + " has no runs"},
      {"one repetition", good, Document({{"sample.3ds", 1, 1, {1.0}}}).dump(),
       "too few repetitions to test: " + a + " has 5 per row, " + b +
           " 1 (the test needs 2 or more of each); run both with --repeat 5 or more"},
      {"version 1", "[{\"mesh\": \"sample.3ds\", \"threads\": 1, \"modes\": []}]", good,
       a + ": an older bench output (an array of runs, before version 2); time it again with this build's --bench "
           "--json"},
      {"version 3", good, "{\"kelvora_bench\": 3, \"context\": {}, \"runs\": []}",
       b + ": bench JSON version 3; this build reads version 2"},
      {"no version", "{\"runs\": []}", good, a + ": not a bench JSON document: no \"kelvora_bench\" version"},
      {"a number", good, "42", b + ": not a bench JSON document (kelvora --bench --json writes one object)"},
      {"no median", good, noMedian.dump(), b + ": runs[0].modes[0]: \"median_ms\" is not a positive number"},
      {"null repetition", nullRep.dump(), good,
       a + ": runs[0].modes[0]: \"repetition_medians_ms\" holds null, not a time"},
      {"mesh twice", twice.dump(), good, a + ": runs[1] times m on 1 thread again"},
      {"not JSON", good, "{\"kelvora_bench\": 2,", b + ": not valid JSON (at byte 21)"},
      {"empty", "", good, a + ": not valid JSON (at byte 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = Compare(dir, c.before, c.after);
    EXPECT_EQ(o.status, kCompareTrouble);
    EXPECT_EQ(o.err, "kelvora: " + c.err + "\n");
    EXPECT_EQ(o.out, "");
  }

  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  EXPECT_EQ(RunBenchCompare((dir / "missing.json").string(), a, {}, out, err), kCompareTrouble);
  EXPECT_EQ(Drain(err),
            "kelvora: " + (dir / "missing.json").string() + ": cannot be read: No such file or directory\n");
  EXPECT_EQ(Drain(out), "");
}

// The command line: its refusals, and a comparison through the program.
TEST(BenchCompare, CommandLine) {
  const auto dir = ScratchDir("compare-cli");
  WriteText(dir / "a.json", Document({{"sample.3ds", 1, 1, kAboutOne}}).dump());
  WriteText(dir / "b.json", Document({{"sample.3ds", 1, 1, kAboutOneThree}}).dump());
  const struct {
    std::vector<std::string> args;
    int status;
    const char* text;  // in stdout for 0 and 1, in stderr for 2
  } cases[] = {
      {{"--bench-compare", "a.json", "b.json"}, 0, "   1  Mode 1       1.0000      1.3000   +30.00% (p=0.008 n=5)"},
      {{"--bench-compare", "a.json", "b.json", "--json"}, 0, "\"kelvora_bench_compare\": 1"},
      {{"--bench-compare", "a.json", "b.json", "--fail-above", "1.2"}, 1, "+30.00%"},
      {{"--bench-compare", "a.json", "b.json", "--fail-above", "1.4"}, 0, "+30.00%"},
      {{"--bench-compare", "a.json", "b.json", "--alpha", "0.001"}, 0, "~ (p=0.008 n=5)"},
      {{"--bench-compare", "a.json", "b.json", "--alpha", "1"}, 2, "--alpha: must lie between 0 and 1, as 0.05"},
      {{"--bench-compare", "a.json", "b.json", "--alpha", "0"}, 2, "--alpha: must lie between 0 and 1, as 0.05"},
      {{"--bench-compare", "a.json", "b.json", "--fail-above", "0.95"}, 2,
       "--fail-above: must be a ratio above 1, as 1.05"},
      {{"--bench-compare", "a.json"}, 2, "--bench-compare"},
      {{"--bench-compare", "a.json", "b.json", "mesh.3ds"}, 2, "--bench-compare: takes no MESH"},
      {{"--bench-compare", "a.json", "b.json", "--bench"}, 2, "excludes"},
      {{"--alpha", "0.01"}, 2, "--alpha requires --bench-compare"},
      {{"--json"}, 2, "--json: needs --bench or --bench-compare"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 1]);
    const auto r = RunKelvora(c.args, dir, {.captureStdout = true});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE((c.status == 2 ? r.err : r.out).find(c.text), std::string::npos) << r.out << r.err;
  }
}

// Sets a variable of the environment for one scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~ScopedVariable() { ::unsetenv(name_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
};

const std::string kSample = std::string(KELVORA_DATA_DIR) + "/sample.3ds";

// A bench run of mode 1 on the sample mesh (8 frames, `repeat` times) as
// dir/NAME; its JSON parsed, or a discarded value when it is not JSON.
json BenchRun(const std::filesystem::path& dir, const std::string& name, int repeat = 5) {
  const std::string path = (dir / name).string();
  const auto r = RunKelvora(
      {"--bench", kSample, "--json", "--repeat", std::to_string(repeat), "--frames", "8", "--modes", "1"}, dir,
      {.stdoutPath = path.c_str(), .timeoutMs = 120000});
  EXPECT_EQ(r.status, 0) << r.err;
  return json::parse(ReadText(path), nullptr, false);
}

bool IsVersion2(const json& doc) { return doc.is_object() && doc.value("kelvora_bench", 0) == 2; }

// The line of `row` in a printed comparison.
std::string TableLine(const std::string& table, const CompareRow& row) {
  const std::string head = (row.mode < 10 ? "   " : "  ") + std::to_string(row.mode) + "  " + row.name + " ";
  const std::size_t at = table.find(head);
  return at == std::string::npos ? "" : table.substr(at, table.find('\n', at) - at);
}

// Two runs of the same build through the program: every row matched, the
// table's "~" exactly where p >= alpha, and a run against itself "~" with
// p = 1. Whether two separate runs differ is left untested: each run's
// repetitions sit close together, so any drift of the machine between the
// runs (load, clock) separates them completely, and the test rightly calls
// that a difference.
TEST(BenchCompareBinary, TheSameBuildTwice) {
  const auto dir = ScratchDir("compare-same");
  const json first = BenchRun(dir, "first.json");
  ASSERT_TRUE(IsVersion2(first)) << first;
  BenchRun(dir, "second.json");
  for (const char* other : {"first.json", "second.json"}) {
    SCOPED_TRACE(other);
    const auto r = RunKelvora({"--bench-compare", (dir / "first.json").string(), (dir / other).string()}, dir,
                              {.captureStdout = true});
    ASSERT_EQ(r.status, 0) << r.err;
    Comparison c;
    std::string error;
    ASSERT_TRUE(CompareBenchFiles(first, json::parse(ReadText(dir / other)), kDefaultAlpha, c, error)) << error;
    ASSERT_EQ(c.rows.size(), 1u);
    EXPECT_TRUE(c.notes.empty());
    EXPECT_TRUE(c.warnings.empty());
    const CompareRow& row = c.rows[0];
    EXPECT_EQ(row.mode, 1);
    EXPECT_EQ(row.oldRepeats, 5u);
    EXPECT_EQ(row.newRepeats, 5u);
    if (std::string(other) == "first.json") {
      EXPECT_EQ(row.p, 1);
      EXPECT_EQ(row.ratio, 1);
    }
    const std::string line = TableLine(r.out, row);
    EXPECT_NE(line.find(row.significant ? "% (p=" : "~ (p="), std::string::npos) << r.out;
  }
}

// The repetitions of one run, alternately dealt to two documents, share
// the machine's state and its drift (a steady trend deals alternate
// ranks, p = 0.69): the test must find no difference. Under the null
// hypothesis about one pair in thirty still shows p < 0.05, so three
// runs are tried; finding a difference in all three is a fault.
TEST(BenchCompareBinary, InterleavedRepetitionsShowNoDifference) {
  const auto dir = ScratchDir("compare-interleaved");
  std::string last;
  bool same = false;
  for (int attempt = 0; attempt < 3 && !same; ++attempt) {
    const json run = BenchRun(dir, "run.json", 10);
    ASSERT_TRUE(IsVersion2(run)) << run;
    json halves[2] = {run, run};
    for (int h = 0; h < 2; ++h) {
      for (json& record : halves[h]["runs"]) {
        for (json& mode : record["modes"]) {
          json dealt = json::array();
          for (std::size_t k = static_cast<std::size_t>(h); k < mode["repetition_medians_ms"].size(); k += 2)
            dealt.push_back(mode["repetition_medians_ms"][k]);
          mode["repetition_medians_ms"] = dealt;
        }
      }
    }
    Comparison c;
    std::string error;
    ASSERT_TRUE(CompareBenchFiles(halves[0], halves[1], kDefaultAlpha, c, error)) << error;
    ASSERT_FALSE(c.rows.empty());
    same = std::none_of(c.rows.begin(), c.rows.end(), [](const CompareRow& row) { return row.significant; });
    last = ComparisonJson(c).dump(1);
  }
  EXPECT_TRUE(same) << "every try found a difference; the last:\n" << last;
}

// A busy wait of 10 ms in each timed frame (the bench's test-only delay)
// is a clear slow-down: significant, a ratio above 1, named by
// --fail-above.
TEST(BenchCompareBinary, ADelayedRunIsSlower) {
  const auto dir = ScratchDir("compare-delay");
  const json plain = BenchRun(dir, "plain.json");
  ASSERT_TRUE(IsVersion2(plain)) << plain;
  json delayed;
  {
    // Long beside a frame even in the sanitizer build on a busy machine,
    // so that the two runs' repetitions do not overlap.
    const ScopedVariable delay("KELVORA_TEST_BENCH_DELAY_US", "30000");
    delayed = BenchRun(dir, "delayed.json");
  }
  Comparison c;
  std::string error;
  ASSERT_TRUE(CompareBenchFiles(plain, delayed, kDefaultAlpha, c, error)) << error;
  ASSERT_EQ(c.rows.size(), 1u);
  const CompareRow& row = c.rows[0];
  EXPECT_TRUE(row.significant) << row.p;
  EXPECT_GT(row.ratio, 1);
  const auto r = RunKelvora({"--bench-compare", (dir / "plain.json").string(), (dir / "delayed.json").string(),
                             "--fail-above", "1.05"},
                            dir, {.captureStdout = true});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("kelvora: 1 row slower than --fail-above 1.05 (p < 0.05):\n  " + row.mesh +
                       ", 1 thread, mode 1 " + row.name + ": "),
            std::string::npos)
      << r.err;
  const std::string line = TableLine(r.out, row);
  EXPECT_NE(line.find("% (p="), std::string::npos) << r.out;
  EXPECT_TRUE(line.ends_with(" n=5)")) << r.out;
}

}  // namespace
}  // namespace kelvora::bench
