// kelvora: the command line. A window run, a headless run of the same main
// loop, the bench, the contact sheet.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/compare.h"
#include "bench/report.h"
#include "core/state.h"
#include "inspect/comparison.h"
#include "inspect/diff_command.h"
#include "mesh/mesh.h"
#include "pipeline/frame.h"
#include "pipeline/trace.h"
#include "platform/data_dir.h"
#include "platform/headless_platform.h"
#include "platform/output.h"
#include "platform/platform.h"
#include "shell/contact_sheet.h"
#include "shell/overlay.h"
#include "shell/shell.h"
#include "shell/watch.h"
#include "suite/golden.h"

using namespace kelvora;

namespace {

// The parsed command line. RunCommandLine fills it once and the run functions read it through
// const references. The defaults double as the mark of an option not given: 0 frames, mode -1,
// empty strings. The parser refuses those same values when they are typed, so the two cases can't
// be confused.
struct Options {
  std::string mesh;
  bool headless = false;
  int frames = 0;  // 0: the mode's default
  std::string script;
  std::string screenshot, dumpFrame, dumpDepth;
  std::vector<std::string> dumpMaps;  // name, path, name, path, ...
  bool sleep = false;
  bool stats = false;
  bool bench = false, json = false, micro = false;
  int repeat = 1;        // --repeat: the bench's repetitions of the revolution
  bool samples = false;  // --samples: every frame time in the bench JSON
  std::string html, csv, markdown;  // the bench's reports; "-" is stdout
  std::string microFilter;
  std::string contactSheet;
  bool referenceSpans = false;
  bool noSimplify = false, watch = false, listFormats = false;
  std::string threads;          // as given (not given: one thread)
  // Must hold at least one entry, because start-up reads front() on each run that draws in this
  // process. The default of one thread stays unless --threads replaces it.
  std::vector<int> threadCounts{1};
  int mode = -1;                 // --mode: the start render mode; -1 not given
  std::string modes;             // --modes as given
  // Starts with all bits set, so without --modes nothing is filtered out. The golden suites are
  // handed this mask too, not just the bench.
  std::uint32_t benchModes = ~0u;  // bit m set: the bench times mode m
  std::vector<std::string> diff;   // --diff A B
  std::string diffPng;
  std::vector<std::string> benchCompare;  // --bench-compare OLD NEW
  // Both are range-checked after parsing and only when given. The 0 in failAbove is a value the
  // option itself refuses, as it accepts only ratios above 1, so it can only mean that no limit
  // was asked for.
  double alpha = bench::kDefaultAlpha, failAbove = 0;
  std::string against;  // --against: the comparison's other side
  std::string trace;    // --trace: the trace-event file written at the end
  std::string recordGolden, checkGolden;  // the golden suite's directory
  bool keepImages = false;
  std::string objects;             // --objects as given
  std::uint32_t objectMask = ~0u;  // bit o set: the suite's scenarios of object o
  std::vector<std::string> scenarios;
  // 0 means not given: the option's range starts at 1. The value is passed on to the golden suite
  // as it is.
  int jobs = 0;
};

// Reads a --modes list: render modes 0 to 13, separated by commas.
std::uint32_t ParseModeList(const std::string& text) {
  // Collects one bit per listed mode, so order and duplicates don't matter. For "1,4" the first
  // turn sets bit 1 (mask 2) and moves past the comma, the second sets bit 4 and returns 18. An
  // empty item, as in "1,,4" or after a trailing comma, is refused.
  std::uint32_t mask = 0;
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = text.find(',', at);
    const std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    // The limit of two characters comes before the conversion, so std::stoi never sees text that
    // is not a number or is too large for an int. Signs and spaces fail the digit test, while "08"
    // passes and means 8.
    const bool digits = !item.empty() && item.size() <= 2 &&
                        std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; });
    const int m = digits ? std::stoi(item) : -1;
    if (m < 0 || m >= kModeCount)
      throw CLI::ValidationError("--modes", "\"" + item + "\" is not a render mode (0 to 13)");
    // The check above keeps m below kModeCount, so the shift stays inside the 32 bits of the mask.
    mask |= std::uint32_t{1} << m;
    if (comma == std::string::npos) return mask;
    at = comma + 1;
  }
}

// An option given an empty value is refused, not taken as not given:
// "an empty `what`".
CLI::Validator NotEmpty(const std::string& what, const std::string& name = "") {
  // CLI11 takes an empty string from a validator as success and other text as the error message.
  // The lambda copies `what`, since the validator outlives this call and a reference to the
  // argument would dangle.
  return CLI::Validator(
      [what](std::string& value) { return value.empty() ? "an empty " + what : std::string(); }, name);
}

// A file named by the command line must have a name.
const CLI::Validator kFileName = NotEmpty("file name", "FILE");

// The mesh used by the bench and the contact sheet when no MESH is given. A headless run has no
// such fallback and is refused without a file.
std::string SampleMesh() { return DataDir() + "/sample.3ds"; }

// Loads a mesh file as start-up does, with no window; an exit status when
// it cannot be loaded.
std::optional<int> LoadForTool(const std::string& path) {
  // The platform here has an empty script and one frame, and lives only for the StartUp call. What
  // the tools use afterwards is the global state that start-up leaves behind, not this object.
  platform::HeadlessPlatform quiet({}, 1, false);
  return StartUp(quiet, path);
}

