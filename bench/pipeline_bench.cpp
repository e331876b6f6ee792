// Micro-benchmarks of the frame pipeline's whole-buffer passes. The trail
// pass is timed in both forms, so the ratio of the two is the four-pixel
// speed-up. Its cost does not depend on the picture (no branches on pixel
// values), so the picture is not restored between iterations.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "core/state.h"
#include "pipeline/frame.h"

namespace kelvora::bench {

namespace {

void RandomPicture() {
  std::mt19937 rng(12345);
  for (Pixel& p : FrameBuffer) p = static_cast<Pixel>(rng());
}

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFramePixels *
                          static_cast<std::int64_t>(sizeof(Pixel)));
}

void BM_ClearFrame(benchmark::State& state) {
  RandomPicture();
  for (auto _ : state) {
    ClearFrame();
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}
BENCHMARK(BM_ClearFrame);

void BM_ClearDepth(benchmark::State& state) {
  const int savedMode = RenderMode;
  RenderMode = 1;
  for (auto _ : state) {
    ClearDepth();
    benchmark::ClobberMemory();
  }
  RenderMode = savedMode;
  SetBytes(state);
}
BENCHMARK(BM_ClearDepth);

void BM_TrailPass(benchmark::State& state) {
  RandomPicture();
  for (auto _ : state) {
    TrailPass();
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}
BENCHMARK(BM_TrailPass);

void BM_TrailPassReference(benchmark::State& state) {
  RandomPicture();
  for (auto _ : state) {
    TrailPassReference();
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}
BENCHMARK(BM_TrailPassReference);

}  // namespace

}  // namespace kelvora::bench
