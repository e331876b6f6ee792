// kelvora: the command line. A window run, a headless run of the same main
// loop, the bench, the contact sheet.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "core/state.h"
#include "mesh/mesh.h"
#include "pipeline/frame.h"
#include "platform/data_dir.h"
#include "platform/headless_platform.h"
#include "platform/output.h"
#include "platform/platform.h"
#include "shell/contact_sheet.h"
#include "shell/overlay.h"
#include "shell/shell.h"
#include "shell/watch.h"

using namespace kelvora;

namespace {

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
  std::string microFilter;
  std::string contactSheet;
  bool referenceSpans = false;
  bool noSimplify = false, watch = false, listFormats = false;
  std::string threads;          // as given (not given: one thread)
  std::vector<int> threadCounts{1};
  int mode = -1;                 // --mode: the start render mode; -1 not given
  std::string modes;             // --modes as given
  std::uint32_t benchModes = ~0u;  // bit m set: the bench times mode m
};

// Reads a --modes list: render modes 0 to 13, separated by commas.
std::uint32_t ParseModeList(const std::string& text) {
  std::uint32_t mask = 0;
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = text.find(',', at);
    const std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    const bool digits = !item.empty() && item.size() <= 2 &&
                        std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; });
    const int m = digits ? std::stoi(item) : -1;
    if (m < 0 || m >= kModeCount)
      throw CLI::ValidationError("--modes", "\"" + item + "\" is not a render mode (0 to 13)");
    mask |= std::uint32_t{1} << m;
    if (comma == std::string::npos) return mask;
    at = comma + 1;
  }
}

// An option given an empty value is refused, not taken as not given:
// "an empty `what`".
CLI::Validator NotEmpty(const std::string& what, const std::string& name = "") {
  return CLI::Validator(
      [what](std::string& value) { return value.empty() ? "an empty " + what : std::string(); }, name);
}

// A file named by the command line must have a name.
const CLI::Validator kFileName = NotEmpty("file name", "FILE");

std::string SampleMesh() { return DataDir() + "/sample.3ds"; }

// Loads a mesh file as start-up does, with no window; an exit status when
// it cannot be loaded.
std::optional<int> LoadForTool(const std::string& path) {
  platform::HeadlessPlatform quiet({}, 1, false);
  return StartUp(quiet, path);
}

bool WriteOutputs(const Options& o, platform::HeadlessPlatform& headless) {
  std::string error;
  bool ok = true;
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
  for (std::size_t i = 0; i + 1 < o.dumpMaps.size(); i += 2) {
    const std::string& name = o.dumpMaps[i];
    const std::string& path = o.dumpMaps[i + 1];
    if (name == "lightmap") check(WriteFileWhole(path, LightMap, sizeof LightMap, error));
    else if (name == "envmap") check(WriteFileWhole(path, EnvMap, sizeof EnvMap, error));
    else if (name == "texture") check(WriteFileWhole(path, SurfaceTexture, sizeof SurfaceTexture, error));
    else check(WriteFileWhole(path, BumpMap.data(), BumpMap.size(), error));
  }
  return ok;
}

int RunHeadless(const Options& o) {
  std::string error;
  auto script = platform::ParseScript(o.script, error);
  if (!script) {
    std::fprintf(stderr, "kelvora: %s\n", error.c_str());
    return kExitUsage;
  }
  platform::HeadlessPlatform headless(std::move(*script), o.frames ? o.frames : 1, o.sleep);
  const int code = RunProgram(headless, o.mesh);
  if (code != kExitSuccess) return code;
  return WriteOutputs(o, headless) ? kExitSuccess : kExitLoadError;
}

int RunBench(const Options& o) {
  if (o.micro) {
    if (bench::RunMicroBenchmarks(o.microFilter, o.json) != 0) return kExitSuccess;
    std::fprintf(stderr, "kelvora: --micro-filter \"%s\" selects no micro-benchmark\n", o.microFilter.c_str());
    return kExitUsage;
  }
  const int frames = o.frames ? o.frames : 256;
  std::vector<bench::MeshTiming> results;
  const std::string path = o.mesh.empty() ? SampleMesh() : o.mesh;
  if (auto code = LoadForTool(path)) return *code;
  // Every mesh at every thread count; the commands once, on the first.
  const auto measure = [&](const std::string& label) {
    for (std::size_t i = 0; i < o.threadCounts.size(); ++i) {
      SetRenderThreads(o.threadCounts[i]);
      results.push_back(bench::MeasureMesh(label, frames, i == 0, o.benchModes));
    }
  };
  measure(path);
  // What the live figures cost: the loop pass with them off and on, on
  // one thread.
  SetRenderThreads(1);
  results.front().commands.push_back(bench::MeasureLoopPass(false, frames));
  results.front().commands.push_back(bench::MeasureLoopPass(true, frames));
  if (o.mesh.empty()) {
    ObjectSource = kBuiltInObject;
    LoadCurrentObject();
    measure("built-in object");
  }
  SetRenderThreads(1);
  results.front().commands.push_back(bench::MeasureLatheRebuild(frames));
  if (o.json) bench::PrintJson(results, stdout);
  else bench::PrintTable(results, stdout);
  return kExitSuccess;
}

