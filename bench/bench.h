// The frame bench: RenderFrame timed per mode over one revolution (or
// several), beside the cost of the two buffer clears alone.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/context.h"
#include "bench/stats.h"
#include "inspect/frame_counts.h"

namespace kelvora::bench {

// The counting pass over some of a mode's timed poses, after its timing:
// every counter summed over `frames` frames (none when not counted).
struct ModeCounts {
  int frames;
  FrameCounts sums;
};

// How the threads shared a mode's timed frames (more than one thread):
// means a frame of the threaded frame's own figures.
struct ModeSharing {
  int frames = 0;           // frames summed (0: one thread)
  double idle = 0;          // share of the threads' time outside work items
  double shared = 0;        // share of frames begun with the processors found shared (bands in pieces)
  double bandsPerFace = 0;  // bands a filed face reaches: set up in each
  double takenOver = 0;     // pieces drawn by a thread other than their band's owner
  double splits = 0;        // bands drawn whole whose lower rows a thread out of work took over
  double waits = 0;         // times a thread waited for a step's last items
  double waitMs = 0;        // their time, all threads together
  double working = 0;       // threads that took any item
  double callerOnlyMs = 0;  // the calling thread's work before the hand-out and after
};

struct ModeTiming {
  int mode;
  Summary stats;  // over every frame of every repetition
  double fps;     // 1000 / the median
  std::vector<double> repetitionMedians;  // one a repetition, in order
  std::vector<double> samplesMs;  // every frame, repetition by repetition; empty unless kept
  ModeCounts counts;
  ModeSharing sharing;
};

// A command's whole rebuild, timed on its own.
struct CommandTiming {
  std::string name;  // at most 36 characters, the table's name column
  Summary stats;
};

struct MeshTiming {
  std::string mesh;
  int threads;  // the frames' thread count
  int vertices, faces, frames, repeat;
  Summary floor;                   // ClearFrame + ClearDepth
  std::vector<ModeTiming> modes;   // every mode that draws
  std::vector<CommandTiming> commands;
};

struct MeasureOptions {
  int frames = 256;  // a mode's frames in each repetition: one revolution
  // The revolution is timed this many times, the modes interleaved (every
  // mode once, then every mode again), so a slow drift of the machine
  // falls on each mode alike.
  int repeat = 1;
  std::uint32_t modes = ~0u;  // bit m set: mode m is timed
  bool commands = true;       // the Tab rebuild too
  bool count = false;         // each mode's poses counted after all the timing (CountPoses)
  bool keepSamples = false;   // ModeTiming::samplesMs
};

// Times the Mesh now in place (already prepared) on the current thread
// count (the clear floor is the one-thread fills); only modes that draw.
MeshTiming MeasureMesh(const std::string& label, const MeasureOptions& options);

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

// RenderFrame alone, timed in the current mode, with a view's work (0
// none, 1 split, 2 difference, 3 depth, 4 overdraw: the comparison's
// second frame, the counting pass, the pictures) done after each frame,
// outside the timing: the views must leave the timed frame as it is.
CommandTiming MeasureFrameBesideView(int view, int count);

// The context block, then one table per mesh and thread count: each row's
// min, median, mean, sigma, p95 and n, its ratio to the clear floor, and a
// mark on a row not to be trusted (explained under the tables). Records
// of the same mesh at several thread counts (consecutive) first share a
// table of each count's median, its speed-up over the first count and its
// ratio to the clear floor.
void PrintTable(const std::vector<MeshTiming>& results, const Context& context, std::FILE* out);
// The JSON document (version 2): "kelvora_bench", "context", "runs".
nlohmann::ordered_json BenchJson(const std::vector<MeshTiming>& results, const Context& context);
void PrintJson(const std::vector<MeshTiming>& results, const Context& context, std::FILE* out);
// A mode's counts as a JSON object: "frames", then each counter and
// "mean_span_length" per frame counted (the sums divided by the frames).
nlohmann::ordered_json CountsJson(const ModeCounts& counts);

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
