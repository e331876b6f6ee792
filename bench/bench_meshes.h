// The peer bench's meshes for the whole-frame benchmarks, and the timing of
// RenderFrame in one mode on them.
#pragma once

#include <benchmark/benchmark.h>

#include <initializer_list>
#include <string>

#include "pipeline/frame.h"

namespace kelvora::bench {

// Where a peer mesh lies: the peer bench's folder, or KELVORA_PEER_MESHES.
std::string PeerMeshPath(const char* name);

// Reads the peer mesh `name` into the Mesh, fits it to unit size and
// prepares its normals and the lighting. False when it cannot be read.
bool LoadPeerMesh(const char* name);

// Times RenderFrame on the peer mesh `mesh` in RenderMode `mode` drawn by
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

// Registers `family`/<mesh>/mode<N>/<name>[/reference] for both peer meshes,
// each mode with the 4-lane and the reference spans.
void RegisterFrameBenches(const char* family, std::initializer_list<FrameBenchMode> modes);

}  // namespace kelvora::bench