int RunContactSheet(const Options& o) {
  if (auto code = LoadForTool(o.mesh.empty() ? SampleMesh() : o.mesh)) return *code;
  std::string error;
  if (!WriteContactSheet(o.contactSheet, error)) {
    std::fprintf(stderr, "kelvora: %s\n", error.c_str());
    return kExitLoadError;
  }
  return kExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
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
  auto* frames = app.add_option("--frames", o.frames, "frames to draw (headless: default 1; bench: 256)")
                     ->check(NotEmpty("count"))
                     ->check(CLI::Range(1, 100000000));
  auto* script = app.add_option("--script", o.script,
                                "comma-separated messages, one per pass: Space Tab F1..F8 KP_Add "
                                "KP_Subtract Escape key:0xNN down:X:Y move:X:Y up:X:Y close wait wait:N")
                     ->check(NotEmpty("script"));
  auto* shot = app.add_option("--screenshot", o.screenshot, "write the 1200x705 client area as PNG")
               ->check(kFileName);
  auto* dumpFrame = app.add_option("--dump-frame", o.dumpFrame, "write the FrameBuffer (raw 32-bit words)")
                    ->check(kFileName);
  auto* dumpDepth = app.add_option("--dump-depth", o.dumpDepth, "write the DepthBuffer (raw 32-bit words)")
                    ->check(kFileName);
  auto* dumpMap = app.add_option("--dump-map", o.dumpMaps,
                                 "NAME RAW: write a map (lightmap, envmap, texture, bumpmap); repeatable")
                      ->expected(2)
                      ->allow_extra_args(false)
                      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  auto* sleep = app.add_flag("--sleep", o.sleep, "keep the 2 ms pause of every pass");
  auto* stats = app.add_flag("--stats", o.stats,
                             "show the live figures in the caption strip (on in a window; Z switches them)");
  auto* bench = app.add_flag("--bench", o.bench, "time RenderFrame in every mode that draws");
  auto* json = app.add_flag("--json", o.json, "bench output as JSON");
  auto* micro = app.add_flag("--micro", o.micro, "bench: run the micro-benchmarks instead");
  auto* filter = app.add_option("--micro-filter", o.microFilter, "bench: regex selecting micro-benchmarks")
                     ->check(NotEmpty("filter"));
  app.add_flag("--reference-spans", o.referenceSpans,
               "draw with the one-pixel reference spans instead of the 4-lane spans "
               "(also KELVORA_SPANS=reference)");
  auto* threads = app.add_option("--threads", o.threads,
                                 "threads a frame is drawn on: 1 to 64 or auto (default 1); the bench takes "
                                 "a comma-separated list and times each");
  auto* mode = app.add_option("--mode", o.mode, "the render mode at start, 0 to 13 (default 11)")
                   ->check(NotEmpty("mode"))
                   ->check(CLI::Range(0, kModeCount - 1));
  auto* modes = app.add_option("--modes", o.modes, "bench: time only these render modes, as 1,4,8")
                    ->check(NotEmpty("mode list"));
  auto* sheet = app.add_option("--contact-sheet", o.contactSheet,
                               "write all fourteen modes of one pose and the four maps as PNG")
                ->check(kFileName);
  for (auto* opt : {script, shot, dumpFrame, dumpDepth, dumpMap, sleep, stats}) opt->needs(headless);
  std::string keys = "Keys in the window:\n";
  for (const char* line : kKeyHelp) keys += std::string("  ") + line + "\n";
  app.footer(keys);
  for (auto* opt : {json, micro, filter, modes}) opt->needs(bench);
  mode->excludes(bench)->excludes(sheet);
  watch->excludes(bench)->excludes(sheet);
  headless->excludes(bench)->excludes(sheet);
  bench->excludes(sheet);
  frames->excludes(sheet);
  try {
    app.parse(argc, argv);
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
    if (o.headless && o.mesh.empty())
      throw CLI::ValidationError("a headless run needs the MESH file");
    if (!o.headless && !o.bench && o.contactSheet.empty() && *frames)
      throw CLI::ValidationError("--frames", "needs --headless or --bench");
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? kExitSuccess : kExitUsage;
  }

  if (o.listFormats) {
    for (const std::string& ext : MeshFileExtensions()) std::printf("%s\n", ext.c_str());
    return kExitSuccess;
  }
  SimplifyLargeMeshes = !o.noSimplify;
  WatchEnabled = o.watch;

  const char* spans = std::getenv("KELVORA_SPANS");
  UseReferenceSpans = o.referenceSpans || (spans && std::string(spans) == "reference");

  // The figures change with every run, so headless pictures stay
  // reproducible unless they are asked for.
  ReadoutOn = o.headless ? o.stats : true;

  SetRenderThreads(o.threadCounts.front());
  if (o.mode >= 0) StartRenderMode = o.mode;
  if (o.headless) return RunHeadless(o);
  if (o.bench) return RunBench(o);
  if (!o.contactSheet.empty()) return RunContactSheet(o);

  std::unique_ptr<platform::Platform> window = platform::CreateSdlPlatform();
  if (!window) {
    std::fprintf(stderr, "kelvora: this build has no window; use --headless, --bench or --contact-sheet\n");
    return kExitLoadError;
  }
  std::optional<std::string> path;
  if (!o.mesh.empty()) path = o.mesh;
  return RunProgram(*window, path);
}
