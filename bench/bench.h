// The frame bench: RenderFrame timed per mode over one revolution, beside
// the cost of the two buffer clears alone.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "inspect/frame_counts.h"

namespace kelvora::bench {

// The counting pass over some of a mode's timed poses, after its timing:
// every counter summed over `frames` frames (none when not counted).
struct ModeCounts {
  int frames;
  FrameCounts sums;
};

struct ModeTiming {
  int mode;
  double medianMs, p95Ms, fps;
  ModeCounts counts;
};

// A command's whole rebuild, timed on its own.
struct CommandTiming {
  std::string name;  // at most 36 characters, the table's name column
  double medianMs, p95Ms;
};

struct MeshTiming {
  std::string mesh;
  int threads;  // the frames' thread count
  int vertices, faces, frames;
  double floorMedianMs, floorP95Ms;  // ClearFrame + ClearDepth
  std::vector<ModeTiming> modes;     // every mode that draws
  std::vector<CommandTiming> commands;
};

// Times the Mesh now in place (already prepared), `frames` frames a mode,
// on the current thread count (the clear floor is the one-thread fills);
// with `commands`, the Tab rebuild too. Only the modes whose bit is set in
// `modes` are timed. With `count`, each mode's poses are counted after its
// timing (CountPoses).
MeshTiming MeasureMesh(const std::string& label, int frames, bool commands = true, std::uint32_t modes = ~0u,
                       bool count = false);

// Draws and counts the current mode at poses 0 .. frames - 1: all of them
// up to kCountedPoses, else kCountedPoses evenly spaced (0, 16, ..., 240 of
// a revolution).
inline constexpr int kCountedPoses = 16;
ModeCounts CountPoses(int frames);

// One drag move's whole rebuild of the lathe (curve, panel, 380 vertices,
// 722 faces, normals, TexCoords). Replaces the Mesh with the lathe.
CommandTiming MeasureLatheRebuild(int count);

// One whole pass of the main loop (render, present, mode name, strip and
// overlay) on a headless surface, with the live figures off or on. Draws
// the Mesh now in place in the current RenderMode.
CommandTiming MeasureLoopPass(bool figures, int count);

// One table per mesh; records of the same mesh at several thread counts
// (consecutive) share it: each count's median, its speed-up over the first
// count and its ratio to the clear floor.
void PrintTable(const std::vector<MeshTiming>& results, std::FILE* out);
void PrintJson(const std::vector<MeshTiming>& results, std::FILE* out);
// A mode's counts as a JSON object: "frames", then each counter and
// "mean_span_length" per frame counted (the sums divided by the frames).
std::string CountsJson(const ModeCounts& counts);

// What a run of the micro-benchmarks did: how many were run (none when
// the filter matches none or is not a regex), and each that failed (its
// mesh missing, say) as "NAME: why".
struct MicroRun {
  std::size_t ran = 0;
  std::vector<std::string> failures;
};

// Runs the Google Benchmark micro-benchmarks (spans against their one-pixel
// references, clears, trail pass, whole frames); `filter` selects them by
// regex.
MicroRun RunMicroBenchmarks(const std::string& filter, bool json);

}  // namespace kelvora::bench
