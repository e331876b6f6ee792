// Micro-benchmarks of the depth-tested lines: each pixel loop against its
// one-pixel reference on the same prepared lines, and whole frames of
// RenderModes 9, 11 and 12 on the bench meshes (median per frame over one
// revolution, reported as the median_ms counter).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_meshes.h"
#include "core/state.h"
#include "pipeline/frame.h"
#include "raster/fixed_point.h"
#include "raster/shaded_line.h"
#include "raster/textured_line.h"

namespace kelvora::bench {

namespace {

// Lines prepared once: a walk and its start values and steps.
struct PreparedShaded {
  LineWalk walk;
  ShadedLineGroup start, step;
};
struct PreparedTextured {
  LineWalk walk;
  TexturedLineGroup start, step;
};

// The lines stay inside a box of the buffers small enough to stay in the
// cache, so that the loops' own cost is timed rather than memory misses,
// and a set covers the box about 1.6 times over, short lines or long, so
// that the depth test passes and fails about as often as in a frame.
inline constexpr int kBox = 160;
inline constexpr int kPixelsPerSet = 40000;
inline constexpr int kShortReach = 16;

// Lines in the box whose ends lie up to `reach` pixels apart, with depths
// around those in the DepthBuffer so that some pixels pass and some fail.
template <typename Make>
void RandomWalks(int reach, Make&& make) {
  std::mt19937 rng(99);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int pixels = 0; pixels < kPixelsPerSet;) {
    const int x0 = pick(0, kBox - 1), y0 = pick(0, kBox - 1);
    const int x1 = std::clamp(x0 + pick(-reach, reach), 0, kBox - 1);
    const int y1 = std::clamp(y0 + pick(-reach, reach), 0, kBox - 1);
    LineWalk walk;
    const int p = SetUpLineWalk(x0, y0, x1, y1, walk);
    if (walk.count == 0) continue;
    const int z0 = pick(900, 1100), z1 = pick(900, 1100);
    make(walk, p ? z1 : z0, p ? z0 : z1, pick);
    pixels += walk.count;
  }
}

// The box's rows of the DepthBuffer.
std::vector<std::int32_t> RandomDepths() {
  std::mt19937 rng(7);
  std::vector<std::int32_t> d(kBox * kFrameWidth);
  for (std::int32_t& e : d) e = std::uniform_int_distribution<int>(900 * 256, 1100 * 256)(rng);
  return d;
}

// Times `draw` over all lines, restoring the DepthBuffer (untimed) before
// every pass so that each pass sees the same mix of passing and failing
// pixels.
template <typename Draw>
void TimeLines(benchmark::State& state, std::int64_t pixels, Draw&& draw) {
  static const std::vector<std::int32_t> depths = RandomDepths();
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(depths.begin(), depths.end(), DepthBuffer);
    state.ResumeTiming();
    draw();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * pixels);
}

const std::vector<PreparedShaded>& ShadedLines(int reach) {
  static std::vector<PreparedShaded> lines[2];
  std::vector<PreparedShaded>& l = lines[reach > kShortReach];
  if (l.empty()) {
    RandomWalks(reach, [&](const LineWalk& walk, int zs, int zf, auto& pick) {
      const int n = walk.count;
      const int cs[3] = {pick(0, 255), pick(0, 255), pick(0, 255)};
      const int cf[3] = {pick(0, 255), pick(0, 255), pick(0, 255)};
      l.push_back({walk,
                   {ToFixed8(zs), ToFixed8(cs[0]), ToFixed8(cs[1]), ToFixed8(cs[2])},
                   {Slope8(zf - zs, n), Slope8(cf[0] - cs[0], n), Slope8(cf[1] - cs[1], n),
                    Slope8(cf[2] - cs[2], n)}});
    });
  }
  return l;
}

const std::vector<PreparedTextured>& TexturedLines(int reach) {
  static std::vector<PreparedTextured> lines[2];
  std::vector<PreparedTextured>& l = lines[reach > kShortReach];
  if (l.empty()) {
    RandomWalks(reach, [&](const LineWalk& walk, int zs, int zf, auto& pick) {
      const int n = walk.count;
      // Texture coordinates change along a line about as fast as the
      // screen position, as on a mesh.
      const int us = pick(0, 511), vs = pick(0, 511);
      const int uf = std::clamp(us + pick(-reach, reach), 0, 511);
      const int vf = std::clamp(vs + pick(-reach, reach), 0, 511);
      l.push_back({walk,
                   {ToFixed8(zs), ToFixed8(us), ToFixed8(vs)},
                   {Slope8(zf - zs, n), Slope8(uf - us, n), Slope8(vf - vs, n)}});
    });
  }
  return l;
}

template <typename Lines>
std::int64_t PixelCount(const Lines& lines) {
  std::int64_t n = 0;
  for (const auto& l : lines) n += l.walk.count;
  return n;
}

template <void (*Run)(const LineWalk&, const ShadedLineGroup&, const ShadedLineGroup&)>
void ShadedRunBench(benchmark::State& state) {
  const auto& lines = ShadedLines(static_cast<int>(state.range(0)));
  TimeLines(state, PixelCount(lines), [&] {
    for (const PreparedShaded& l : lines) Run(l.walk, l.start, l.step);
  });
}

template <void (*Run)(const LineWalk&, const TexturedLineGroup&, const TexturedLineGroup&, const Pixel*)>
void TexturedRunBench(benchmark::State& state) {
  const auto& lines = TexturedLines(static_cast<int>(state.range(0)));
  TimeLines(state, PixelCount(lines), [&] {
    for (const PreparedTextured& l : lines) Run(l.walk, l.start, l.step, EnvMap);
  });
}

void BM_ShadedLineRun(benchmark::State& state) { ShadedRunBench<ShadedLineRun>(state); }
void BM_ShadedLineRunReference(benchmark::State& state) { ShadedRunBench<ShadedLineRunReference>(state); }
void BM_TexturedLineRun(benchmark::State& state) { TexturedRunBench<TexturedLineRun>(state); }
void BM_TexturedLineRunReference(benchmark::State& state) { TexturedRunBench<TexturedLineRunReference>(state); }
// Ends up to 16 pixels apart (edges of an 8000-face mesh) and up to 160.
BENCHMARK(BM_ShadedLineRun)->Arg(kShortReach)->Arg(kBox);
BENCHMARK(BM_ShadedLineRunReference)->Arg(kShortReach)->Arg(kBox);
BENCHMARK(BM_TexturedLineRun)->Arg(kShortReach)->Arg(kBox);
BENCHMARK(BM_TexturedLineRunReference)->Arg(kShortReach)->Arg(kBox);

// ---- Whole frames on the bench meshes ---------------------------------------

[[maybe_unused]] const bool registered =
    (RegisterFrameBenches("BM_LineFrame", {
                                          {9, "ShadedLine", ShadedLineFace},
                                          {11, "EnvMapLine", EnvMapLineFace},
                                          {12, "TextureLine", TextureLineFace}}),
     true);

}  // namespace

}  // namespace kelvora::bench