// Writes the files asked for after a headless run, from the surface and the global buffers as the
// last frame left them. A failed write is reported but does not stop the later ones, so one bad
// path costs only its own file. The result is false if at least one failed.
bool WriteOutputs(const Options& o, platform::HeadlessPlatform& headless) {
  std::string error;
  bool ok = true;
  // The argument is evaluated before the call, so `error` already holds the message of the write
  // that just failed when it is printed here.
  auto check = [&](bool written) {
    if (!written) {
      std::fprintf(stderr, "kelvora: %s\n", error.c_str());
      ok = false;
    }
  };
  if (!o.screenshot.empty())
    check(WritePng(o.screenshot, headless.Surface().pixels, kClientWidth, kClientHeight, error));
  if (!o.dumpFrame.empty()) check(WriteFileWhole(o.dumpFrame, FrameBuffer, sizeof FrameBuffer, error));
  if (!o.dumpDepth.empty()) check(WriteFileWhole(o.dumpDepth, DepthBuffer, sizeof DepthBuffer, error));
  // Names and paths alternate, so each step takes two entries: for lightmap a.raw envmap b.raw, i
  // is 0 and then 2. The bound i + 1 < size keeps the path read inside the vector.
  for (std::size_t i = 0; i + 1 < o.dumpMaps.size(); i += 2) {
    const std::string& name = o.dumpMaps[i];
    const std::string& path = o.dumpMaps[i + 1];
    // The last branch needs no test for bumpmap, because RunCommandLine refuses names outside
    // these four. A new map must be added in both places, or it would be refused there or written
    // here as the bump map.
    if (name == "lightmap") check(WriteFileWhole(path, LightMap, sizeof LightMap, error));
    else if (name == "envmap") check(WriteFileWhole(path, EnvMap, sizeof EnvMap, error));
    else if (name == "texture") check(WriteFileWhole(path, SurfaceTexture, sizeof SurfaceTexture, error));
    else check(WriteFileWhole(path, BumpMap.data(), BumpMap.size(), error));
  }
  return ok;
}

// Runs the shell's main loop on a scripted platform and then writes the dumps. The platform object
// must outlive the run, since the screenshot is read from its surface afterwards.
int RunHeadless(const Options& o) {
  std::string error;
  // The script is parsed before the platform exists or a mesh is loaded, so a mistake in it ends
  // as a usage error with nothing drawn.
  auto script = platform::ParseScript(o.script, error);
  if (!script) {
    std::fprintf(stderr, "kelvora: %s\n", error.c_str());
    return kExitUsage;
  }
  platform::HeadlessPlatform headless(std::move(*script), o.frames ? o.frames : 1, o.sleep);
  const int code = RunProgram(headless, o.mesh);
  // A run that failed keeps its own exit status and writes no outputs, so a dump can't be mistaken
  // for the result of a good run.
  if (code != kExitSuccess) return code;
  return WriteOutputs(o, headless) ? kExitSuccess : kExitLoadError;
}

// After a run with --trace: the trace written, and what it holds said on
// stderr. A run that went well fails when its trace cannot be written.
int FinishTrace(const Options& o, int code) {
  // Without --trace the run's status passes straight through, and the render thread count is left
  // alone.
  if (o.trace.empty()) return code;
  // The render workers stopped first: none is inside a span (it may come
  // late to a frame) while the rings are read.
  SetRenderThreads(1);
  StopTracing();
  std::string error;
  if (!WriteTrace(o.trace, error)) {
    std::fprintf(stderr, "kelvora: --trace: %s\n", error.c_str());
    // The run's own failure takes precedence over the trace's, so a caller sees the first cause.
    // Only a successful status is replaced.
    return code == kExitSuccess ? kExitLoadError : code;
  }
  const TraceTotals t = TraceSummary();
  std::fprintf(stderr, "kelvora: wrote %s: %lld spans of %d frames on %d thread%s", o.trace.c_str(),
               static_cast<long long>(t.spans), t.frames, t.threads, t.threads == 1 ? "" : "s");
  if (t.dropped > 0) std::fprintf(stderr, " (%lld older spans dropped)", static_cast<long long>(t.dropped));
  std::fprintf(stderr, "\n");
  return code;
}

// True when at least one report path is set, "-" for stdout included. It decides whether the bench
// builds its JSON for reports and whether a comparison is given a report callback.
bool WantsReports(const Options& o) { return !o.html.empty() || !o.csv.empty() || !o.markdown.empty(); }

// A report written to stdout takes the place of the table there.
bool ReportOnStdout(const Options& o) { return o.html == "-" || o.csv == "-" || o.markdown == "-"; }

// Writes every report asked for; false, having said why, when one fails.
bool WriteReports(const Options& o, const nlohmann::json& run, const bench::Comparison* comparison) {
  using Writer = bool (*)(const nlohmann::json&, const bench::Comparison*, const std::string&, std::string&);
  // Pairs each path with its writer. The three writers must keep the common signature of Writer to
  // fit in this table. `comparison` is null for a plain bench run and points to the result when
  // two runs are compared.
  const std::pair<const std::string*, Writer> reports[] = {
      {&o.html, bench::WriteHtmlReport}, {&o.csv, bench::WriteCsv}, {&o.markdown, bench::WriteMarkdown}};
  bool ok = true;
  for (const auto& [path, write] : reports) {
    std::string error;
    // An empty path means that this report was not asked for, and the short circuit then skips the
    // writer. After a failure the loop goes on, so the remaining reports are still written.
    if (path->empty() || write(run, comparison, *path, error)) continue;
    std::fprintf(stderr, "kelvora: %s\n", error.c_str());
    ok = false;
  }
  return ok;
}

