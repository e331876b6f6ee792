/*
 * Times the renderer's modes and a few commands, and turns the samples into tables or JSON.
 * MeasureMesh and the other Measure functions drive the renderer through its globals, collect
 * milliseconds and reduce them with Summarise; PrintTable and BenchJson then only read the
 * finished MeshTiming records and a Context. As the globals are shared state, measurements must
 * run one after another, and each puts back the settings it saved. The tables expect one mesh's
 * results at several thread counts to lie next to each other, with the same modes in the same
 * order. RunMicroBenchmarks stands apart and hands its work to Google Benchmark.
 */
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench.h"
#include "bench/stats.h"
#include "core/state.h"
#include "editor/lathe.h"
#include "inspect/comparison.h"
#include "inspect/frame_counts.h"
#include "lighting/lights.h"
#include "lighting/maps.h"
#include "lighting/setup.h"
#include "pipeline/frame.h"
#include "pipeline/processors.h"
#include "platform/headless_platform.h"
#include "shell/overlay.h"
#include "shell/shell.h"

namespace kelvora::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Times run(0) .. run(ms.size() - 1), one sample each; the samples' room
// is made beforehand, so nothing is allocated between two frames.
// Times run(k) for each k into ms[k]; after(k) follows each, untimed.
template <typename F, typename After>
void TimeInto(std::span<double> ms, F&& run, After&& after) {
  for (std::size_t k = 0; k < ms.size(); ++k) {
    // Only run lies between the two clock readings; storing the sample and after(k) come later.
    // The clock is steady, so a change of the system time cannot bend a sample.
    const auto t0 = Clock::now();
    run(static_cast<int>(k));
    const auto t1 = Clock::now();
    ms[k] = std::chrono::duration<double, std::milli>(t1 - t0).count();
    after(static_cast<int>(k));
  }
}

template <typename F>
void TimeInto(std::span<double> ms, F&& run) {
  TimeInto(ms, run, [](int) {});
}

// Adds the last threaded frame's figures to `s` (never inside a timing).
void AddSharing(ModeSharing& s) {
  // LastThreadedFrame describes the latest frame alone, so this has to be called after each
  // RenderFrame, before the next one.
  const ThreadedFrameFigures& f = LastThreadedFrame();
  // The time all threads had together. With 4 threads, 2 ms of wall time and 6 ms busy it is 8 ms,
  // and idle grows by 1 - 6/8 = 0.25.
  const double threadTime = static_cast<double>(f.wallNs) * f.threads;
  ++s.frames;
  s.idle += threadTime > 0 ? 1 - static_cast<double>(f.busyNs) / threadTime : 0;
  // Added as 0 or 1, so the mean becomes the fraction of frames that were shared.
  s.shared += f.shared ? 1 : 0;
  s.bandsPerFace += f.bandsPerFace;
  s.takenOver += f.takenOver;
  s.splits += f.splits;
  s.waits += f.waits;
  s.waitMs += static_cast<double>(f.waitNs) * 1e-6;
  s.working += f.joined;
  s.callerOnlyMs += static_cast<double>(f.callerOnlyNs) * 1e-6;
}

// Turns the sums of AddSharing into means in place. It must run once per record, since a second
// call would divide again; frames itself stays a count. A record without frames, as from a
// one-thread run, is left at zero.
void AverageSharing(ModeSharing& s) {
  if (s.frames == 0) return;
  const double n = s.frames;
  for (double* v :
       {&s.idle, &s.shared, &s.bandsPerFace, &s.takenOver, &s.splits, &s.waits, &s.waitMs, &s.working, &s.callerOnlyMs})
    *v /= n;
}

template <typename F>
Summary TimeEach(int count, F&& run) {
  // The count must not be negative, as the cast would turn it into a huge size.
  std::vector<double> ms(static_cast<std::size_t>(count));
  TimeInto(ms, run);
  return Summarise(ms);
}

