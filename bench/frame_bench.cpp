#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench.h"
#include "core/state.h"
#include "editor/lathe.h"
#include "inspect/frame_counts.h"
#include "lighting/lights.h"
#include "lighting/maps.h"
#include "lighting/setup.h"
#include "pipeline/frame.h"
#include "platform/headless_platform.h"
#include "shell/overlay.h"
#include "shell/shell.h"

namespace kelvora::bench {

namespace {

using Clock = std::chrono::steady_clock;

struct Stats {
  double median, p95;
};

// Median and 95th percentile (nearest rank) of `ms`, sorted in place.
Stats Summarise(std::vector<double>& ms) {
  std::sort(ms.begin(), ms.end());
  const std::size_t n = ms.size();
  const double median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
  const std::size_t rank = (95 * n + 99) / 100;  // ceil(0.95 n)
  return {median, ms[std::max<std::size_t>(rank, 1) - 1]};
}

template <typename F>
Stats TimeEach(int count, F&& run) {
  std::vector<double> ms(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    const auto t0 = Clock::now();
    run(k);
    const auto t1 = Clock::now();
    ms[static_cast<std::size_t>(k)] = std::chrono::duration<double, std::milli>(t1 - t0).count();
  }
  return Summarise(ms);
}

// The progress line rewrites itself with carriage returns, so it goes
// only to a terminal; a redirected log gets the table alone.
bool ShowProgress() {
  static const bool terminal = ::isatty(STDERR_FILENO) == 1;
  return terminal;
}

void ClearProgress() {
  if (ShowProgress()) std::fprintf(stderr, "\r%*s\r", 70, "");
}

// A mode's name without its padding; no name is longer than the table's
// name column, so none is cut.
std::string TrimmedName(int mode) {
  std::string name(ModeNameTable[mode], kModeNameLength);
  name.erase(name.find_last_not_of(' ') + 1);
  return name;
}

// A column of the thread-count table with the space before it: room for
// "64 threads".
constexpr std::size_t kColumn = 11;

std::string Padded(const std::string& text, std::size_t width, bool right) {
  const std::string pad(text.size() < width ? width - text.size() : 0, ' ');
  return right ? pad + text : text + pad;
}

std::string ThreadCount(int threads) { return std::to_string(threads) + (threads == 1 ? " thread" : " threads"); }

}  // namespace

ModeCounts CountPoses(int frames) {
  ModeCounts result{0, {}};
  const int poses = std::min(frames, kCountedPoses);
  for (int k = 0; k < poses; ++k) {
    FrameCounter = static_cast<std::uint8_t>(static_cast<std::int64_t>(k) * frames / poses);
    RenderFrame();
    const FrameCounts c = CountLastFrame(nullptr);
    FrameCounts& s = result.sums;
    s.faces += c.faces;
    s.drawn += c.drawn;
    s.offScreen += c.offScreen;
    s.noPixel += c.noPixel;
    s.facingAway += c.facingAway;
    s.spans += c.spans;
    s.tested += c.tested;
    s.passed += c.passed;
    s.failed += c.failed;
    s.written += c.written;
    ++result.frames;
  }
  return result;
}

MeshTiming MeasureMesh(const std::string& label, int frames, bool commands, std::uint32_t modes, bool count) {
  MeshTiming result{label, RenderThreads(), VertexCount, FaceCount, frames, 0, 0, {}, {}};
  const int savedMode = RenderMode;
  const std::uint8_t savedTrail = TrailOn;
  TrailOn = 0;

  const auto timed = [modes](int m) { return ModeHandlers[m] != nullptr && (modes >> m & 1) != 0; };
  int drawing = 0;
  for (int m = 0; m < kModeCount; ++m) drawing += timed(m);

  const Stats floor = TimeEach(frames, [](int) {
    ClearFrame();
    ClearDepth();
  });
  result.floorMedianMs = floor.median;
  result.floorP95Ms = floor.p95;

  int done = 0;
  for (int m = 0; m < kModeCount; ++m) {
    if (!timed(m)) continue;
    ++done;
    if (ShowProgress()) {
      std::fprintf(stderr, "\rbench: %s, %d thread(s), mode %2d (%d of %d)...", label.c_str(), result.threads,
                   m, done, drawing);
      std::fflush(stderr);
    }
    RenderMode = m;
    for (int k = 0; k < 8; ++k) RenderFrame();  // warm the caches
    const Stats s = TimeEach(frames, [](int k) {
      FrameCounter = static_cast<std::uint8_t>(k);
      RenderFrame();
    });
    // Counted after the timing, never inside it; the next mode warms the
    // caches again before its own.
    const ModeCounts counted = count ? CountPoses(frames) : ModeCounts{0, {}};
    result.modes.push_back({m, s.median, s.p95, s.median > 0 ? 1000.0 / s.median : 0, counted});
  }
  if (!commands) {
    ClearProgress();
    RenderMode = savedMode;
    TrailOn = savedTrail;
    FrameCounter = 0;
    return result;
  }
  // Tab: new lights and both maps baked again; the lights are put back.
  if (ShowProgress()) std::fprintf(stderr, "\rbench: %s, Tab rebuild...%*s", label.c_str(), 20, "");
  Light savedLights[kLightCount];
  std::copy(std::begin(LightTable), std::end(LightTable), savedLights);
  const std::uint16_t savedRandom = RandomState;
  const Stats tab = TimeEach(std::max(8, frames / 8), [](int) { NewLights(); });
  std::copy(std::begin(savedLights), std::end(savedLights), LightTable);
  RandomState = savedRandom;
  BuildLightMap();
  BuildEnvMap();
  result.commands.push_back({"Tab: new lights, both maps baked", tab.median, tab.p95});

  ClearProgress();
  RenderMode = savedMode;
  TrailOn = savedTrail;
  FrameCounter = 0;
  return result;
}

CommandTiming MeasureLatheRebuild(int count) {
  const int savedSource = ObjectSource;
  ObjectSource = kLatheObject;
  const Stats s = TimeEach(count, [](int) { DragRebuild(); });
  ObjectSource = savedSource;
  return {"lathe rebuild (one drag move)", s.median, s.p95};
}

CommandTiming MeasureLoopPass(bool figures, int count) {
  const bool savedReadout = ReadoutOn;
  ReadoutOn = figures;
  platform::HeadlessPlatform headless({}, 1, false);
  for (int k = 0; k < 8; ++k) DrawPass(headless);  // warm the caches and the text cells
  const Stats s = TimeEach(count, [&](int) { DrawPass(headless); });
  ReadoutOn = savedReadout;
  FrameCounter = 0;
  return {figures ? "loop pass, live figures on" : "loop pass, live figures off", s.median, s.p95};
}

void PrintTable(const std::vector<MeshTiming>& results, std::FILE* out) {
  for (std::size_t first = 0; first < results.size();) {
    const MeshTiming& r = results[first];
    std::size_t end = first + 1;
    while (end < results.size() && results[end].mesh == r.mesh) ++end;
    const std::size_t counts = end - first;
    std::string threads;
    for (std::size_t i = first; i < end; ++i) {
      if (i > first) threads += ", ";
      threads += std::to_string(results[i].threads);
    }
    std::fprintf(out, "%s: %d vertices, %d faces, %d frames a mode, %s, %s thread%s\n", r.mesh.c_str(), r.vertices,
                 r.faces, r.frames, UseReferenceSpans ? "one-pixel reference spans" : "4-lane SSE2 spans",
                 threads.c_str(), counts == 1 && r.threads == 1 ? "" : "s");
    if (counts == 1) {
      std::fprintf(out, "  %-4s %-36s %10s %10s %9s %8s\n", "mode", "name", "median ms", "p95 ms", "fps",
                   "x floor");
      std::fprintf(out, "  %-4s %-36s %10.3f %10.3f %9.1f %8.2f\n", "-", "clear floor (both buffer fills)",
                   r.floorMedianMs, r.floorP95Ms, r.floorMedianMs > 0 ? 1000.0 / r.floorMedianMs : 0.0, 1.0);
      for (const ModeTiming& m : r.modes) {
        std::fprintf(out, "  %-4d %-36s %10.3f %10.3f %9.1f %8.2f\n", m.mode, TrimmedName(m.mode).c_str(),
                     m.medianMs, m.p95Ms, m.fps, r.floorMedianMs > 0 ? m.medianMs / r.floorMedianMs : 0.0);
      }
    } else {
      // Per thread count: the median frame time, the speed-up over the
      // first count and the ratio to the clear floor (the one-thread
      // fills); every column names its count.
      std::string groups = "       " + std::string(kModeNameLength, ' ');
      const auto group = [&](const char* title, std::size_t columns) {
        if (columns == 0) return;
        groups += ' ';
        groups += Padded(title, columns * kColumn - 1, false);
      };
      group("median ms", counts);
      group("speed-up", counts - 1);
      group("x floor", counts);
      groups.erase(groups.find_last_not_of(' ') + 1);
      std::fprintf(out, "%s\n  %-4s %-36s", groups.c_str(), "mode", "name");
      for (int pass = 0; pass < 3; ++pass)
        for (std::size_t i = pass == 1 ? first + 1 : first; i < end; ++i)
          std::fprintf(out, " %s", Padded(ThreadCount(results[i].threads), kColumn - 1, true).c_str());
      std::fprintf(out, "\n  %-4s %-36s", "-", "clear floor (both buffer fills)");
      for (std::size_t i = first; i < end; ++i) std::fprintf(out, " %10.3f", r.floorMedianMs);
      std::fprintf(out, "\n");
      for (std::size_t k = 0; k < r.modes.size(); ++k) {
        const ModeTiming& m = r.modes[k];
        std::fprintf(out, "  %-4d %-36s", m.mode, TrimmedName(m.mode).c_str());
        for (std::size_t i = first; i < end; ++i) std::fprintf(out, " %10.3f", results[i].modes[k].medianMs);
        for (std::size_t i = first + 1; i < end; ++i) {
          const double t = results[i].modes[k].medianMs;
          std::fprintf(out, " %10.2f", t > 0 ? m.medianMs / t : 0.0);
        }
        for (std::size_t i = first; i < end; ++i) {
          std::fprintf(out, " %10.2f", r.floorMedianMs > 0 ? results[i].modes[k].medianMs / r.floorMedianMs : 0.0);
        }
        std::fprintf(out, "\n");
      }
    }
    for (std::size_t i = first; i < end; ++i)
      for (const CommandTiming& c : results[i].commands)
        std::fprintf(out, "  %-4s %-36.36s %10.3f %10.3f\n", "cmd", c.name.c_str(), c.medianMs, c.p95Ms);
    first = end;
  }
}

namespace {

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

std::string CountsJson(const ModeCounts& counts) {
  const FrameCounts& s = counts.sums;
  const double n = counts.frames > 0 ? counts.frames : 1;
  const std::pair<const char*, std::int64_t> fields[] = {
      {"faces", s.faces},   {"drawn", s.drawn},   {"off_screen", s.offScreen}, {"no_pixel", s.noPixel},
      {"facing_away", s.facingAway}, {"spans", s.spans}, {"tested", s.tested},    {"passed", s.passed},
      {"failed", s.failed}, {"written", s.written},
  };
  std::string out = "{\"frames\": " + std::to_string(counts.frames);
  char number[64];
  for (const auto& [name, sum] : fields) {
    std::snprintf(number, sizeof number, "%.6f", static_cast<double>(sum) / n);
    out += std::string(", \"") + name + "\": " + number;
  }
  std::snprintf(number, sizeof number, "%.6f", s.MeanSpanLength());
  return out + ", \"mean_span_length\": " + number + "}";
}

void PrintJson(const std::vector<MeshTiming>& results, std::FILE* out) {
  std::fprintf(out, "[");
  for (std::size_t i = 0; i < results.size(); ++i) {
    const MeshTiming& r = results[i];
    std::fprintf(out,
                 "%s\n  {\"mesh\": %s, \"threads\": %d, \"vertices\": %d, \"faces\": %d, \"frames\": %d, "
                 "\"spans\": \"%s\",\n   \"clear_floor\": {\"median_ms\": %.6f, \"p95_ms\": %.6f},\n"
                 "   \"modes\": [",
                 i ? "," : "", JsonString(r.mesh).c_str(), r.threads, r.vertices, r.faces, r.frames,
                 UseReferenceSpans ? "reference" : "sse2", r.floorMedianMs,
                 r.floorP95Ms);
    for (std::size_t j = 0; j < r.modes.size(); ++j) {
      const ModeTiming& m = r.modes[j];
      std::fprintf(out, "%s\n     {\"mode\": %d, \"name\": %s, \"median_ms\": %.6f, \"p95_ms\": %.6f, \"fps\": %.2f",
                   j ? "," : "", m.mode, JsonString(TrimmedName(m.mode)).c_str(), m.medianMs, m.p95Ms, m.fps);
      if (m.counts.frames > 0) std::fprintf(out, ",\n      \"counts\": %s", CountsJson(m.counts).c_str());
      std::fprintf(out, "}");
    }
    std::fprintf(out, "],\n   \"commands\": [");
    for (std::size_t j = 0; j < r.commands.size(); ++j) {
      const CommandTiming& c = r.commands[j];
      std::fprintf(out, "%s\n     {\"name\": %s, \"median_ms\": %.6f, \"p95_ms\": %.6f}", j ? "," : "",
                   JsonString(c.name).c_str(), c.medianMs, c.p95Ms);
    }
    std::fprintf(out, "]}");
  }
  std::fprintf(out, "\n]\n");
}

namespace {

// The reporter the library would choose, also keeping every run that
// failed: the library reports those as rows and exits 0.
template <class Reporter>
class FailureKeeping : public Reporter {
 public:
  using Reporter::Reporter;
  void ReportRuns(const std::vector<benchmark::BenchmarkReporter::Run>& runs) override {
    for (const auto& run : runs)
      if (run.error_occurred) failures.push_back(run.benchmark_name() + ": " + run.error_message);
    Reporter::ReportRuns(runs);
  }
  std::vector<std::string> failures;
};

bool ColourTerminal() {
  const char* term = std::getenv("TERM");
  return ::isatty(STDOUT_FILENO) == 1 && term && *term && std::string(term) != "dumb";
}

}  // namespace

MicroRun RunMicroBenchmarks(const std::string& filter, bool json) {
  std::vector<std::string> args = {"kelvora"};
  if (!filter.empty()) args.push_back("--benchmark_filter=" + filter);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  int argc = static_cast<int>(argv.size());
  benchmark::Initialize(&argc, argv.data());
  MicroRun run;
  if (json) {
    FailureKeeping<benchmark::JSONReporter> reporter;
    run.ran = benchmark::RunSpecifiedBenchmarks(&reporter);
    run.failures = std::move(reporter.failures);
  } else {
    FailureKeeping<benchmark::ConsoleReporter> reporter(
        ColourTerminal() ? benchmark::ConsoleReporter::OO_Color : benchmark::ConsoleReporter::OO_None);
    run.ran = benchmark::RunSpecifiedBenchmarks(&reporter);
    run.failures = std::move(reporter.failures);
  }
  benchmark::Shutdown();
  return run;
}

}  // namespace kelvora::bench