// Runs either the micro-benchmarks or the timing of whole frames, never both. The frame timing
// loads one mesh, measures it at each thread count, adds the single-thread command figures to the
// first result, and then prints. The thread count and the loaded object are global, so the order
// of the steps decides what each figure measures.
int RunBench(const Options& o) {
  if (o.micro) {
    const bench::MicroRun run = bench::RunMicroBenchmarks(o.microFilter, o.json);
    // A filter that matches nothing is a usage error. Otherwise a mistyped regex would look like a
    // successful bench with no results.
    if (run.ran == 0) {
      std::fprintf(stderr, "kelvora: --micro-filter \"%s\" selects no micro-benchmark\n", o.microFilter.c_str());
      return kExitUsage;
    }
    // One that could not run leaves the figures incomplete: a failed bench.
    for (const std::string& failure : run.failures) std::fprintf(stderr, "kelvora: %s\n", failure.c_str());
    if (!run.failures.empty()) {
      std::fprintf(stderr, "kelvora: %zu of %zu micro-benchmarks failed\n", run.failures.size(), run.ran);
      return kExitLoadError;
    }
    return kExitSuccess;
  }
  const int frames = o.frames ? o.frames : 256;
  std::vector<bench::MeshTiming> results;
  const std::string path = o.mesh.empty() ? SampleMesh() : o.mesh;
  if (auto code = LoadForTool(path)) return *code;
  bench::Context context = bench::ReadContext();
  // Every mesh at every thread count; the commands once, on the first.
  bench::MeasureOptions measured{.frames = frames, .repeat = o.repeat, .modes = o.benchModes, .commands = true,
                                 .count = o.json, .keepSamples = o.samples || !o.html.empty()};
  // Adds one result per thread count to `results` for whichever mesh is loaded at that moment; the
  // label is only a name. With --threads 1,4 and no MESH the order is file at 1, file at 4,
  // built-in at 1, built-in at 4. The render thread count stays at the last one used, so callers
  // must set it again before timing anything else.
  const auto measure = [&](const std::string& label) {
    for (std::size_t i = 0; i < o.threadCounts.size(); ++i) {
      SetRenderThreads(o.threadCounts[i]);
      measured.commands = i == 0;
      results.push_back(bench::MeasureMesh(label, measured));
    }
  };
  measure(path);
  // What the live figures cost: the loop pass with them off and on, on
  // one thread.
  SetRenderThreads(1);
  // front() is the file mesh at the first thread count given, so these figures are filed there
  // even though they are taken on one thread. It is fetched anew for each use because a later
  // measure() may reallocate the vector.
  results.front().commands.push_back(bench::MeasureLoopPass(false, frames));
  results.front().commands.push_back(bench::MeasureLoopPass(true, frames));
  // What the views leave of the timed frame: RenderFrame with each view's
  // work between frames (the comparison, the counts, the pictures), over
  // at most 64 frames: a view costs tens of milliseconds a frame.
  for (int view = 0; view <= 4; ++view)
    results.front().commands.push_back(bench::MeasureFrameBesideView(view, std::min(frames, 64)));
  // Only a bench without MESH also times the built-in object. This replaces the loaded mesh, so
  // figures about the file must be taken before this point.
  if (o.mesh.empty()) {
    ObjectSource = kBuiltInObject;
    LoadCurrentObject();
    measure("built-in object");
  }
  // Needed again, because measuring the built-in object may have left another thread count in
  // force.
  SetRenderThreads(1);
  results.front().commands.push_back(bench::MeasureLatheRebuild(frames));
  // Read once all timing is over, so that the context shows the machine's load at the end of the
  // measurements. The loop below then lists each thread count once, in order of first appearance.
  context.loadEnd = bench::ReadLoadAverage();
  for (const bench::MeshTiming& r : results)
    if (std::find(context.threads.begin(), context.threads.end(), r.threads) == context.threads.end())
      context.threads.push_back(r.threads);
  context.referenceSpans = UseReferenceSpans;
  context.frames = frames;
  context.repeat = o.repeat;
  // The reports are built before the samples are cleared below, because the page needs them. A
  // failed report ends the bench before the JSON or the table is printed.
  if (WantsReports(o) && !WriteReports(o, bench::BenchJson(results, context), nullptr)) return kExitLoadError;
  // The page's histograms kept every frame; the JSON has them only when
  // asked for.
  if (!o.samples)
    for (bench::MeshTiming& r : results)
      for (bench::ModeTiming& m : r.modes) m.samplesMs.clear();
  // Only one form goes to stdout: JSON if asked for, else the table, unless a report has already
  // been written there. The parse checks refuse command lines that ask for two of them.
  if (o.json) bench::PrintJson(results, context, stdout);
  else if (!ReportOnStdout(o)) bench::PrintTable(results, context, stdout);
  return kExitSuccess;
}

