// The bench's reports: the histogram's bins, the exact CSV and Markdown of
// small documents, and the HTML page of a hand-made run, of a comparison
// and of a real run of the program, opened in headless Chromium: no script
// error, every chart drawn, the context there, mesh names kept as text.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/report.h"
#include "bench/stats.h"
#include "shell/run_binary.h"

namespace kelvora::bench {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using kelvora::testing::ReadText;
using kelvora::testing::RunKelvora;
using kelvora::testing::ScratchDir;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Both ends are included: Range(1, 5) gives 1, 2, 3, 4, 5.
std::vector<double> Range(int first, int last) {
  std::vector<double> v;
  for (int k = first; k <= last; ++k) v.push_back(k);
  return v;
}

// 40 bins from the fastest frame to the ceil(0.995 n)-th; the last closed.
TEST(FrameHistogram, BinsFromTheFastestFrameToThe995thPercentile) {
  // The sparse form of an expected histogram: a bin's index and its count. Bins that are not
  // listed are expected to be empty, except in the long runs, where only the two ends are listed.
  struct Bin {
    std::size_t bin, count;
  };
  // For 1..1000 the width is 994 / 40 = 24.85: bin 0 reaches up to 25.85 and holds 1..25, bin 39
  // starts at 970.15 and holds 971..995, 25 samples each. For equal samples of 2 the range is 1.99
  // to 2.01, and (2 - 1.99) / 0.0005 = 20 gives the bin.
  const struct {
    const char* name;
    std::vector<double> samples;
    double lo, width;
    std::vector<Bin> bins;  // the bins that are not empty
    std::size_t above;
  } cases[] = {
      // ceil(4.975) = 5: the largest is shown, in the last bin; width 4 / 40.
      {"1..5", Range(1, 5), 1, 0.1, {{0, 1}, {10, 1}, {20, 1}, {30, 1}, {39, 1}}, 0},
      // ceil(199) = 199: 200 is above; width 198 / 40 = 4.95, so bin 0 holds
      // 1..5 and bin 39 holds 194.05 .. 199 (194..199 less 194).
      {"1..200", Range(1, 200), 1, 4.95, {{0, 5}, {39, 5}}, 1},
      // ceil(995) = 995: five above.
      {"1..1000", Range(1, 1000), 1, 994.0 / 40, {{0, 25}, {39, 25}}, 5},
      // Non-finite samples are left out: 1 and 3 remain.
      {"with NaN and infinities", {kNaN, 3, kInf, 1, -kInf}, 1, 0.05, {{0, 1}, {39, 1}}, 0},
      // All equal: 1 % of 2 wide, the samples in the middle bin.
      {"all equal", {2, 2, 2}, 1.99, 0.0005, {{20, 3}}, 0},
      {"all zero", {0, 0}, -0.0005, 0.000025, {{20, 2}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Histogram h = FrameHistogram(c.samples);
    // Stops here on a wrong size, because front() and back() below need bins to look at.
    ASSERT_EQ(h.counts.size(), kHistogramBins);
    EXPECT_DOUBLE_EQ(h.lo, c.lo);
    EXPECT_DOUBLE_EQ(h.width, c.width);
    EXPECT_EQ(h.above, c.above);
    std::vector<std::size_t> expected(kHistogramBins, 0);
    for (const Bin& b : c.bins) expected[b.bin] = b.count;
    // The size test keeps the case with NaN and infinities out of this branch: it too lists just
    // bins 0 and 39, but has five samples and is compared bin by bin.
    if (c.bins.size() == 2 && c.bins[0].bin == 0 && c.bins[1].bin == 39 && c.samples.size() > 100) {
      // The long runs: only the ends are pinned, the middle holds the rest.
      EXPECT_EQ(h.counts.front(), c.bins[0].count);
      EXPECT_EQ(h.counts.back(), c.bins[1].count);
      // Nothing may be lost between the ends: for 1..200 the bins must add up to 199, which with
      // the one above makes 200. This holds because the long runs have only finite samples.
      std::size_t shown = 0;
      for (const std::size_t n : h.counts) shown += n;
      EXPECT_EQ(shown + h.above, c.samples.size());
    } else {
      EXPECT_EQ(h.counts, expected);
    }
  }
  // Without a finite sample there is no range to divide, and the result has no bins at all rather
  // than 40 empty ones.
  EXPECT_TRUE(FrameHistogram(std::vector<double>{}).counts.empty());
  EXPECT_TRUE(FrameHistogram(std::vector<double>{kNaN}).counts.empty());
}

// ---------------------------------------------------------------------------
// Hand-made documents.

json Context(const std::vector<int>& threads, int frames, int repeat) {
  // The end load and the governor are null on purpose, so that the reports have to print "unknown"
  // for them. The number of processors allowed differs from the number online, so a report that
  // mixed them up would show it.
  return {{"cpu", "Test CPU @ 3.00GHz"}, {"processors", 8}, {"processors_allowed", 4}, {"threads", threads},
          {"compiler", "GCC 12.2.0"},    {"flags", "-O3 -DNDEBUG"}, {"build_type", "Release"},
          {"commit", "abc1234-dirty"},   {"version", "0.1.0"},      {"date", "2025-01-02T03:04:05Z"},
          {"load_start", {0.5, 0.25, 0.1}}, {"load_end", nullptr},  {"governor", nullptr},
          {"turbo", "off"},              {"spans", "sse2"},         {"frames", frames},
          {"repeat", repeat}};
}

// Runs the samples through the bench's own Summarise, so the figures, the steady flag and the
// trust text of a hand-made document agree with the samples stored beside them.
json StatsOf(const std::vector<double>& samples) {
  const Summary s = Summarise(samples);
  return {{"n", s.n},           {"min_ms", s.min},   {"median_ms", s.median},     {"mean_ms", s.mean},
          {"stddev_ms", s.stddev}, {"p95_ms", s.p95}, {"cv", s.cv},                {"outliers", s.outliers},
          {"steady", s.Steady()}, {"trust", TrustText(s.trust)}};
}

// Takes the object by value, so the caller's copy is not changed. The statistics are merged in at
// the same level as the other keys, and a key present in both takes its value from `stats`.
json WithStats(json object, const json& stats) {
  object.update(stats);
  return object;
}

// Holds quotes, an ampersand, tags and a closing script tag, so it would break out of an
// attribute, of plain text or of a script block if a report wrote it as it is.
const char* const kHostileMesh = "torus \"<b>bold</b>\" & </script><script>alert(1)</script>.obj";
// A document read from a file may name a mode anything; the names reach
// the charts' labels.
const char* const kHostileMode = "Bump </script><script>alert(2)</script><!-- Mapping";

// Two meshes at one and two threads, three modes, 32 frames twice; the
// second mesh's mode 4 spreads widely (not steady).
json HandMadeRun() {
  const int frames = 32, repeat = 2;
  json runs = json::array();
  const struct {
    const char* mesh;
    int vertices, faces;
  } meshes[] = {{kHostileMesh, 4000, 8000}, {"sphere8064.asc", 4034, 8064}};
  // The mesh is the outer loop and the thread count the inner one, so runs[0] and runs[1] are the
  // first mesh at one and two threads, runs[2] and runs[3] the second. Other tests change runs by
  // these indexes.
  for (std::size_t i = 0; i < 2; ++i) {
    for (const int threads : {1, 2}) {
      const auto frameTimes = [&](double base, double spread) {
        std::vector<double> ms;
        // A fixed pattern in place of random noise: k * 37 % 11 takes the values 0 to 10, which
        // become factors from -1 to 1 of the spread. With base 1.2 and spread 0.03, k = 0 gives
        // 1.2 * 0.97 = 1.164 and k = 1 gives 1.2 * 0.994 = 1.1928.
        for (int k = 0; k < frames * repeat; ++k) ms.push_back(base * (1 + spread * ((k * 37 % 11) - 5) / 5.0));
        return ms;
      };
      json modes = json::array();
      const struct {
        int mode;
        const char* name;
        double ms;
      } timed[] = {{2, "Gouraud Shading", 1.2}, {4, kHostileMode, 2.6}, {12, "Textured Line", 0.7}};
      for (const auto& t : timed) {
        // The one mode whose times vary by 40 % either way. The page test needs it for the row
        // marked as unsteady.
        const bool wide = i == 1 && t.mode == 4;
        // The second mesh takes twice as long and two threads halve the time, so the speed-up
        // chart has something to show: mode 4 on the second mesh takes 5.2 ms at one thread and
        // 2.6 ms at two.
        const std::vector<double> ms = frameTimes(t.ms * static_cast<double>(i + 1) / threads, wide ? 0.4 : 0.03);
        // The samples lie one repetition after the other, 32 and then 32, so cutting at `frames`
        // gives the samples of each repetition for its own median.
        const std::vector<double> first(ms.begin(), ms.begin() + frames), second(ms.begin() + frames, ms.end());
        modes.push_back(WithStats({{"mode", t.mode}, {"name", t.name}}, StatsOf(ms)));
        modes.back()["fps"] = 1000 / Summarise(ms).median;
        modes.back()["repetition_medians_ms"] = {Summarise(first).median, Summarise(second).median};
        // The frame times themselves, from which the page draws a histogram for each mode and
        // thread count.
        modes.back()["samples_ms"] = ms;
      }
      runs.push_back({{"mesh", meshes[i].mesh},
                      {"threads", threads},
                      {"vertices", meshes[i].vertices},
                      {"faces", meshes[i].faces},
                      {"frames", frames},
                      {"repeat", repeat},
                      {"clear_floor", StatsOf(frameTimes(0.4, 0.01))},
                      {"modes", modes},
                      {"commands", json::array()}});
    }
  }
  return {{"kelvora_bench", 2}, {"context", Context({1, 2}, frames, repeat)}, {"runs", runs}};
}

// One mesh whose name needs quoting, one thread, the floor and one mode.
json SmallRun() {
  // Written out by hand, not computed, so that the exact text of the reports can be pinned. The
  // mean of 0.3125 shows the rounding: six places in the CSV keep it as 0.312500, three places in
  // the Markdown give 0.312.
  const json floor = {{"n", 4},     {"min_ms", 0.25},   {"median_ms", 0.3}, {"mean_ms", 0.3125},
                      {"stddev_ms", 0.05}, {"p95_ms", 0.4}, {"cv", 0.16},      {"outliers", 0},
                      {"steady", false}, {"trust", "too few samples"}};
  const json mode = {{"mode", 2},       {"name", "Gouraud Shading"}, {"n", 4},     {"min_ms", 1.5},
                     {"median_ms", 2.25}, {"mean_ms", 2.5},           {"stddev_ms", 0.5}, {"p95_ms", 3.125},
                     {"cv", 0.2},        {"outliers", 1},             {"steady", false},  {"trust", "spread too wide"},
                     {"fps", 444.44},    {"repetition_medians_ms", {2.25}}};
  // The mesh name has a character for each rule of quoting: the quotes, the comma and the line
  // break matter to CSV, the bar, the underscore and the line break to a Markdown table.
  return {{"kelvora_bench", 2},
          {"context", Context({1}, 4, 1)},
          {"runs",
           {{{"mesh", "a \"b\",\nc|d_1.obj"},
             {"threads", 1},
             {"vertices", 3},
             {"faces", 1},
             {"frames", 4},
             {"repeat", 1},
             {"clear_floor", floor},
             {"modes", {mode}},
             {"commands", json::array()}}}}};
}

Comparison SmallComparison() {
  Comparison c;
  c.oldSide = {.file = "old.json", .commit = "aaa1111", .date = "2025-01-01T00:00:00Z", .cpu = "Test CPU",
               .compiler = "GCC 12.2.0", .flags = "-O3", .buildType = "Release", .spans = "sse2",
               .processors = 8, .processorsAllowed = 8, .threads = {1}, .frames = 256, .repeat = 5};
  // The new side starts as a copy, so the two differ only in file and commit and the reports'
  // lines for them can be told apart by those.
  c.newSide = c.oldSide;
  c.newSide.file = "new.json";
  c.newSide.commit = "bbb2222";
  // One row faster, one slower and one without a significant change, over two groups of mesh and
  // thread count. The ratio is new over old: 1.5 / 2.0 = 0.75 is a gain, 1.25 a loss.
  c.rows = {{"m|1.obj", 1, 2, "Gouraud Shading", 2.0, 1.5, 0.75, 5, 5, 0.0079, true},
            {"m|1.obj", 1, 5, "Texture Maping", 1.0, 1.01, 1.01, 5, 5, 0.42, false},
            {"sphere8064.asc", 2, 2, "Gouraud Shading", 1.0, 1.25, 1.25, 5, 5, 0.0079, true}};
  // The product is 0.946875 and its cube root about 0.98197, which the Markdown prints as 0.982
  // and as a change of -1.80%.
  c.geomean = std::cbrt(0.75 * 1.01 * 1.25);
  c.smallestP = 0.0079;
  // The angle brackets check that warnings are escaped like names; the bar in the note below does
  // the same for notes.
  c.warnings = {"the runs were <built> differently"};
  c.notes = {"only in new.json: m|1.obj, 1 thread, mode 9"};
  return c;
}

std::string Written(const fs::path& path) { return ReadText(path); }

TEST(Report, CsvOfARunAndOfAComparison) {
  const fs::path dir = ScratchDir("report-csv");
  std::string error;
  ASSERT_TRUE(WriteCsv(SmallRun(), nullptr, (dir / "run.csv").string(), error)) << error;
  // Records end in CR LF, but the line break inside the quoted mesh name stays a bare LF. A quote
  // within the name is doubled. The floor belongs to no mode, so its mode field is empty.
  EXPECT_EQ(Written(dir / "run.csv"),
            "mesh,threads,mode,name,n,min_ms,median_ms,mean_ms,stddev_ms,p95_ms,cv,outliers,trust\r\n"
            "\"a \"\"b\"\",\nc|d_1.obj\",1,,clear floor (both buffer fills),4,0.250000,0.300000,0.312500,0.050000,"
            "0.400000,0.1600,0,too few samples\r\n"
            "\"a \"\"b\"\",\nc|d_1.obj\",1,2,Gouraud Shading,4,1.500000,2.250000,2.500000,0.500000,3.125000,0.2000,1,"
            "spread too wide\r\n");
  const Comparison c = SmallComparison();
  // The null pointer becomes a JSON null, which stands for having no run. It is accepted here
  // because a comparison is given; with neither, the writers refuse.
  ASSERT_TRUE(WriteCsv(nullptr, &c, (dir / "compare.csv").string(), error)) << error;
  // The bar in m|1.obj has no meaning in CSV, so the name is not quoted.
  EXPECT_EQ(Written(dir / "compare.csv"),
            "mesh,threads,mode,name,old_median_ms,new_median_ms,ratio,old_repeats,new_repeats,p,significant\r\n"
            "m|1.obj,1,2,Gouraud Shading,2.000000,1.500000,0.750000,5,5,0.0079,true\r\n"
            "m|1.obj,1,5,Texture Maping,1.000000,1.010000,1.010000,5,5,0.42,false\r\n"
            "sphere8064.asc,2,2,Gouraud Shading,1.000000,1.250000,1.250000,5,5,0.0079,true\r\n");
}

TEST(Report, MarkdownOfARunAndOfAComparison) {
  const fs::path dir = ScratchDir("report-markdown");
  std::string error;
  ASSERT_TRUE(WriteMarkdown(SmallRun(), nullptr, (dir / "run.md").string(), error)) << error;
  // A table row has to stay on one line, so the line break in the mesh name becomes a space, while
  // the bar and the underscore get a backslash. A single repetition is written in the singular.
  EXPECT_EQ(Written(dir / "run.md"),
            "## Kelvora frame bench\n\n"
            "- **CPU:** Test CPU @ 3.00GHz\n"
            "- **Processors:** 8 online, 4 allowed\n"
            "- **Threads timed:** 1\n"
            "- **Spans:** 4-lane SSE2\n"
            "- **Frames:** 4 a mode, 1 repetition\n"
            "- **Compiler:** GCC 12.2.0\n"
            "- **Flags:** -O3 -DNDEBUG\n"
            "- **Build type:** Release\n"
            "- **Commit:** abc1234-dirty\n"
            "- **Version:** 0.1.0\n"
            "- **Date:** 2025-01-02T03:04:05Z\n"
            "- **Load at start:** 0.50, 0.25, 0.10 (1, 5, 15 min)\n"
            "- **Load at end:** unknown\n"
            "- **CPU governor:** unknown\n"
            "- **Turbo:** off\n"
            "\n"
            "| mesh | threads | mode | name | n | min ms | median ms | mean ms | σ ms | p95 ms | trust |\n"
            "|---|--:|--:|---|--:|--:|--:|--:|--:|--:|---|\n"
            "| a \"b\", c\\|d\\_1.obj | 1 | – | clear floor (both buffer fills) | 4 | 0.250 | 0.300 | 0.312 | 0.050 | "
            "0.400 | too few samples |\n"
            "| a \"b\", c\\|d\\_1.obj | 1 | 2 | Gouraud Shading | 4 | 1.500 | 2.250 | 2.500 | 0.500 | 3.125 | "
            "spread too wide |\n");
  const Comparison c = SmallComparison();
  ASSERT_TRUE(WriteMarkdown(nullptr, &c, (dir / "compare.md").string(), error)) << error;
  // The middle row changed by 1 %, but its p of 0.42 is far above alpha, so the change column
  // shows an escaped tilde and no percentage. The p values are cut to three places here, 0.0079 to
  // 0.008, though the CSV has them in full.
  EXPECT_EQ(Written(dir / "compare.md"),
            "## Kelvora bench comparison\n\n"
            "- **old:** old.json: commit aaa1111, 2025-01-01T00:00:00Z, Test CPU, GCC 12.2.0 Release\n"
            "- **new:** new.json: commit bbb2222, 2025-01-01T00:00:00Z, Test CPU, GCC 12.2.0 Release\n"
            "- **alpha:** 0.05; geometric mean of the ratios (new / old): 0.982 (-1.80%)\n"
            "\n> **Warning:** the runs were \\<built\\> differently\n"
            "\n- only in new.json: m\\|1.obj, 1 thread, mode 9\n"
            "\n"
            "| mesh | threads | mode | name | old ms | new ms | ratio | change | p |\n"
            "|---|--:|--:|---|--:|--:|--:|--:|--:|\n"
            "| m\\|1.obj | 1 | 2 | Gouraud Shading | 2.000 | 1.500 | 0.750 | -25.00% | 0.008 |\n"
            "| m\\|1.obj | 1 | 5 | Texture Maping | 1.000 | 1.010 | 1.010 | \\~ | 0.420 |\n"
            "| sphere8064.asc | 2 | 2 | Gouraud Shading | 1.000 | 1.250 | 1.250 | +25.00% | 0.008 |\n");
}

// ---------------------------------------------------------------------------
// The page.

std::string Quoted(const fs::path& path) {
  // Makes one shell word of a path. Inside single quotes only the single quote itself is special,
  // so it is written as a closing quote, an escaped quote and an opening one: it's becomes
  // 'it'\''s'.
  std::string out = "'";
  for (const char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The first of the two usual places that exists, or an empty string, which NoBrowser turns into a
// reason to skip. Open puts the result straight into a command, so it must run only after
// NoBrowser returned empty.
std::string Chromium() {
  for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (fs::exists(path)) return path;
  return "";
}

// Why the page cannot be opened here, or empty.
std::string NoBrowser() {
  if (!std::string(KELVORA_EMULATOR).empty())
    return "the page is the same text on every target; the browser is run by the host's tests";
  if (Chromium().empty()) return "chromium is not installed (scripts/setup.sh test installs it)";
  return "";
}

// The status is the browser's exit code, or -1 when the command did not end by exiting, as after a
// signal.
struct Opened {
  int status = -1;
  std::string dom, log;
};

// Opens the page in headless Chromium with its own profile, the DOM after
// the page's scripts ran into `dom`, the browser's log (the page's console
// messages among it) into `log`; with `screenshot`, a picture of it too.
Opened Open(const fs::path& page, const fs::path& dir, const fs::path& screenshot = {}) {
  // Shared by both runs of the browser below. The timeout ends a browser that hangs, and its
  // non-zero exit code then fails the status check in ExpectDrawn.
  const std::string base = "timeout 120 " + Chromium() +
                           " --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir=" +
                           Quoted(dir / "profile") + " --enable-logging=stderr --v=0 ";
  // A file URL needs the full path. The whole of it is quoted because it goes through the shell.
  const std::string url = Quoted("file://" + fs::absolute(page).string());
  Opened o;
  // The DOM and the log go to separate files, so that log lines cannot end up in the text that is
  // searched for elements.
  const int raw = std::system((base + "--dump-dom " + url + " >" + Quoted(dir / "dom.html") + " 2>" +
                               Quoted(dir / "browser.log")).c_str());
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  o.dom = ReadText(dir / "dom.html");
  o.log = ReadText(dir / "browser.log");
  // A second run, because the first one printed the DOM. Its exit code is not looked at;
  // ExpectDrawn judges the picture instead. The log was read before this, so the console check
  // covers the first run alone.
  if (!screenshot.empty())
    std::system((base + "--window-size=1200,3000 --hide-scrollbars --screenshot=" + Quoted(screenshot) + " " + url +
                 " >/dev/null 2>>" + Quoted(dir / "browser.log")).c_str());
  // With an error code remove_all reports a failure there and does not throw, so a profile that
  // cannot be removed does not fail the test. Removing it gives the next page opened in the same
  // directory a fresh one.
  std::error_code ignored;
  fs::remove_all(dir / "profile", ignored);
  return o;
}

// An attribute's value in the <body> tag, or "(none)".
std::string BodyAttribute(const std::string& dom, const std::string& name) {
  // Only the opening tag is searched, so the same text elsewhere in the page cannot match. Without
  // a body tag the search runs on an empty string and ends in "(none)".
  const std::size_t body = dom.find("<body");
  const std::string tag = body == std::string::npos ? "" : dom.substr(body, dom.find('>', body) - body);
  const std::size_t at = tag.find(" " + name + "=\"");
  if (at == std::string::npos) return "(none)";
  // Skips the space before the name and the equals sign and quote after it, three characters in
  // all. The leading space keeps a name from matching the tail of a longer one.
  const std::size_t start = at + name.size() + 3;
  return tag.substr(start, tag.find('"', start) - start);
}

// Counts matches that do not overlap. `what` must not be empty: the search would then find it at
// the same place for ever.
std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// What every page must be before a browser sees it: one file, the library
// inlined and nothing fetched, every text of the document escaped.
void ExpectSelfContained(const std::string& page) {
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u);
  // The whole page is searched, the inlined library included, so none of these strings may occur
  // in the library's text either.
  for (const char* fetch : {"<script src", "<link", "<img", "@import", "url("})
    EXPECT_EQ(page.find(fetch), std::string::npos) << fetch;
  // The library's, the data block's and ours: no other script opens or
  // closes, whatever the mesh names say.
  EXPECT_EQ(Count(page, "<script"), 3u);
  // Counted apart from the opening tags, as a name that was not escaped could add a closing tag
  // and end the data block early.
  EXPECT_EQ(Count(page, "</script>"), 3u);
  EXPECT_NE(page.find("Chart.js v"), std::string::npos);
}

// The page in the browser: no script error, every chart drew, and the
// figures are there.
void ExpectDrawn(const fs::path& page, const fs::path& dir, int charts, const std::vector<std::string>& texts,
                 const fs::path& screenshot = {}) {
  // The ASSERTs below leave only this function, not the test that called it; a caller goes on to
  // its next line after a failure.
  const Opened o = Open(page, dir, screenshot);
  ASSERT_EQ(o.status, 0) << o.log;
  // Chromium marks a page's console messages with this word in its log, so a mere warning fails
  // the test as well as an error.
  EXPECT_EQ(o.log.find("CONSOLE"), std::string::npos) << o.log;
  EXPECT_EQ(BodyAttribute(o.dom, "data-errors"), "0") << o.dom.substr(0, 4000);
  // This count and the next must both match. If the page's script stopped before setting the
  // attributes, BodyAttribute gives "(none)", which equals no number.
  EXPECT_EQ(BodyAttribute(o.dom, "data-charts"), std::to_string(charts));
  EXPECT_EQ(BodyAttribute(o.dom, "data-drawn"), std::to_string(charts));
  // The mesh names stayed text: no script element more.
  EXPECT_EQ(Count(o.dom, "<script"), 3u);
  for (const std::string& text : texts) EXPECT_NE(o.dom.find(text), std::string::npos) << text;
  if (!screenshot.empty()) {
    const std::string png = ReadText(screenshot);
    // A PNG starts with 8 bytes of signature, then 8 of chunk length and type, then width and
    // height of 4 bytes each: 24 in all. The size is checked before bytes 18 and 19, the low half
    // of the width, are read. For 1200 they are 4 and 176, as 4 * 256 + 176 = 1200.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // IHDR's width, big-endian at byte 16.
    EXPECT_EQ((static_cast<unsigned char>(png[18]) << 8) | static_cast<unsigned char>(png[19]), 1200);
  }
}

// Rows that every page built from the hand-made context must show; the governor's null has to
// appear as "unknown".
const std::vector<std::string> kContext = {"<th>CPU</th><td>Test CPU @ 3.00GHz</td>",
                                           "<th>Processors</th><td>8 online, 4 allowed</td>",
                                           "<th>Commit</th><td>abc1234-dirty</td>",
                                           "<th>CPU governor</th><td>unknown</td>"};

TEST(ReportPage, HandMadeRunDrawsEveryChart) {
  const fs::path dir = ScratchDir("report-page");
  std::string error;
  const fs::path page = dir / "run.html";
  ASSERT_TRUE(WriteHtmlReport(HandMadeRun(), nullptr, page.string(), error)) << error;
  const std::string html = ReadText(page);
  ExpectSelfContained(html);
  // In the heading the mesh name is ordinary HTML text, so its special characters must be written
  // as entities.
  EXPECT_NE(html.find("<h2>torus &quot;&lt;b&gt;bold&lt;/b&gt;&quot; &amp; &lt;/script&gt;&lt;script&gt;alert(1)"
                      "&lt;/script&gt;.obj</h2>"),
            std::string::npos);
  // The mode's name sits inside a script block, where entities are not decoded, so the angle
  // brackets are written as Unicode escapes. The script reads them back as the same characters,
  // but the HTML parser sees no tag.
  EXPECT_NE(html.find("\"4  Bump \\u003c/script\\u003e\\u003cscript\\u003ealert(2)\\u003c/script\\u003e\\u003c!-- "
                      "Mapping\""),
            std::string::npos);
  EXPECT_NE(html.find("<tr class=\"unsteady\">"), std::string::npos);
  // The skip comes after the checks of the text, so those still run where there is no browser.
  if (const std::string why = NoBrowser(); !why.empty()) GTEST_SKIP() << why;
  // Each mesh: the modes' bars, the speed-up, a histogram a mode and
  // thread count.
  std::vector<std::string> texts = kContext;
  texts.push_back("<h2>sphere8064.asc</h2>");
  // For each of the two meshes one chart of bars, one of the speed-up and 2 threads * 3 modes = 6
  // histograms: 2 * 8 = 16 charts. This call also takes the screenshot.
  ExpectDrawn(page, dir, 2 * (1 + 1 + 2 * 3), texts, dir / "run.png");
}

TEST(ReportPage, ComparisonDrawsItsRatiosBesideTheNewRun) {
  const fs::path dir = ScratchDir("report-compare-page");
  const Comparison c = SmallComparison();
  std::string error;
  ASSERT_TRUE(WriteHtmlReport(HandMadeRun(), &c, (dir / "both.html").string(), error)) << error;
  ASSERT_TRUE(WriteHtmlReport(nullptr, &c, (dir / "alone.html").string(), error)) << error;
  const std::string both = ReadText(dir / "both.html"), alone = ReadText(dir / "alone.html");
  ExpectSelfContained(both);
  ExpectSelfContained(alone);
  // The warning and the row without a significant change come from the comparison, so they must be
  // the same with and without a run beside it.
  for (const std::string* html : {&both, &alone}) {
    EXPECT_NE(html->find("<p class=\"note\">Warning: the runs were &lt;built&gt; differently</p>"), std::string::npos);
    EXPECT_NE(html->find("<tr class=\"insignificant\"><td class=\"num\">5</td><td>Texture Maping</td>"),
              std::string::npos);
  }
  // With no run given there is no context to show, so its heading must not be there either.
  EXPECT_EQ(alone.find("<h2>The new run's context</h2>"), std::string::npos);
  // The page with the run should draw 2 ratio charts and the run's own 16, so 18.
  if (const std::string why = NoBrowser(); !why.empty()) GTEST_SKIP() << why;
  // A ratio chart for each mesh and thread count: m|1.obj at 1, the sphere
  // at 2.
  ExpectDrawn(dir / "both.html", dir, 2 + 2 * (1 + 1 + 2 * 3), kContext);
  // Three rows make only two charts, as the two modes of m|1.obj at one thread share one. The bar
  // in the name needs no escape in HTML.
  ExpectDrawn(dir / "alone.html", dir, 2, {"<td>old.json</td><td>new.json</td>", "<h3>m|1.obj, 1 thread</h3>"});
}

// A run beyond the processors allowed is named with them in the mesh's
// line, its histograms' heading and its figures' group row.
TEST(ReportPage, NamesThreadsBeyondTheProcessorsAllowed) {
  const fs::path dir = ScratchDir("report-processors");
  json run = HandMadeRun();
  run["context"]["processors_allowed"] = 1;
  // Runs 1 and 3 are the two-thread runs of the two meshes. The note is a key of the run and is
  // not worked out by the page from the context.
  for (const int i : {1, 3}) run["runs"][i]["processor_note"] = "2 threads on 1 processor";
  std::string error;
  ASSERT_TRUE(WriteHtmlReport(run, nullptr, (dir / "run.html").string(), error)) << error;
  const std::string html = ReadText(dir / "run.html");
  // Each phrase is expected twice, once for each mesh.
  EXPECT_EQ(Count(html, " frames a mode, 2 repetitions; 1, 2 threads (2 threads on 1 processor)</p>"), 2u);
  EXPECT_EQ(Count(html, "<h4>1 thread</h4>"), 2u);
  EXPECT_EQ(Count(html, "<h4>2 threads on 1 processor</h4>"), 2u);
  EXPECT_EQ(Count(html, "<tr class=\"group\"><td colspan=\"11\">2 threads on 1 processor</td></tr>"), 2u);
  // The note replaces the plain heading and is not added beside it.
  EXPECT_EQ(Count(html, "<h4>2 threads</h4>"), 0u);
}

TEST(Report, RefusesWhatItCannotReportAndWritesNothing) {
  const fs::path dir = ScratchDir("report-refused");
  // Gives the same document to all three writers, so a rule for what is refused, and its message,
  // must hold for the page, the CSV and the Markdown alike. There is never a comparison here, so a
  // null run is refused too.
  const auto refused = [&](const json& run, const std::string& path, const std::string& reason) {
    SCOPED_TRACE(reason);
    for (auto* write : {&WriteHtmlReport, &WriteCsv, &WriteMarkdown}) {
      // Declared inside the loop, so a message left by one writer cannot satisfy the check on the
      // next.
      std::string error;
      EXPECT_FALSE((*write)(run, nullptr, path, error));
      EXPECT_NE(error.find(reason), std::string::npos) << error;
    }
  };
  json old = HandMadeRun();
  old["kelvora_bench"] = 1;
  refused(old, (dir / "r").string(), "not a bench document of version 2");
  refused(json::array(), (dir / "r").string(), "not a bench document of version 2");
  refused(nullptr, (dir / "r").string(), "not a bench document of version 2");
  // Every case starts again from a whole document, so there is one fault in it and the message can
  // only be about that one. The message must give the path to the value, with indexes counted from
  // 0.
  json broken = HandMadeRun();
  broken["runs"][1]["modes"][2].erase("median_ms");
  refused(broken, (dir / "r").string(), "no \"median_ms\" in runs[1].modes[2]");
  broken = HandMadeRun();
  broken["runs"][0]["modes"][0]["samples_ms"][3] = "fast";
  refused(broken, (dir / "r").string(), "runs[0].modes[0].samples_ms holds a value that is not a number");
  broken = HandMadeRun();
  // The value is a number, so this is a different rule from the one above: a count must also be
  // whole.
  broken["runs"][0]["threads"] = 1.5;
  refused(broken, (dir / "r").string(), "runs[0].threads is not a whole number");
  broken = HandMadeRun();
  // The note may be absent, as it is in the hand-made run, but if it is there it must be a string.
  broken["runs"][1]["processor_note"] = 2;
  refused(broken, (dir / "r").string(), "runs[1].processor_note is not a string");
  // No refused document may leave a file behind, not even an empty one.
  EXPECT_FALSE(fs::exists(dir / "r"));
  // Here the document is good and the place is not: the directory does not exist, and the error
  // must name the path.
  refused(HandMadeRun(), (dir / "no-such-dir" / "r").string(), (dir / "no-such-dir" / "r").string());

  // Without the chart library the page is refused, naming the package.
  ASSERT_EQ(::setenv("KELVORA_CHART_JS", (dir / "missing.js").c_str(), 1), 0);
  std::string error;
  // The result is kept and checked only after the variable is unset, so that tests run later in
  // this process do not look for the missing library.
  const bool written = WriteHtmlReport(HandMadeRun(), nullptr, (dir / "page.html").string(), error);
  ::unsetenv("KELVORA_CHART_JS");
  EXPECT_FALSE(written);
  EXPECT_NE(error.find("cannot read the chart library " + (dir / "missing.js").string()), std::string::npos) << error;
  EXPECT_NE(error.find("install the package libjs-chart.js"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(dir / "page.html"));
}

// The program's own run: the reports beside the table, "-" for stdout.
TEST(BenchReport, TheBenchWritesItsReports) {
  const fs::path dir = ScratchDir("bench-report");
  // Small numbers of frames keep the run short, while two modes, two thread counts and two
  // repetitions still give every loop of the reports more than one turn.
  const std::vector<std::string> bench = {"--bench", "--frames", "8", "--modes", "1,12", "--threads", "1,2",
                                          "--repeat", "2"};
  std::vector<std::string> args = bench;
  for (const char* a : {"--html", "run.html", "--csv", "run.csv", "--markdown", "run.md"}) args.push_back(a);
  // The program runs in the scratch directory, so the plain file names given here end up there.
  const auto r = RunKelvora(args, dir, {.captureStdout = true, .timeoutMs = 300000});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("median"), std::string::npos) << r.out;  // the table as well

  // Two meshes (the sample and the built-in object) at two thread counts:
  // the floor and two modes each.
  const std::string csv = ReadText(dir / "run.csv");
  // The header and 2 meshes * 2 thread counts * 3 rows make 13 lines.
  EXPECT_EQ(Count(csv, "\r\n"), 1u + 2 * 2 * 3) << csv;
  EXPECT_EQ(csv.rfind("mesh,threads,mode,name,n,", 0), 0u) << csv;
  // Two threads, mode 12 and n = 16: the 8 frames of both repetitions are counted together.
  EXPECT_NE(csv.find(",2,12,Textured Line,16,"), std::string::npos) << csv;
  const std::string md = ReadText(dir / "run.md");
  EXPECT_NE(md.find("- **Threads timed:** 1, 2\n"), std::string::npos) << md;
  EXPECT_NE(md.find("- **Frames:** 8 a mode, 2 repetitions\n"), std::string::npos) << md;
  // The space after the bar leaves out the separator row, which starts with "|---", so the header
  // and the 12 rows are counted.
  EXPECT_EQ(Count(md, "\n| "), 1u + 2 * 2 * 3) << md;

  // "-": the report on stdout in place of the table.
  args = bench;
  args.insert(args.end(), {"--csv", "-"});
  const auto out = RunKelvora(args, dir, {.captureStdout = true, .timeoutMs = 300000});
  ASSERT_EQ(out.status, 0) << out.err;
  // The CSV header must be the first thing on stdout; anything printed before it would make the
  // output useless to a CSV reader.
  EXPECT_EQ(out.out.rfind("mesh,threads,mode,name,n,", 0), 0u) << out.out;
  EXPECT_EQ(Count(out.out, "\r\n"), 1u + 2 * 2 * 3) << out.out;

  const std::string html = ReadText(dir / "run.html");
  ExpectSelfContained(html);
  if (const std::string why = NoBrowser(); !why.empty()) GTEST_SKIP() << why;
  // Two meshes, each with bars, a speed-up chart and 2 threads * 2 modes = 4 histograms, make 12
  // charts.
  ExpectDrawn(dir / "run.html", dir, 2 * (1 + 1 + 2 * 2), {"<th>CPU</th>", "<th>Threads timed</th><td>1, 2</td>"});
}

// --bench-compare's reports: its tables, and its page beside the new run's
// charts (the new run kept its frame times, the old one did not).
TEST(BenchReport, TheComparisonWritesItsReports) {
  const fs::path dir = ScratchDir("bench-compare-report");
  const std::vector<std::string> bench = {"--bench", "--json", "--frames", "8", "--modes", "1", "--repeat", "2"};
  std::vector<std::string> args = bench;
  // Named strings, because the options below take plain pointers from them, and these must stay
  // valid while the program runs.
  const std::string before = (dir / "old.json").string(), after = (dir / "new.json").string();
  ASSERT_EQ(RunKelvora(args, dir, {.stdoutPath = before.c_str(), .timeoutMs = 300000}).status, 0);
  // Added only for the second run, so that the new document has the frame times a histogram needs
  // and the old one does not.
  args.push_back("--samples");
  ASSERT_EQ(RunKelvora(args, dir, {.stdoutPath = after.c_str(), .timeoutMs = 300000}).status, 0);

  args = {"--bench-compare", "old.json", "new.json", "--html", "compare.html", "--markdown", "compare.md",
          "--csv", "-"};
  const auto r = RunKelvora(args, dir, {.captureStdout = true, .timeoutMs = 60000});
  ASSERT_EQ(r.status, 0) << r.err;
  // The CSV in place of the comparison's table: two meshes, mode 1.
  EXPECT_EQ(r.out.rfind("mesh,threads,mode,name,old_median_ms,new_median_ms,ratio,", 0), 0u) << r.out;
  EXPECT_EQ(Count(r.out, "\r\n"), 1u + 2) << r.out;
  // The leading line end pins the mesh to the start of a record, followed by one thread, mode 1
  // and its name.
  EXPECT_NE(r.out.find("\r\nbuilt-in object,1,1,Flat Shading,"), std::string::npos) << r.out;
  const std::string md = ReadText(dir / "compare.md");
  EXPECT_NE(md.find("- **old:** old.json: commit "), std::string::npos) << md;
  EXPECT_EQ(Count(md, "\n| "), 1u + 2) << md;

  // A report that cannot be written fails the comparison.
  args = {"--bench-compare", "old.json", "new.json", "--markdown", "no-such-dir/compare.md"};
  const auto bad = RunKelvora(args, dir, {.captureStdout = true, .timeoutMs = 60000});
  // The bench documents are the same good ones as above, so the failure can come only from the
  // report's path, which the message must name.
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("no-such-dir/compare.md"), std::string::npos) << bad.err;

  const std::string html = ReadText(dir / "compare.html");
  ExpectSelfContained(html);
  // In the browser the page should draw 2 + 2 * 2 = 6 charts; there is no speed-up chart among
  // them.
  if (const std::string why = NoBrowser(); !why.empty()) GTEST_SKIP() << why;
  // A ratio chart a mesh; each mesh of the new run its bars and one
  // histogram.
  ExpectDrawn(dir / "compare.html", dir, 2 + 2 * (1 + 1), {"<td>old.json</td><td>new.json</td>", "<th>CPU</th>"});
}

// One stdout: at most one output goes there; a report needs a bench.
TEST(BenchReport, RefusesTwoOutputsOnStdout) {
  const fs::path dir = ScratchDir("bench-report-usage");
  // The first three cases send two outputs to stdout, in each pairing of a table, a page or JSON.
  // The last two ask for a report where there is no run or comparison to make one from.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--bench", "--json", "--csv", "-"}, "only one of"},
      {{"--bench-compare", "a.json", "b.json", "--json", "--html", "-"}, "only one of"},
      {{"--bench", "--markdown", "-", "--html", "-"}, "only one of"},
      {{"--html", "x.html"}, "--html: needs --bench or --bench-compare"},
      {{"--bench", "--micro", "--csv", "x.csv"}, "--csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    // This test creates neither a.json nor b.json, so the expected message has to come from the
    // check of the arguments, before a document is read.
    const auto r = RunKelvora(c.args, dir, {.timeoutMs = 60000});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace kelvora::bench
