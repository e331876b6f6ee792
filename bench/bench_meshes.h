// The bench's meshes for the whole-frame benchmarks (the torus and the
// sphere the build writes, the peer bench's shapes), and the timing of
// RenderFrame in one mode on them.
#pragma once

#include <benchmark/benchmark.h>

#include <initializer_list>
#include <string>

#include "pipeline/frame.h"

namespace kelvora::bench {

// Where a bench mesh lies: the folder the build writes them into, or the
// one KELVORA_BENCH_MESHES names.
std::string BenchMeshPath(const char* name);

// Reads the bench mesh `name` into the Mesh, fits it to unit size and
// prepares its normals and the lighting. False, with `why` saying what
// went wrong, when it cannot be read.
bool LoadBenchMesh(const char* name, std::string& why);

// The failure text of a benchmark whose mesh `name` cannot be read.
std::string MissingMeshText(const char* name, const std::string& why);

// Times RenderFrame on the bench mesh `mesh` in RenderMode `mode` drawn by
// `handler` (the one-pixel reference spans when `reference`), one frame an
// iteration over successive FrameCounters; reports the median frame as
// the median_ms counter. Restores the globals it changes.
void FrameBench(benchmark::State& state, const char* mesh, int mode, ModeHandler handler, bool reference);

// A mode timed by the frame benchmarks, and the name its rows carry.
struct FrameBenchMode {
  int mode;
  const char* name;
  ModeHandler handler;
};

// Registers `family`/<mesh>/mode<N>/<name>[/reference] for both bench meshes,
// each mode with the 4-lane and the reference spans.
void RegisterFrameBenches(const char* family, std::initializer_list<FrameBenchMode> modes);

}  // namespace kelvora::bench