// Loads the mesh the way the bench does, falling back to the sample, and then draws the sheet from
// the global state. A mesh that can't be loaded returns the status of start-up, and a failed write
// counts as a load error.
int RunContactSheet(const Options& o) {
  if (auto code = LoadForTool(o.mesh.empty() ? SampleMesh() : o.mesh)) return *code;
  std::string error;
  if (!WriteContactSheet(o.contactSheet, error)) {
    std::fprintf(stderr, "kelvora: %s\n", error.c_str());
    return kExitLoadError;
  }
  return kExitSuccess;
}

// The script items a headless run takes, one pass each.
const char* const kScriptHelp =
    "comma-separated items, one a pass:\n"
    "  keys:  Space Tab F1 F2 F3 F4 F5 F6 F7 F8 F9 F11 F12 C G H O P R V Z\n"
    "         0 1 2 3 4 5 6 7 8 9 [ ] Comma Period KP_Add KP_Subtract Escape\n"
    "         Shift+KEY (KEY with Shift held), key:0xNN (any key code)\n"
    "  mouse: down:X:Y move:X:Y up:X:Y (left button), wheel:N (notches),\n"
    "         Shift+down:X:Y (a press with Shift held: the split's divider)\n"
    "  other: open:PATH (a file dropped on the window), close,\n"
    "         wait (one empty pass), wait:N (N empty passes)";

// The help lists each option's value by a plain name and leaves out the
// parser's own notes (value types, ranges, what needs or excludes what):
// the groups and the texts say which run an option serves.
// Texts are wrapped at spaces to fit 100 columns.
class PlainHelp : public CLI::Formatter {
 public:
  // Joins the options under a heading. Positionals get a blank line before and after, while the
  // option groups get none from here, which keeps the two layouts apart.
  std::string make_group(std::string group, bool positional, std::vector<const CLI::Option*> opts) const override {
    std::string out = (positional ? "\n" : "") + group + ":\n";
    for (const CLI::Option* opt : opts) out += make_option(opt, positional);
    return positional ? out + "\n" : out;
  }
  // Shows only the text that ArrangeHelp set. An empty one yields nothing, not even the leading
  // space, so flags appear by name alone.
  std::string make_option_opts(const CLI::Option* opt) const override {
    return opt->get_option_text().empty() ? "" : " " + opt->get_option_text();
  }
  // Wraps each line of the description on its own, so line breaks written into a text, as in the
  // script help, survive. Only lines too long for the column are split further.
  std::string make_option_desc(const CLI::Option* opt) const override {
    // With CLI11's usual first column of 30 this leaves 70 characters for the text. The
    // subtraction is unsigned, so the column must stay below kWidth.
    const std::size_t width = kWidth - get_column_width();
    std::string out;
    std::istringstream lines(opt->get_description());
    for (std::string line; std::getline(lines, line);) {
      if (!out.empty()) out += '\n';
      // A continued line keeps the indent of the line it continues.
      const std::string indent(line.find_first_not_of(' ') == std::string::npos ? 0 : line.find_first_not_of(' '), ' ');
      std::size_t start = 0;
      // `start` is the first character not yet written. With a width of 70 and spaces at 66 and
      // 72, rfind returns 66, so characters 0 to 65 are written and the next piece starts at 67.
      // The space at the break is dropped.
      while (line.size() - start > width) {
        std::size_t cut = line.rfind(' ', start + width);
        // A space found no further than the indent's length from `start` would give a blank or
        // nearly empty line, and one behind `start` would move the loop backwards. The search then
        // goes forward instead, which leaves a word longer than the column whole.
        if (cut == std::string::npos || cut <= start + indent.size()) cut = line.find(' ', start + width);
        // No space remains, so the rest can't be split and is written as it is, even beyond the
        // width.
        if (cut == std::string::npos) break;
        out += line.substr(start, cut - start) + "\n" + indent;
        start = cut + 1;
      }
      out += line.substr(start);
    }
    return out;
  }

 private:
  static constexpr std::size_t kWidth = 100;
};