// A test hook: KELVORA_TEST_BENCH_DELAY_US=N makes every timed frame of a
// mode N microseconds longer (a busy wait after RenderFrame, inside the
// frame's timing), so that tests can give a run a real slow-down without
// touching the renderer. Unset, empty or not a number from 0 to 1000000:
// no delay.
long TestDelayMicroseconds() {
  const char* text = std::getenv("KELVORA_TEST_BENCH_DELAY_US");
  if (!text || !*text) return 0;
  char* end = nullptr;
  const long us = std::strtol(text, &end, 10);
  // The whole text must be a number: "500us" stops at 'u' and gives 0. A value too large for long
  // comes back as LONG_MAX and fails the upper limit.
  return *end == '\0' && us > 0 && us <= 1000000 ? us : 0;
}

// Spins instead of sleeping, because a sleep may last well beyond the time asked for and would
// blur a delay of a few microseconds.
void BusyWait(long us) {
  const auto until = Clock::now() + std::chrono::microseconds(us);
  while (Clock::now() < until) {
  }
}

// The progress line rewrites itself with carriage returns, so it goes
// only to a terminal; a redirected log gets the table alone.
bool ShowProgress() {
  // Asked once and remembered, so later calls cost no system call.
  static const bool terminal = ::isatty(STDERR_FILENO) == 1;
  return terminal;
}

void ClearProgress() {
  // Prints 90 spaces over the line and returns to its start, so the next output begins on a blank
  // line.
  if (ShowProgress()) std::fprintf(stderr, "\r%*s\r", 90, "");
}

// A mode's name without its padding; no name is longer than the table's
// name column, so none is cut.
std::string TrimmedName(int mode) {
  // Takes exactly kModeNameLength characters and does not look for a terminator. For an all-blank
  // name find_last_not_of gives npos, npos + 1 wraps to 0 and the erase leaves an empty string.
  std::string name(ModeNameTable[mode], kModeNameLength);
  name.erase(name.find_last_not_of(' ') + 1);
  return name;
}

// A column of the thread-count table with the space before it: room for
// "64 threads".
constexpr std::size_t kColumn = 11;

// Pads to `width` characters (UTF-8: continuation bytes take no room).
std::string Padded(const std::string& text, std::size_t width, bool right) {
  // printf widths count bytes, which would misalign a heading with a Greek letter. "σ ms" is 5
  // bytes but 4 characters, so at width 7 it gets 3 spaces. Text wider than the column is returned
  // uncut.
  const std::size_t chars = static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
  const std::string pad(chars < width ? width - chars : 0, ' ');
  return right ? pad + text : text + pad;
}

std::string ThreadCount(int threads) { return std::to_string(threads) + (threads == 1 ? " thread" : " threads"); }

// A count beyond the processors allowed is named with them: "16 threads
// on 5 processors".
std::string NotedThreadCount(int threads, int allowed) {
  // An empty note means there is nothing to add, and the plain count is used.
  const std::string note = ProcessorNote(threads, allowed);
  return note.empty() ? ThreadCount(threads) : note;
}

}  // namespace

