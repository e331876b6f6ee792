// Micro-benchmarks of the filled-triangle spans: each four-lane span
// against its one-pixel reference on the same prepared spans, every pixel
// passing its depth test; and whole frames of RenderModes 1, 2, 3, 5 and
// 10 on the peer meshes (median per frame over the revolution, reported
// as the median_ms counter).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/numeric.h"
#include "core/state.h"
#include "lighting/setup.h"
#include "mesh/asc.h"
#include "mesh/mesh.h"
#include "mesh/normals.h"
#include "pipeline/frame.h"
#include "raster/flat_triangle.h"
#include "raster/float_depth_triangle.h"
#include "raster/gouraud_triangle.h"
#include "raster/texture_triangle.h"

namespace kelvora::bench {

namespace {

// ---- Spans -----------------------------------------------------------------

// Spans as the faces of an 8000-face mesh at the bench size give them
// (arg 16: widths 1 to 16), and long ones (arg 160), on the top 32 rows:
// a face's rows stay in the caches, as they do while a frame is drawn.
struct SpanShape {
  std::int16_t y, xa, xb;
  std::int32_t za, zb;  // 24.8, before the per-pass offset
  std::int16_t ca[3], cb[3];
  std::int32_t ua, va, ub, vb;  // 8.8
};

inline constexpr int kSpanRows = 32;

std::vector<SpanShape> MakeSpans(int maxWidth) {
  std::mt19937 rng(4242);
  auto in = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<SpanShape> spans(1024);
  for (SpanShape& s : spans) {
    const int w = in(1, maxWidth);
    const int x = in(0, kFrameWidth - 1 - w);
    s.y = static_cast<std::int16_t>(in(0, kSpanRows - 1));
    s.xa = static_cast<std::int16_t>(x);
    s.xb = static_cast<std::int16_t>(x + w);
    s.za = in(0, 255 * 256);
    s.zb = in(0, 255 * 256);
    for (int k = 0; k < 3; ++k) {
      s.ca[k] = static_cast<std::int16_t>(in(0, 255));
      s.cb[k] = static_cast<std::int16_t>(in(0, 255));
    }
    // About one texel a pixel, as a mesh's texture coordinates give.
    s.ua = in(0, 511 * 256);
    s.va = in(0, 511 * 256);
    s.ub = std::clamp(s.ua + in(-w, w) * 256, 0, 511 * 256);
    s.vb = std::clamp(s.va + in(-w, w) * 256, 0, 511 * 256);
  }
  return spans;
}

std::int64_t Pixels(const std::vector<SpanShape>& spans) {
  std::int64_t n = 0;
  for (const SpanShape& s : spans) n += s.xb - s.xa;
  return n;
}

// Each pass lies nearer than the last, so every pixel passes the test;
// after kPasses passes the depths start over.
inline constexpr int kPasses = 4096;
inline constexpr std::int32_t kPassDepth = 256 * 256;

template <class Draw>
void IntegerSpanBench(benchmark::State& state, Draw draw) {
  const std::vector<SpanShape> spans = MakeSpans(static_cast<int>(state.range(0)));
  int pass = 0;
  for (auto _ : state) {
    if (pass == 0) std::fill(std::begin(DepthBuffer), std::end(DepthBuffer), kDepthClearInt);
    const std::int32_t offset = (kPasses - pass) * kPassDepth;
    for (const SpanShape& s : spans) draw(s, offset);
    pass = (pass + 1) % kPasses;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * Pixels(spans));
}

template <auto Span>
void FlatBench(benchmark::State& state) {
  IntegerSpanBench(state, [](const SpanShape& s, std::int32_t offset) {
    Span(s.y, s.xa, s.xb, s.za + offset, s.zb + offset, 0x00336699);
  });
}

template <auto Span>
void GouraudBench(benchmark::State& state) {
  IntegerSpanBench(state, [](const SpanShape& s, std::int32_t offset) {
    Span(s.y, GouraudEnd{s.xa, s.za + offset, {s.ca[0], s.ca[1], s.ca[2]}},
         GouraudEnd{s.xb, s.zb + offset, {s.cb[0], s.cb[1], s.cb[2]}});
  });
}

template <auto Span>
void TextureBench(benchmark::State& state) {
  IntegerSpanBench(state, [](const SpanShape& s, std::int32_t offset) {
    Span(s.y, TextureEnd{s.xa, s.ua, s.va, s.za + offset}, TextureEnd{s.xb, s.ub, s.vb, s.zb + offset},
         SurfaceTexture);
  });
}

template <auto Span>
void FloatDepthBench(benchmark::State& state) {
  const std::vector<SpanShape> spans = MakeSpans(static_cast<int>(state.range(0)));
  int pass = 0;
  for (auto _ : state) {
    if (pass == 0) std::fill(std::begin(DepthBuffer), std::end(DepthBuffer), DepthBits(1.0e7f));
    // Whole numbers below 2^24 are exact; each pass is 4 nearer.
    const float offset = static_cast<float>(4 * (kPasses - pass)) * 256.0f;
    for (const SpanShape& s : spans) {
      Span(s.y, s.xa, s.xb, offset + static_cast<float>(s.za) / 65536.0f,
           offset + static_cast<float>(s.zb) / 65536.0f, 0x00336699);
    }
    pass = (pass + 1) % kPasses;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * Pixels(spans));
}

void BM_FlatSpan(benchmark::State& state) { FlatBench<FlatSpan>(state); }
void BM_FlatSpanReference(benchmark::State& state) { FlatBench<FlatSpanReference>(state); }
void BM_GouraudSpan(benchmark::State& state) { GouraudBench<GouraudSpan>(state); }
void BM_GouraudSpanReference(benchmark::State& state) { GouraudBench<GouraudSpanReference>(state); }
void BM_TextureSpan(benchmark::State& state) { TextureBench<TextureSpan>(state); }
void BM_TextureSpanReference(benchmark::State& state) { TextureBench<TextureSpanReference>(state); }
void BM_FloatDepthSpan(benchmark::State& state) { FloatDepthBench<FloatDepthSpan>(state); }
void BM_FloatDepthSpanReference(benchmark::State& state) { FloatDepthBench<FloatDepthSpanReference>(state); }
BENCHMARK(BM_FlatSpan)->Arg(16)->Arg(160);
BENCHMARK(BM_FlatSpanReference)->Arg(16)->Arg(160);
BENCHMARK(BM_GouraudSpan)->Arg(16)->Arg(160);
BENCHMARK(BM_GouraudSpanReference)->Arg(16)->Arg(160);
BENCHMARK(BM_TextureSpan)->Arg(16)->Arg(160);
BENCHMARK(BM_TextureSpanReference)->Arg(16)->Arg(160);
BENCHMARK(BM_FloatDepthSpan)->Arg(16)->Arg(160);
BENCHMARK(BM_FloatDepthSpanReference)->Arg(16)->Arg(160);

// ---- Whole frames on the peer meshes ---------------------------------------

// The peer bench's meshes; KELVORA_PEER_MESHES points elsewhere.
std::string PeerMeshPath(const char* name) {
  const char* dir = std::getenv("KELVORA_PEER_MESHES");
  return std::string(dir ? dir : KELVORA_DATA_DIR "/../../shared/peer-bench/meshes") + "/" + name;
}

bool LoadPeerMesh(const char* name) {
  std::ifstream in(PeerMeshPath(name), std::ios::binary);
  if (!in) return false;
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!ReadAscMesh(bytes.data(), bytes.size())) return false;
  FitToUnitSize(MeshVertices, VertexCount);
  ComputeFaceNormals();
  ComputeVertexNormals();
  PrepareLighting();
  return true;
}

void FrameBench(benchmark::State& state, const char* mesh, int mode, ModeHandler handler, bool reference) {
  if (!LoadPeerMesh(mesh)) {
    state.SkipWithError(("cannot read " + PeerMeshPath(mesh)).c_str());
    return;
  }
  const ModeHandler savedHandler = ModeHandlers[mode];
  const int savedMode = RenderMode;
  const bool savedReference = UseReferenceSpans;
  const std::uint8_t savedTrail = TrailOn;
  ModeHandlers[mode] = handler;
  RenderMode = mode;
  UseReferenceSpans = reference;
  TrailOn = 0;
  for (int k = 0; k < 8; ++k) RenderFrame();  // warm the caches

  std::vector<double> ms;
  ms.reserve(1 << 16);
  int frame = 0;
  for (auto _ : state) {
    FrameCounter = static_cast<std::uint8_t>(frame++);
    const auto t0 = std::chrono::steady_clock::now();
    RenderFrame();
    const auto t1 = std::chrono::steady_clock::now();
    if (ms.size() < ms.capacity()) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["faces"] = FaceCount;

  ModeHandlers[mode] = savedHandler;
  RenderMode = savedMode;
  UseReferenceSpans = savedReference;
  TrailOn = savedTrail;
  FrameCounter = 0;
}

void RegisterFrameBenches() {
  struct Mode {
    int mode;
    const char* name;
    ModeHandler handler;
  };
  const Mode modes[] = {{1, "Flat", FlatShadingFace},
                        {2, "Gouraud", GouraudShadingFace},
                        {3, "EnvMap", EnvMapFace},
                        {5, "Texture", TextureMapFace},
                        {10, "FloatDepth", FloatShadingFace}};
  for (const char* mesh : {"torus8000.asc", "sphere8064.asc"}) {
    for (const Mode& m : modes) {
      for (const bool reference : {false, true}) {
        const std::string name = std::string("BM_TriangleFrame/") + mesh + "/mode" + std::to_string(m.mode) +
                                 "/" + m.name + (reference ? "/reference" : "");
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) {
          FrameBench(s, mesh, m.mode, m.handler, reference);
        })->Unit(benchmark::kMillisecond)->Iterations(512);
      }
    }
  }
}

[[maybe_unused]] const bool registered = (RegisterFrameBenches(), true);

}  // namespace

}  // namespace kelvora::bench