// Each option's group in the help and its value's name (none for a flag).
void ArrangeHelp(CLI::App& app) {
  const char* const kGeneral = "General";
  const char* const kMesh = "Mesh";
  const char* const kHeadless = "Headless run (kelvora --headless MESH)";
  const char* const kBench = "Bench (kelvora --bench [MESH]; --frames and --threads too)";
  const char* const kEveryRun = "Window (kelvora [MESH]) and every run";
  const char* const kSheet = "Contact sheet (kelvora --contact-sheet PNG [MESH])";
  const char* const kDiff = "Image diff (kelvora --diff A B)";
  const char* const kCompare = "Bench comparison (kelvora --bench-compare OLD.json NEW.json; --json too)";
  const char* const kGolden = "Golden suites (kelvora --record-golden DIR [MESH], --check-golden DIR; --modes too)";
  const struct {
    const char* name;
    const char* group;
    const char* value;
  } kHelp[] = {
      {"--help", kGeneral, ""},
      {"--version", kGeneral, ""},
      {"--list-formats", kGeneral, ""},
      {"--no-simplify", kMesh, ""},
      {"--watch", kMesh, ""},
      {"--headless", kHeadless, ""},
      {"--frames", kHeadless, "N"},
      {"--script", kHeadless, "ITEMS"},
      {"--screenshot", kHeadless, "PNG"},
      {"--dump-frame", kHeadless, "RAW"},
      {"--dump-depth", kHeadless, "RAW"},
      {"--dump-map", kHeadless, "NAME RAW"},
      {"--sleep", kHeadless, ""},
      {"--stats", kHeadless, ""},
      {"--bench", kBench, ""},
      {"--json", kBench, ""},
      {"--micro", kBench, ""},
      {"--micro-filter", kBench, "REGEX"},
      {"--modes", kBench, "N,N,..."},
      {"--repeat", kBench, "K"},
      {"--samples", kBench, ""},
      {"--html", kBench, "FILE"},
      {"--csv", kBench, "FILE"},
      {"--markdown", kBench, "FILE"},
      {"--reference-spans", kEveryRun, ""},
      {"--threads", kEveryRun, "N"},
      {"--mode", kEveryRun, "N"},
      {"--against", kEveryRun, "RAW"},
      {"--trace", kEveryRun, "JSON"},
      {"--contact-sheet", kSheet, "PNG"},
      {"--diff", kDiff, "A B"},
      {"--png", kDiff, "PNG"},
      {"--bench-compare", kCompare, "OLD NEW"},
      {"--alpha", kCompare, "A"},
      {"--fail-above", kCompare, "R"},
      {"--record-golden", kGolden, "DIR"},
      {"--check-golden", kGolden, "DIR"},
      {"--keep-images", kGolden, ""},
      {"--objects", kGolden, "N,N,..."},
      {"--jobs", kGolden, "N"},
      {"--scenarios", kGolden, "NAME,..."},
  };
  app.formatter(std::make_shared<PlainHelp>());
  app.get_help_ptr()->description("print this help and exit");
  app.get_option("--version")->description("print the program's version and exit");
  app.get_option("MESH")->option_text("");
  // An option missing from the app is skipped without an error. The other way round, an option
  // added to the app but not to this table keeps the parser's own group, so new options need a row
  // here.
  for (const auto& h : kHelp) {
    if (CLI::Option* opt = app.get_option_no_throw(h.name)) opt->group(h.group)->option_text(h.value);
  }
}

}  // namespace