// Renders a sample of the frames in the current RenderMode and sums their counts; the caller sets
// the mode first, and CountsJson does the dividing. With no frames the loop never runs, so poses
// is not used as a divisor. FrameCounter is left at the last pose.
ModeCounts CountPoses(int frames) {
  ModeCounts result{0, {}};
  const int poses = std::min(frames, kCountedPoses);
  for (int k = 0; k < poses; ++k) {
    // Spreads the poses evenly over the run: 100 frames and 4 poses give 0, 25, 50 and 75. The
    // product is formed in 64 bits so that it cannot overflow, and the cast wraps at 256 just as
    // the timed frames do.
    FrameCounter = static_cast<std::uint8_t>(static_cast<std::int64_t>(k) * frames / poses);
    RenderFrame();
    // Must follow RenderFrame directly, as it counts the frame last drawn.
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

MeshTiming MeasureMesh(const std::string& label, const MeasureOptions& o) {
  // The thread count and the mesh sizes are taken from the globals, so the mesh must be loaded and
  // the threads chosen before the call.
  MeshTiming result{label, RenderThreads(), VertexCount, FaceCount, o.frames, o.repeat, {}, {}, {}};
  const int savedMode = RenderMode;
  const std::uint8_t savedTrail = TrailOn;
  TrailOn = 0;

  // Bit m of o.modes selects mode m: a mask of 5 (binary 101) asks for modes 0 and 2. Modes
  // without a handler are skipped even when selected.
  std::vector<int> modes;
  for (int m = 0; m < kModeCount; ++m)
    if (ModeHandlers[m] != nullptr && (o.modes >> m & 1) != 0) modes.push_back(m);

  // Every repetition's frames of a row side by side: repetition r's are
  // [r * frames, (r + 1) * frames).
  const std::size_t frames = static_cast<std::size_t>(o.frames);
  const std::size_t all = frames * static_cast<std::size_t>(o.repeat);
  // All sample storage is made before the first timing. With 200 frames and 3 repetitions each row
  // holds 600 samples, and the last repetition fills 400 to 599.
  std::vector<double> floorMs(all);
  std::vector<std::vector<double>> modeMs(modes.size(), std::vector<double>(all));
  std::vector<ModeSharing> shared(modes.size());
  const long delayUs = TestDelayMicroseconds();

  // Repetitions are the outer loop, so each passes through the floor and every mode in turn. A
  // slow spell of the machine is then spread over several rows instead of falling on all the
  // samples of one.
  for (int rep = 0; rep < o.repeat; ++rep) {
    const std::size_t first = static_cast<std::size_t>(rep) * frames;
    // The two buffer fills alone, timed anew in each repetition; they are the base of the "x
    // floor" ratios.
    TimeInto(std::span(floorMs).subspan(first, frames), [](int) {
      ClearFrame();
      ClearDepth();
    });
    for (std::size_t i = 0; i < modes.size(); ++i) {
      const int m = modes[i];
      if (ShowProgress()) {
        std::fprintf(stderr, "\rbench: %s, %d thread(s), mode %2d (%zu of %zu)", label.c_str(), result.threads, m,
                     i + 1, modes.size());
        if (o.repeat > 1) std::fprintf(stderr, ", repetition %d of %d", rep + 1, o.repeat);
        std::fprintf(stderr, "...");
        std::fflush(stderr);
      }
      RenderMode = m;
      // Needed after each change of mode, or the first samples would include the cost of loading
      // the new mode's code and data.
      for (int k = 0; k < 8; ++k) RenderFrame();  // warm the caches
      ModeSharing& sharing = shared[i];
      TimeInto(
          std::span(modeMs[i]).subspan(first, frames),
          [delayUs](int k) {
            // Starts again from 0 for each mode and repetition, so they are all timed on the same
            // sequence of frames. The counter has 8 bits and repeats after 256 frames.
            FrameCounter = static_cast<std::uint8_t>(k);
            RenderFrame();
            if (delayUs > 0) BusyWait(delayUs);
          },
          [&sharing](int) {
            // With one thread nothing is added, so sharing.frames stays 0; PrintSharing and
            // BenchJson take that as the sign to leave the figures out.
            if (RenderThreads() > 1) AddSharing(sharing);
          });
    }
  }

  result.floor = Summarise(floorMs);
  for (std::size_t i = 0; i < modes.size(); ++i) {
    // The fields are filled by position, so their order in ModeTiming matters here. The statistics
    // cover the samples of all repetitions together.
    ModeTiming t{modes[i], Summarise(modeMs[i]), 0, {}, {}, {0, {}}, shared[i]};
    AverageSharing(t.sharing);
    // Frames per second from the median: 4 ms gives 250. A median of 0 gives 0 instead of a
    // division by zero.
    t.fps = t.stats.median > 0 ? 1000.0 / t.stats.median : 0;
    // One median for each repetition, the values a later comparison of two runs tests against each
    // other.
    for (int rep = 0; rep < o.repeat; ++rep)
      t.repetitionMedians.push_back(
          Summarise(std::span(modeMs[i]).subspan(static_cast<std::size_t>(rep) * frames, frames)).median);
    // Moving empties modeMs[i], so this must stay after the summary and the repetition medians.
    if (o.keepSamples) t.samplesMs = std::move(modeMs[i]);
    result.modes.push_back(std::move(t));
  }
  // Counted after all the timing, never inside it.
  if (o.count) {
    for (ModeTiming& t : result.modes) {
      RenderMode = t.mode;
      t.counts = CountPoses(o.frames);
    }
  }
  if (o.commands) {
    // Tab: new lights and both maps baked again; the lights are put back.
    if (ShowProgress()) std::fprintf(stderr, "\rbench: %s, Tab rebuild...%*s", label.c_str(), 40, "");
    // NewLights changes the light table and draws on RandomState. Both are saved, so that later
    // frames and later random draws go on as if this timing had not taken place.
    Light savedLights[kLightCount];
    std::copy(std::begin(LightTable), std::end(LightTable), savedLights);
    const std::uint16_t savedRandom = RandomState;
    // An eighth of the frames but at least 8 samples: 200 frames give 25, while 40 would give 5
    // and are raised to 8.
    const Summary tab = TimeEach(std::max(8, o.frames / 8), [](int) { NewLights(); });
    std::copy(std::begin(savedLights), std::end(savedLights), LightTable);
    RandomState = savedRandom;
    // The maps are baked from the lights, so restoring the table is not enough: without these
    // calls they would still show the last random lights.
    BuildLightMap();
    BuildEnvMap();
    result.commands.push_back({"Tab: new lights, both maps baked", tab});
  }

  ClearProgress();
  RenderMode = savedMode;
  TrailOn = savedTrail;
  // Set to 0, not to the value it had before the call.
  FrameCounter = 0;
  return result;
}

// Times DragRebuild with the lathe as the object source. Only ObjectSource is put back; whatever
// else DragRebuild writes stays as the last call left it.
CommandTiming MeasureLatheRebuild(int count) {
  const int savedSource = ObjectSource;
  ObjectSource = kLatheObject;
  const Summary s = TimeEach(count, [](int) { DragRebuild(); });
  ObjectSource = savedSource;
  return {"lathe rebuild (one drag move)", s};
}

CommandTiming MeasureLoopPass(bool figures, int count) {
  const bool savedReadout = ReadoutOn;
  ReadoutOn = figures;
  // Made before the timing so that its construction is in no sample. The same platform serves the
  // warm-up and the timed passes.
  platform::HeadlessPlatform headless({}, 1, false);
  for (int k = 0; k < 8; ++k) DrawPass(headless);  // warm the caches and the text cells
  const Summary s = TimeEach(count, [&](int) { DrawPass(headless); });
  ReadoutOn = savedReadout;
  FrameCounter = 0;
  return {figures ? "loop pass, live figures on" : "loop pass, live figures off", s};
}

CommandTiming MeasureFrameBesideView(int view, int count) {
  static const char* const kNames[] = {"frame, no view between", "frame, split view between",
                                       "frame, difference view between", "frame, depth view between",
                                       "frame, overdraw view between"};
  // Clamped first, because view also indexes kNames.
  view = std::clamp(view, 0, 4);
  // The views are reached by stepping, so the start has to be known. Views 1 and 2 take one or two
  // compare steps; views 3 and 4 take view - 2, that is one or two, anatomy steps.
  ResetViews();
  if (view == 1 || view == 2)
    for (int k = 0; k < view; ++k) NextCompareView();
  if (view >= 3)
    for (int k = 0; k < view - 2; ++k) NextAnatomyView();
  std::vector<double> ms(static_cast<std::size_t>(count));
  // The warm-up shares the loop with negative k, so that it too has ComposeView between its
  // frames. Cast to 8 bits, -8 to -1 become 248 to 255, which lead straight on to 0.
  for (int k = -8; k < count; ++k) {  // eight frames to warm up
    FrameCounter = static_cast<std::uint8_t>(k);
    const auto start = Clock::now();
    RenderFrame();
    const auto took = Clock::now() - start;
    // Left out of the sample, yet it must run between the frames: what is measured is RenderFrame
    // with a view's work in between.
    ComposeView();  // never timed
    if (k >= 0) ms[static_cast<std::size_t>(k)] = std::chrono::duration<double, std::milli>(took).count();
  }
  ResetViews();
  FrameCounter = 0;
  return {kNames[view], Summarise(ms)};
}

namespace {

// The mark after a row that is not to be trusted, and what it means.
struct Flag {
  Trust trust;
  const char* mark;
  // A string because some texts are put together from the limits at run time.
  std::string meaning;
};

const std::vector<Flag>& Flags() {
  // Built on the first call and then shared. The + 0.5 rounds the percentage: a limit such as 0.29
  // times 100 falls just below 29 in floating point and would otherwise print as 28. The order
  // here is also the order of the footnote.
  static const std::vector<Flag> flags = {
      {Trust::kNonFinite, "!non-finite", "some samples were not finite numbers (left out)"},
      {Trust::kNoSamples, "!empty", "no samples"},
      {Trust::kTooFew, "!few", "fewer than " + std::to_string(kMinSamples) + " samples (more --frames or --repeat)"},
      {Trust::kWideSpread, "!wide",
       "σ above " + std::to_string(static_cast<int>(kMaxSteadyCv * 100 + 0.5)) +
           " % of the mean (a busy machine, or its clock changing speed)"},
      {Trust::kOutliers, "!outliers",
       "more than " + std::to_string(kMaxOutlierPercent) +
           " % of the samples beyond 1.5 IQR of the quartiles (something recurring disturbed the run)"},
  };
  return flags;
}

const char* FlagMark(Trust trust) {
  for (const Flag& f : Flags())
    if (f.trust == trust) return f.mark;
  // A verdict without an entry in the table has no mark.
  return "";
}

// Prints the tables' rows of min, median, mean, sigma, p95 and n, and
// remembers which marks were used.
class StatsRows {
 public:
  explicit StatsRows(std::FILE* out) : out_(out) {}

  // The widths here have to agree with the formats in Row, for example 8 with %8.3f and 7 with
  // %7.2f. Titles go through Padded because one holds a Greek letter.
  void Header() const {
    std::fprintf(out_, "  %-4s %-36s", "mode", "name");
    const std::pair<const char*, std::size_t> columns[] = {{"min ms", 8}, {"median ms", 9}, {"mean ms", 8},
                                                           {"σ ms", 7},   {"p95 ms", 8},    {"n", 5},
                                                           {"x floor", 7}};
    for (const auto& [title, width] : columns) std::fprintf(out_, " %s", Padded(title, width, true).c_str());
    std::fprintf(out_, "\n");
  }

  // `floorMs` > 0: the ratio of the median to it; else no ratio (a command).
  void Row(const std::string& tag, const std::string& name, const Summary& s, double floorMs) {
    std::fprintf(out_, "  %-4s %-36.36s %8.3f %9.3f %8.3f %7.3f %8.3f %5zu", tag.c_str(), name.c_str(), s.min,
                 s.median, s.mean, s.stddev, s.p95, s.n);
    // A row without a ratio gets seven blanks in its place only if a mark follows, so that marks
    // line up in one column and other rows have no trailing blanks.
    if (floorMs > 0)
      std::fprintf(out_, " %7.2f", s.median / floorMs);
    else if (!s.Steady())
      std::fprintf(out_, " %7s", "");
    if (!s.Steady()) {
      std::fprintf(out_, " %s", FlagMark(s.trust));
      // The same verdict may be stored several times; Footnote only asks whether it is present, so
      // each meaning is printed once.
      used_.push_back(s.trust);
    }
    std::fprintf(out_, "\n");
  }

  // What each mark used means, under the last table.
  void Footnote() const {
    if (used_.empty()) return;
    std::fprintf(out_, "\n! marks a row whose spread is too large to trust its figures:\n");
    for (const Flag& f : Flags())
      if (std::find(used_.begin(), used_.end(), f.trust) != used_.end())
        std::fprintf(out_, "%-11s %s\n", f.mark, f.meaning.c_str());
  }

 private:
  std::FILE* out_;
  std::vector<Trust> used_;
};

// How the threads shared each mode's frames, under its statistics.
void PrintSharing(const MeshTiming& r, std::FILE* out) {
  // The first mode can speak for all of them, since MeasureMesh records sharing for either every
  // mode or none.
  if (r.modes.empty() || r.modes.front().sharing.frames == 0) return;
  std::fprintf(out, "  how the %d threads shared a frame (means):\n", r.threads);
  std::fprintf(out, "  %-4s %-36s %7s %9s %7s %11s %7s %7s %9s %9s %10s\n", "mode", "name", "idle", "working",
               "shared", "bands/face", "pieces", "splits", "waits", "wait ms", "caller ms");
  for (const ModeTiming& m : r.modes) {
    const ModeSharing& s = m.sharing;
    // idle and shared are fractions, so 0.25 prints as 25.0%. "%6.1f%%" fills seven columns with
    // its sign, matching the heading.
    std::fprintf(out, "  %-4d %-36s %6.1f%% %9.2f %6.1f%% %11.2f %7.2f %7.2f %9.2f %9.3f %10.3f\n", m.mode,
                 TrimmedName(m.mode).c_str(), 100 * s.idle, s.working, 100 * s.shared, s.bandsPerFace, s.takenOver,
                 s.splits, s.waits, s.waitMs, s.callerOnlyMs);
  }
}

// One thread count's rows: the floor, the modes, the commands.
void PrintStatsTable(const MeshTiming& r, StatsRows& rows) {
  rows.Header();
  // The floor is compared with itself and shows 1.00. Commands pass 0 below, which leaves their
  // ratio out.
  rows.Row("-", "clear floor (both buffer fills)", r.floor, r.floor.median);
  for (const ModeTiming& m : r.modes) rows.Row(std::to_string(m.mode), TrimmedName(m.mode), m.stats, r.floor.median);
  for (const CommandTiming& c : r.commands) rows.Row("cmd", c.name, c.stats, 0);
}

// Per thread count: the median frame time, the speed-up over the first
// count and the ratio to the clear floor (the one-thread fills); every
// column names its count.
void PrintThreadTable(const std::vector<MeshTiming>& results, std::size_t first, std::size_t end, std::FILE* out) {
  // Compares results[first] to results[end - 1], all of one mesh. The first entry's modes give the
  // rows, and position k must mean the same mode in the other entries.
  const MeshTiming& r = results[first];
  const std::size_t counts = end - first;
  // Seven blanks cover the indent, the mode column and the space after it; the name column
  // follows.
  std::string groups = "       " + std::string(kModeNameLength, ' ');
  const auto group = [&](const char* title, std::size_t columns) {
    if (columns == 0) return;
    groups += ' ';
    // Each column of the group is kColumn wide including its leading space, and the first of those
    // spaces is already added. Three counts thus leave 3 * 11 - 1 = 32 characters for the title.
    groups += Padded(title, columns * kColumn - 1, false);
  };
  group("median ms", counts);
  // The first count is the base and has no speed-up of its own, so this group is one column
  // shorter; pass 1 below skips it likewise.
  group("speed-up", counts - 1);
  group("x floor", counts);
  groups.erase(groups.find_last_not_of(' ') + 1);
  std::fprintf(out, "%s\n  %-4s %-36s", groups.c_str(), "mode", "name");
  for (int pass = 0; pass < 3; ++pass)
    for (std::size_t i = pass == 1 ? first + 1 : first; i < end; ++i)
      std::fprintf(out, " %s", Padded(ThreadCount(results[i].threads), kColumn - 1, true).c_str());
  // The first count's floor serves all columns, so the ratios of different thread counts share one
  // base.
  const double floorMs = r.floor.median;
  std::fprintf(out, "\n  %-4s %-36s", "-", "clear floor (both buffer fills)");
  for (std::size_t i = first; i < end; ++i) std::fprintf(out, " %10.3f", floorMs);
  std::fprintf(out, "\n");
  for (std::size_t k = 0; k < r.modes.size(); ++k) {
    const ModeTiming& m = r.modes[k];
    std::fprintf(out, "  %-4d %-36s", m.mode, TrimmedName(m.mode).c_str());
    for (std::size_t i = first; i < end; ++i) std::fprintf(out, " %10.3f", results[i].modes[k].stats.median);
    for (std::size_t i = first + 1; i < end; ++i) {
      const double t = results[i].modes[k].stats.median;
      // If the first count takes 10 ms and this one 2.5 ms, the speed-up is 4.00. The base is
      // whichever count comes first, not necessarily one thread.
      std::fprintf(out, " %10.2f", t > 0 ? m.stats.median / t : 0.0);
    }
    for (std::size_t i = first; i < end; ++i)
      std::fprintf(out, " %10.2f", floorMs > 0 ? results[i].modes[k].stats.median / floorMs : 0.0);
    std::fprintf(out, "\n");
  }
}

// A row's statistics added to `j`, after what it holds.
void AddStats(nlohmann::ordered_json& j, const Summary& s) {
  // The keys follow what `j` already holds, so BenchJson puts a row's mode and name in before
  // calling this.
  j["n"] = s.n;
  j["min_ms"] = s.min;
  j["median_ms"] = s.median;
  j["mean_ms"] = s.mean;
  j["stddev_ms"] = s.stddev;
  j["p95_ms"] = s.p95;
  j["cv"] = s.cv;
  j["outliers"] = s.outliers;
  j["steady"] = s.Steady();
  j["trust"] = TrustText(s.trust);
}

nlohmann::ordered_json StatsJson(const Summary& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  AddStats(j, s);
  return j;
}

}  // namespace

void PrintTable(const std::vector<MeshTiming>& results, const Context& context, std::FILE* out) {
  PrintContext(context, out);
  // One object for all tables, so the marks used in any of them are explained together at the very
  // end.
  StatsRows rows(out);
  for (std::size_t first = 0; first < results.size();) {
    const MeshTiming& r = results[first];
    // Extends the group over neighbouring results with the same mesh name. The same mesh appearing
    // again after another one would start a new group.
    std::size_t end = first + 1;
    while (end < results.size() && results[end].mesh == r.mesh) ++end;
    const std::size_t counts = end - first;
    // "1, 8, 16 threads (16 threads on 5 processors)"; one count alone is
    // named as NotedThreadCount names it.
    std::string threads, notes;
    for (std::size_t i = first; i < end; ++i) {
      if (i > first) threads += ", ";
      threads += std::to_string(results[i].threads);
      const std::string note = ProcessorNote(results[i].threads, context.processorsAllowed);
      if (!note.empty()) notes += (notes.empty() ? "" : ", ") + note;
    }
    if (counts == 1) threads = NotedThreadCount(r.threads, context.processorsAllowed);
    else threads += " threads" + (notes.empty() ? "" : " (" + notes + ")");
    const std::string repetitions = r.repeat > 1 ? " x " + std::to_string(r.repeat) + " repetitions" : "";
    if (first > 0) std::fprintf(out, "\n");
    std::fprintf(out, "%s: %d vertices, %d faces, %d frames a mode%s, %s, %s\n", r.mesh.c_str(), r.vertices,
                 r.faces, r.frames, repetitions.c_str(),
                 context.referenceSpans ? "one-pixel reference spans" : "4-lane SSE2 spans", threads.c_str());
    if (counts == 1) {
      PrintStatsTable(r, rows);
      PrintSharing(r, out);
    } else {
      // The summary across thread counts comes first, then each count's full statistics, as the
      // summary shows medians only.
      PrintThreadTable(results, first, end, out);
      for (std::size_t i = first; i < end; ++i) {
        std::fprintf(out, "\n%s, %s:\n", results[i].mesh.c_str(),
                     NotedThreadCount(results[i].threads, context.processorsAllowed).c_str());
        PrintStatsTable(results[i], rows);
        PrintSharing(results[i], out);
      }
    }
    first = end;
  }
  rows.Footnote();
}

nlohmann::ordered_json CountsJson(const ModeCounts& counts) {
  const FrameCounts& s = counts.sums;
  // Divides by 1 when nothing was counted, so the fields come out as 0 and not as NaN.
  const double n = counts.frames > 0 ? counts.frames : 1;
  const std::pair<const char*, std::int64_t> fields[] = {
      {"faces", s.faces},   {"drawn", s.drawn},   {"off_screen", s.offScreen}, {"no_pixel", s.noPixel},
      {"facing_away", s.facingAway}, {"spans", s.spans}, {"tested", s.tested},    {"passed", s.passed},
      {"failed", s.failed}, {"written", s.written},
  };
  nlohmann::ordered_json out = {{"frames", counts.frames}};
  // Means for a frame: a sum of 50 over 16 frames is written as 3.125.
  for (const auto& [name, sum] : fields) out[name] = static_cast<double>(sum) / n;
  // Taken from the sums and not divided by n, since it is already a ratio.
  out["mean_span_length"] = s.MeanSpanLength();
  return out;
}

// Builds the document from the inside out: modes and commands are finished first and then moved
// into their run. Samples, counts and sharing appear only when they were collected, so a reader
// must expect those keys to be absent.
nlohmann::ordered_json BenchJson(const std::vector<MeshTiming>& results, const Context& context) {
  using Json = nlohmann::ordered_json;
  Json runs = Json::array();
  for (const MeshTiming& r : results) {
    Json modes = Json::array();
    for (const ModeTiming& m : r.modes) {
      Json mode = {{"mode", m.mode}, {"name", TrimmedName(m.mode)}};
      AddStats(mode, m.stats);
      mode["fps"] = m.fps;
      mode["repetition_medians_ms"] = m.repetitionMedians;
      if (!m.samplesMs.empty()) mode["samples_ms"] = m.samplesMs;
      if (m.counts.frames > 0) mode["counts"] = CountsJson(m.counts);
      if (const ModeSharing& s = m.sharing; s.frames > 0)
        mode["sharing"] = {{"frames", s.frames},
                           {"idle", s.idle},
                           {"threads_working", s.working},
                           {"shared", s.shared},
                           {"bands_per_face", s.bandsPerFace},
                           {"pieces_taken_over", s.takenOver},
                           {"splits", s.splits},
                           {"waits", s.waits},
                           {"wait_ms", s.waitMs},
                           {"caller_only_ms", s.callerOnlyMs}};
      modes.push_back(std::move(mode));
    }
    Json commands = Json::array();
    for (const CommandTiming& c : r.commands) {
      // The double braces matter: a list holding one name and value pair becomes an object, while
      // a single pair of braces would make an array of two strings.
      Json command = {{"name", c.name}};
      AddStats(command, c.stats);
      commands.push_back(std::move(command));
    }
    Json run = {{"mesh", r.mesh}, {"threads", r.threads}};
    // Only where the count is beyond the processors allowed.
    if (std::string note = ProcessorNote(r.threads, context.processorsAllowed); !note.empty())
      run["processor_note"] = std::move(note);
    run["vertices"] = r.vertices;
    run["faces"] = r.faces;
    run["frames"] = r.frames;
    run["repeat"] = r.repeat;
    run["clear_floor"] = StatsJson(r.floor);
    run["modes"] = std::move(modes);
    run["commands"] = std::move(commands);
    runs.push_back(std::move(run));
  }
  // The number is the format's version and has to agree with kBenchJsonVersion in bench/compare.h,
  // which reads these files.
  return {{"kelvora_bench", 2}, {"context", ContextJson(context)}, {"runs", std::move(runs)}};
}

void PrintJson(const std::vector<MeshTiming>& results, const Context& context, std::FILE* out) {
  // Strings are the program's own or file names; a name that is not UTF-8
  // is written with the bad bytes replaced rather than refused.
  const std::string text = BenchJson(results, context).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  // Passed as an argument, not as the format, so a percent sign in a file name is printed as it
  // stands.
  std::fprintf(out, "%s\n", text.c_str());
}

namespace {

// The reporter the library would choose, also keeping every run that
// failed: the library reports those as rows and exits 0.
template <class Reporter>
class FailureKeeping : public Reporter {
 public:
  using Reporter::Reporter;
  // Called by the library with each batch of finished runs. Failures are noted first, then the
  // batch goes on to the base reporter, whose qualified name keeps the call from coming back here.
  void ReportRuns(const std::vector<benchmark::BenchmarkReporter::Run>& runs) override {
    for (const auto& run : runs)
      if (run.error_occurred) failures.push_back(run.benchmark_name() + ": " + run.error_message);
    Reporter::ReportRuns(runs);
  }
  std::vector<std::string> failures;
};

bool ColourTerminal() {
  const char* term = std::getenv("TERM");
  // The null test must come before the comparison, since a std::string cannot be built from a null
  // pointer.
  return ::isatty(STDOUT_FILENO) == 1 && term && *term && std::string(term) != "dumb";
}

}  // namespace

MicroRun RunMicroBenchmarks(const std::string& filter, bool json) {
  std::vector<std::string> args = {"kelvora"};
  if (!filter.empty()) args.push_back("--benchmark_filter=" + filter);
  // Holds pointers into the strings of args, so args must neither grow nor go away while the
  // library uses them. The first entry stands for the program's name.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  int argc = static_cast<int>(argv.size());
  benchmark::Initialize(&argc, argv.data());
  MicroRun run;
  if (json) {
    FailureKeeping<benchmark::JSONReporter> reporter;
    run.ran = benchmark::RunSpecifiedBenchmarks(&reporter);
    // Taken before the reporter goes out of scope at the end of the branch.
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