namespace {

// Parses the arguments, checks what the parser can't express, and then starts exactly one kind of
// run. It is separate from main because the golden suites call it again with their own argument
// list for each scenario. Each path returns a status, and the globals that steer drawing are set
// only once the diff, comparison, golden and format-list runs have been ruled out.
int RunCommandLine(int argc, char** argv) {
  // A write beyond the file-size limit then fails (and its temporary file
  // is removed) instead of killing the program.
  std::signal(SIGXFSZ, SIG_IGN);
  AdviseLargePages();
  Options o;
  CLI::App app{"Kelvora: an interactive test bench for a software 3-D renderer", "kelvora"};
  app.set_version_flag("--version", std::string("kelvora ") + KELVORA_VERSION);
  app.add_option("MESH", o.mesh,
                 "mesh file (.3ds, .asc, or any format of --list-formats); without it a window asks for one")
      ->check(kFileName);
  app.add_flag("--list-formats", o.listFormats, "print the file-name extensions of every mesh format read");
  app.add_flag("--no-simplify", o.noSimplify,
               "refuse a mesh beyond the mesh store (8333 vertices, 8333 faces) instead of simplifying it");
  auto* watch = app.add_flag("--watch", o.watch, "read the loaded file again whenever it changes on disk");
  auto* headless = app.add_flag("--headless", o.headless, "no display: run the main loop on a script");
  // The range starts at 1, which keeps 0 free to mean that the run picks its own default. The
  // check for empty text comes first, so that case gets its own message.
  auto* frames = app.add_option("--frames", o.frames, "frames to draw (headless: default 1; bench: 256)")
                     ->check(NotEmpty("count"))
                     ->check(CLI::Range(1, 100000000));
  auto* script = app.add_option("--script", o.script, kScriptHelp)->check(NotEmpty("script"));
  auto* shot = app.add_option("--screenshot", o.screenshot, "write the 1200x705 client area as PNG")
               ->check(kFileName);
  auto* dumpFrame = app.add_option("--dump-frame", o.dumpFrame, "write the FrameBuffer (raw 32-bit words)")
                    ->check(kFileName);
  auto* dumpDepth = app.add_option("--dump-depth", o.dumpDepth, "write the DepthBuffer (raw 32-bit words)")
                    ->check(kFileName);
  // Each use takes exactly a name and a path. Without allow_extra_args(false) the option could
  // swallow a MESH that follows it, and TakeAll appends repeated uses to the same vector instead
  // of rejecting them or keeping one.
  auto* dumpMap = app.add_option("--dump-map", o.dumpMaps,
                                 "write map NAME (lightmap, envmap, texture, bumpmap) to RAW; repeatable")
                      ->expected(2)
                      ->allow_extra_args(false)
                      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  auto* sleep = app.add_flag("--sleep", o.sleep, "keep the 2 ms pause of every pass");
  auto* stats = app.add_flag("--stats", o.stats,
                             "show the live figures in the caption strip (on in a window; Z switches them)");
  auto* bench = app.add_flag("--bench", o.bench, "time RenderFrame in every mode that draws");
  auto* json = app.add_flag("--json", o.json, "bench or bench comparison output as JSON");
  auto* micro = app.add_flag("--micro", o.micro, "bench: run the micro-benchmarks instead");
  auto* filter = app.add_option("--micro-filter", o.microFilter, "bench: regex selecting micro-benchmarks")
                     ->check(NotEmpty("filter"));
  auto* repeat = app.add_option("--repeat", o.repeat,
                                "bench: time the revolution K times (1 to 100, default 1), every mode once a "
                                "repetition, for figures over all of them and each repetition's median")
                     ->check(NotEmpty("count"))
                     ->check(CLI::Range(1, 100));
  // Needs --json because the frame times go nowhere else in the output: they are cleared before
  // printing when this flag is absent.
  auto* samples = app.add_flag("--samples", o.samples, "bench: every frame's time in the JSON too")->needs(json);
  for (auto* opt : {repeat, samples}) opt->needs(bench)->excludes(micro);
  auto* html = app.add_option("--html", o.html,
                              "bench, bench comparison: also write a report page with charts, one file that "
                              "opens with no network")
                   ->check(kFileName);
  auto* csv = app.add_option("--csv", o.csv, "bench, bench comparison: also write the table as CSV (- for stdout)")
                  ->check(kFileName);
  auto* markdown = app.add_option("--markdown", o.markdown,
                                  "bench, bench comparison: also write the table as Markdown (- for stdout)")
                       ->check(kFileName);
  for (auto* opt : {html, csv, markdown}) opt->excludes(micro);
  app.add_flag("--reference-spans", o.referenceSpans,
               "draw with the one-pixel reference spans instead of the 4-lane spans "
               "(also KELVORA_SPANS=reference)");
  auto* threads = app.add_option("--threads", o.threads,
                                 "threads a frame is drawn on: 1 to 64 or auto, the processors allowed (the "
                                 "affinity mask, lowered by a cgroup CPU quota; default 1); the bench takes a "
                                 "comma-separated list and times each");
  auto* mode = app.add_option("--mode", o.mode, "the render mode at start, 0 to 13 (default 11)")
                   ->check(NotEmpty("mode"))
                   ->check(CLI::Range(0, kModeCount - 1));
  auto* against = app.add_option("--against", o.against,
                                 "the comparison (C) shows the frame against this --dump-frame dump")
                      ->check(kFileName);
  auto* trace = app.add_option("--trace", o.trace,
                               "window and headless runs: at the end, write the last 1024 frames' spans of every "
                               "thread as trace-event JSON (for Perfetto or chrome://tracing)")
                    ->check(kFileName);
  auto* modes = app.add_option("--modes", o.modes,
                               "bench: time only these render modes, as 1,4,8; golden suites: only their scenarios")
                    ->check(NotEmpty("mode list"));
  auto* sheet = app.add_option("--contact-sheet", o.contactSheet,
                               "write all fourteen modes of one pose and the four maps as PNG")
                ->check(kFileName);
  // As with --dump-map, the option must stop after two values. A third word is then taken as MESH
  // and refused below with a message that says so.
  auto* diff = app.add_option("--diff", o.diff,
                              "compare two RAW dumps (--dump-frame, --dump-depth, --dump-map) or two PNGs; "
                              "exit 0 identical, 1 different, 2 when they cannot be read or compared")
                  ->expected(2)
                  ->allow_extra_args(false)
                  ->check(kFileName);
  app.add_option("--png", o.diffPng, "also write the difference picture: dark where they agree, bright where not")
      ->check(kFileName)
      ->needs(diff);
  auto* compare = app.add_option("--bench-compare", o.benchCompare,
                                 "compare two --bench --json runs: per mesh, thread count and mode the change of "
                                 "the median and the Mann-Whitney p; exit 0, 1 a row beyond --fail-above, 2 when "
                                 "they cannot be read or compared")
                      ->expected(2)
                      ->allow_extra_args(false)
                      ->check(kFileName);
  auto* alpha = app.add_option("--alpha", o.alpha, "the level below which a p counts as a difference (default 0.05)")
                    ->check(NotEmpty("level"))
                    ->needs(compare);
  auto* failAbove = app.add_option("--fail-above", o.failAbove,
                                   "exit 1 when a significant row's new/old median ratio is above R (as 1.05)")
                        ->check(NotEmpty("ratio"))
                        ->needs(compare);
  auto* record = app.add_option("--record-golden", o.recordGolden,
                                "draw the golden suite (every mode and object, on MESH or the sample) and write "
                                "DIR/manifest.json: each dump's SHA-256")
                     ->check(kFileName);
  auto* check = app.add_option("--check-golden", o.checkGolden,
                               "draw DIR's scenarios with this build and name each buffer that differs; exit 0 "
                               "all match, 1 any differs, 2 a bad suite or a failed scenario")
                    ->check(kFileName);
  app.add_flag("--keep-images", o.keepImages,
               "record: keep the dumps in DIR/images/, so that a check shows where they differ")
      ->needs(record);
  auto* objects = app.add_option("--objects", o.objects,
                                 "only the scenarios of these objects: 0 file, 1 built-in, 2 tetrahedron, 3 lathe")
                      ->check(NotEmpty("object list"));
  auto* jobs = app.add_option("--jobs", o.jobs, "scenarios drawn at once (default: one a processor)")
                   ->check(NotEmpty("count"))
                   ->check(CLI::Range(1, 1024));
  auto* names = app.add_option("--scenarios", o.scenarios, "only the scenarios of these names")
                    ->delimiter(',')
                    ->check(NotEmpty("scenario name"));
  // CLI11 records an exclusion on both options, so each pair needs naming only once, from either
  // side.
  record->excludes(check);
  for (auto* opt : {record, check})
    opt->excludes(headless)->excludes(bench)->excludes(sheet)->excludes(diff)->excludes(mode)->excludes(watch)
        ->excludes(threads);
  diff->excludes(headless)->excludes(bench)->excludes(sheet)->excludes(mode)->excludes(watch);
  compare->excludes(headless)->excludes(bench)->excludes(sheet)->excludes(diff)->excludes(mode)->excludes(watch)
      ->excludes(record)->excludes(check)->excludes(threads)->excludes(frames)->excludes(against);
  // Unlike an exclusion, needs works in one direction: these options require --headless, but
  // --headless can stand without them.
  for (auto* opt : {script, shot, dumpFrame, dumpDepth, dumpMap, sleep, stats}) opt->needs(headless);
  // Built from the table of key texts that the shell provides, so the help and that table can't
  // drift apart.
  std::string keys = "Keys in the window:\n";
  for (const char* line : kKeyHelp) keys += std::string("  ") + line + "\n";
  app.footer(keys);
  for (auto* opt : {micro, filter}) opt->needs(bench);
  mode->excludes(bench)->excludes(sheet);
  watch->excludes(bench)->excludes(sheet);
  headless->excludes(bench)->excludes(sheet);
  bench->excludes(sheet);
  against->excludes(bench)->excludes(sheet)->excludes(diff);
  trace->excludes(bench)->excludes(sheet)->excludes(diff)->excludes(compare)->excludes(record)->excludes(check);
  frames->excludes(sheet);
  ArrangeHelp(app);
  // The checks after parse() throw the parser's own error types, so they leave through the same
  // handler and exit status as errors that CLI11 finds itself.
  try {
    app.parse(argc, argv);
    // Comes before the loop, which reads entry i + 1 without a bounds check and relies on an even
    // count.
    if (o.dumpMaps.size() % 2 != 0) throw CLI::ValidationError("--dump-map", "needs a map NAME and a RAW file");
    for (std::size_t i = 0; i < o.dumpMaps.size(); i += 2) {
      const std::string& n = o.dumpMaps[i];
      if (n != "lightmap" && n != "envmap" && n != "texture" && n != "bumpmap")
        throw CLI::ValidationError("--dump-map", "unknown map \"" + n + "\" (lightmap, envmap, texture, bumpmap)");
      if (o.dumpMaps[i + 1].empty()) throw CLI::ValidationError("--dump-map", "an empty file name");
    }
    // Given empty, it is refused like any other bad count. The message
    // names the option itself.
    if (threads->count() > 0) {
      std::string error;
      if (!ParseThreadCounts(o.threads, o.bench, o.threadCounts, error)) throw CLI::ValidationError(error);
    }
    if (modes->count() > 0) o.benchModes = ParseModeList(o.modes);
    // The parser's needs() asks for all the options it names, so rules of the form "this one or
    // that one" are written out by hand from here on.
    const bool golden = !o.recordGolden.empty() || !o.checkGolden.empty();
    std::string why;
    if (objects->count() > 0 && !ParseObjectList(o.objects, o.objectMask, why))
      throw CLI::ValidationError("--objects", why);
    if (modes->count() > 0 && !o.bench && !golden)
      throw CLI::ValidationError("--modes", "needs --bench, --record-golden or --check-golden");
    for (auto* opt : {objects, jobs, names})
      if (opt->count() > 0 && !golden)
        throw CLI::ValidationError(opt->get_name(), "needs --record-golden or --check-golden");
    if (!o.checkGolden.empty() && !o.mesh.empty())
      throw CLI::ValidationError("--check-golden", "takes no MESH: the suite holds its meshes");
    if (!o.diff.empty() && !o.mesh.empty()) throw CLI::ValidationError("--diff", "takes no MESH");
    if (*json && !o.bench && !*compare) throw CLI::ValidationError("--json", "needs --bench or --bench-compare");
    for (auto* opt : {html, csv, markdown})
      if (*opt && !o.bench && !*compare)
        throw CLI::ValidationError(opt->get_name(), "needs --bench or --bench-compare");
    // Counts the outputs bound for stdout. --json with --csv - gives 2 and is refused, while
    // --json with --csv out.csv gives 1 and passes.
    if ((o.json ? 1 : 0) + (o.html == "-") + (o.csv == "-") + (o.markdown == "-") > 1)
      throw CLI::ValidationError("only one of --json, --html -, --csv - and --markdown - can write to stdout");
    if (*compare && !o.mesh.empty()) throw CLI::ValidationError("--bench-compare", "takes no MESH");
    // Written as the negation of the valid range, so a NaN is refused too: every comparison with
    // it is false. Testing for values outside the range would let it through.
    if (*alpha && !(o.alpha > 0 && o.alpha < 1))
      throw CLI::ValidationError("--alpha", "must lie between 0 and 1, as 0.05");
    // Infinity passes the test against 1 but could never be exceeded by a ratio, so it needs the
    // separate isfinite test.
    if (*failAbove && !(o.failAbove > 1 && std::isfinite(o.failAbove)))
      throw CLI::ValidationError("--fail-above", "must be a ratio above 1, as 1.05");
    if (o.headless && o.mesh.empty())
      throw CLI::ValidationError("a headless run needs the MESH file");
    if (!o.headless && !o.bench && o.contactSheet.empty() && *frames)
      throw CLI::ValidationError("--frames", "needs --headless or --bench");
  } catch (const CLI::ParseError& e) {
    // exit() prints the help, the version or the error. CLI11 reports help and version as 0, and
    // its various other codes are folded into the one usage status.
    const int code = app.exit(e);
    return code == 0 ? kExitSuccess : kExitUsage;
  }

  // From here the order of the tests decides which run wins. Diff, comparison, golden suites and
  // the format list come first because they don't need the render settings made further down.
  if (!o.diff.empty()) return RunDiff(o.diff[0], o.diff[1], o.diffPng, std::cout, std::cerr);
  if (!o.benchCompare.empty()) {
    bench::CompareReport report;
    // The callback holds `o` by reference, which is fine because it is used only during the call
    // below. Without report options it stays empty. The reports are built from the newer run
    // together with the comparison.
    if (WantsReports(o))
      report = [&o](const bench::Comparison& c, const nlohmann::json& newRun) { return WriteReports(o, newRun, &c); };
    return bench::RunBenchCompare(o.benchCompare[0], o.benchCompare[1], {o.alpha, o.failAbove, o.json},
                                  ReportOnStdout(o) ? nullptr : stdout, stderr, report);
  }
  // Record and check exclude each other, so at most one directory is set and it also tells which
  // of the two to run.
  if (!o.recordGolden.empty() || !o.checkGolden.empty()) {
    // Each scenario runs in a forked child as `kelvora ARGS` would; no
    // render thread may exist here before the forks.
    const GoldenOptions suite{o.recordGolden.empty() ? o.checkGolden : o.recordGolden, o.mesh, o.benchModes,
                              o.objectMask, o.keepImages, o.jobs, o.scenarios};
    // Turns a scenario's arguments back into an argc and argv and parses them afresh, so a
    // scenario passes the same checks as a typed command. For two arguments `line` holds three
    // strings, argc is 3, and `words` has a fourth entry, the closing null.
    const HeadlessRun run = [](const std::vector<std::string>& args) {
      std::vector<std::string> line = {"kelvora"};
      line.insert(line.end(), args.begin(), args.end());
      // The pointers are taken only after `line` is complete, since adding a string later could
      // move the others and leave them dangling. `line` must also live until the call returns.
      std::vector<char*> words;
      for (std::string& a : line) words.push_back(a.data());
      words.push_back(nullptr);
      return RunCommandLine(static_cast<int>(line.size()), words.data());
    };
    return o.recordGolden.empty() ? CheckGolden(suite, run, std::cout, std::cerr)
                                  : RecordGolden(suite, run, std::cout, std::cerr);
  }
  if (o.listFormats) {
    for (const std::string& ext : MeshFileExtensions()) std::printf("%s\n", ext.c_str());
    return kExitSuccess;
  }
  // These globals must be set before a mesh is loaded by one of the runs below.
  SimplifyLargeMeshes = !o.noSimplify;
  WatchEnabled = o.watch;

  // getenv returns null for an unset variable, so the pointer is tested before a string is made
  // from it. Only the exact value "reference" counts, and the variable can switch the reference
  // spans on but not overrule the flag.
  const char* spans = std::getenv("KELVORA_SPANS");
  UseReferenceSpans = o.referenceSpans || (spans && std::string(spans) == "reference");

  // The figures change with every run, so headless pictures stay
  // reproducible unless they are asked for.
  ReadoutOn = o.headless ? o.stats : true;

  // Headless and window runs keep this count, while the bench sets each count of its list itself.
  // It stands after the golden branch, which must fork before render threads exist.
  SetRenderThreads(o.threadCounts.front());
  // -1 means that --mode was not given, and the built-in start mode then stays.
  if (o.mode >= 0) StartRenderMode = o.mode;
  // Loaded before the run starts, so a dump that can't be used ends the program with a usage error
  // instead of showing up when the comparison is first opened.
  if (!o.against.empty()) {
    std::string why;
    if (!LoadAgainstFrame(o.against, why)) {
      std::fprintf(stderr, "kelvora: --against: %s\n", why.c_str());
      return kExitUsage;
    }
  }
  // Started last, once nothing more can fail before the run. The parser excludes --trace from the
  // bench and the contact sheet, so the two runs that can be traced are the ones wrapped in
  // FinishTrace.
  if (!o.trace.empty()) StartTracing();
  if (o.headless) return FinishTrace(o, RunHeadless(o));
  if (o.bench) return RunBench(o);
  if (!o.contactSheet.empty()) return RunContactSheet(o);

  // Reached only when no other run was chosen. A null result means that no window is available,
  // and the message names the runs that do without one.
  std::unique_ptr<platform::Platform> window = platform::CreateSdlPlatform();
  if (!window) {
    std::fprintf(stderr, "kelvora: this build has no window; use --headless, --bench or --contact-sheet\n");
    return kExitLoadError;
  }
  // An absent path, as opposed to an empty string, tells the shell that no mesh was named, and the
  // window then asks for one.
  std::optional<std::string> path;
  if (!o.mesh.empty()) path = o.mesh;
  return FinishTrace(o, RunProgram(*window, path));
}

}  // namespace

int main(int argc, char** argv) { return RunCommandLine(argc, argv); }
