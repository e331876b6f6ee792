// Micro-benchmarks of the textured-triangle renderers (RenderModes 4, 6, 7
// and 8): each four-pixel span against its one-pixel reference on the same
// spans, and whole frames of each mode on the sample mesh and the two
// 8000-face bench meshes.
//
// The span sets: 4096 spans in clusters of 16 rows, 1 to 16 (or 128)
// pixels wide, on the top 32 rows (so that the span benchmarks time the
// routines, not the fetching of a whole frame from memory: the frame
// benchmarks time that), drawn with the maps start-up builds, coordinates
// inside the maps changing smoothly, depths such that about half the
// pixels pass against the DepthBuffer pattern, which is restored
// (untimed) before every pass. A frame benchmark times RenderFrame for
// FrameCounter 0 .. 255 and reports the median frame in the counter
// `median_ms`.
//
// Every benchmark restores the globals it changes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_meshes.h"
#include "core/state.h"
#include "lighting/lights.h"
#include "lighting/setup.h"
#include "mesh/asc.h"
#include "mesh/mesh.h"
#include "mesh/normals.h"
#include "pipeline/frame.h"
#include "raster/bump_texture_triangle.h"
#include "raster/bump_triangle.h"
#include "raster/double_texture_triangle.h"
#include "raster/gouraud_texture_triangle.h"
#include "raster/textured_scheme.h"
#include "shell/shell.h"

namespace kelvora::bench {

namespace {

// Keeps every global the textured benchmarks change.
class TexturedStateKept {
 public:
  TexturedStateKept()
      : vertexCount_(VertexCount),
        faceCount_(FaceCount),
        mode_(RenderMode),
        counter_(FrameCounter),
        trail_(TrailOn),
        reference_(UseReferenceSpans),
        random_(RandomState) {
    std::copy(std::begin(MeshVertices), std::end(MeshVertices), vertices_);
    std::copy(std::begin(MeshFaces), std::end(MeshFaces), faces_);
    std::copy(std::begin(FaceNormals), std::end(FaceNormals), faceNormals_);
    std::copy(std::begin(VertexNormals), std::end(VertexNormals), vertexNormals_);
    std::copy(std::begin(TexCoords), std::end(TexCoords), texCoords_);
    std::copy(std::begin(LightMap), std::end(LightMap), lightMap_);
    std::copy(std::begin(EnvMap), std::end(EnvMap), envMap_);
    std::copy(std::begin(SurfaceTexture), std::end(SurfaceTexture), texture_);
    std::copy(std::begin(BumpMap), std::end(BumpMap), bump_);
    std::copy(std::begin(ModeHandlers), std::end(ModeHandlers), handlers_);
  }
  ~TexturedStateKept() {
    VertexCount = vertexCount_;
    FaceCount = faceCount_;
    RenderMode = mode_;
    FrameCounter = counter_;
    TrailOn = trail_;
    UseReferenceSpans = reference_;
    RandomState = random_;
    std::copy(std::begin(vertices_), std::end(vertices_), MeshVertices);
    std::copy(std::begin(faces_), std::end(faces_), MeshFaces);
    std::copy(std::begin(faceNormals_), std::end(faceNormals_), FaceNormals);
    std::copy(std::begin(vertexNormals_), std::end(vertexNormals_), VertexNormals);
    std::copy(std::begin(texCoords_), std::end(texCoords_), TexCoords);
    std::copy(std::begin(lightMap_), std::end(lightMap_), LightMap);
    std::copy(std::begin(envMap_), std::end(envMap_), EnvMap);
    std::copy(std::begin(texture_), std::end(texture_), SurfaceTexture);
    std::copy(std::begin(bump_), std::end(bump_), BumpMap.Write().begin());
    std::copy(std::begin(handlers_), std::end(handlers_), ModeHandlers);
  }
  TexturedStateKept(const TexturedStateKept&) = delete;
  TexturedStateKept& operator=(const TexturedStateKept&) = delete;

 private:
  std::uint16_t vertexCount_, faceCount_;
  int mode_;
  std::uint8_t counter_, trail_;
  bool reference_;
  std::uint16_t random_;
  static inline MeshVertex vertices_[kMaxVertices + 1];
  static inline MeshFace faces_[kMaxFaces + 1];
  static inline Vector faceNormals_[kMaxFaces], vertexNormals_[kMaxVertices];
  static inline TexCoord texCoords_[kMaxVertices];
  static inline Pixel lightMap_[kMapTexels], envMap_[kMapTexels], texture_[kMapTexels];
  static inline std::uint8_t bump_[kMapTexels];
  static inline ModeHandler handlers_[kModeCount];
};

// ---- Spans ---------------------------------------------------------------

struct SpanCase {
  std::int32_t y;
  SpanEnd first, second;
};

inline constexpr int kSpanCount = 4096;
inline constexpr int kSpanRows = 32;

// Spans as the meshes' triangles give them: clusters of 16 consecutive
// rows within the top 32, 1 to 16 pixels wide (the 8000-face meshes
// average 5.5; the benchmark's argument 128 gives wider ones, as a closer
// view does), with coordinates changing by at most a texel a pixel and a
// few texels a row.
std::vector<SpanCase> MakeSpans(int maxWidth) {
  {
    std::mt19937 rng(2024);
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<SpanCase> s(kSpanCount);
    for (int c = 0; c < kSpanCount; c += 16) {
      const int top = pick(0, kSpanRows - 16), column = pick(0, kFrameWidth - maxWidth - 9);
      std::int32_t base[kTexturedLanes], perRow[kTexturedLanes], perPixel[kTexturedLanes];
      for (int k = kLaneDepth; k < kTexturedLanes; ++k) {
        base[k] = k == kLaneDepth ? pick(980 * 256, 1020 * 256) : pick(20 * 256, 490 * 256);
        perRow[k] = pick(-3 * 256, 3 * 256);
        perPixel[k] = k == kLaneDepth ? pick(-2560, 2560) : pick(-256, 256);
      }
      for (int i = 0; i < 16; ++i) {
        SpanCase& sc = s[static_cast<std::size_t>(c + i)];
        sc.y = top + i;
        const int left = column + pick(0, 8), width = pick(1, maxWidth);
        sc.first = SpanEnd{};
        sc.second = SpanEnd{};
        sc.first.column = left;
        sc.second.column = left + width;
        for (int k = kLaneDepth; k < kTexturedLanes; ++k) {
          sc.first.lane[k] = base[k] + i * perRow[k];
          sc.second.lane[k] = sc.first.lane[k] + width * perPixel[k];
        }
        sc.first.lane[kLaneX] = sc.first.column * 256;
        sc.second.lane[kLaneX] = sc.second.column * 256;
      }
    }
    return s;
  }
}

const std::vector<SpanCase>& Spans(int maxWidth) {
  static const std::vector<SpanCase> narrow = MakeSpans(16), wide = MakeSpans(128);
  return maxWidth <= 16 ? narrow : wide;
}

// The DepthBuffer pattern the spans are drawn against.
const std::vector<std::int32_t>& DepthPattern() {
  static const std::vector<std::int32_t> depth = [] {
    std::mt19937 rng(99);
    std::vector<std::int32_t> d(kFramePixels);
    for (std::int32_t& v : d) v = std::uniform_int_distribution<int>(970 * 256, 1030 * 256)(rng);
    return d;
  }();
  return depth;
}

// The maps as start-up builds them: the smoothed BumpMap's small slopes
// keep neighbouring pixels' EnvMap reads near each other, as on screen.
void ProgramMaps() {
  std::copy(std::begin(kInitialLights), std::end(kInitialLights), LightTable);
  RandomState = 0;
  PrepareLighting();
}

void RunSpans(benchmark::State& state, TexturedSpan span) {
  TexturedStateKept kept;
  ProgramMaps();
  const std::vector<SpanCase>& spans = Spans(static_cast<int>(state.range(0)));
  const std::vector<std::int32_t>& depth = DepthPattern();
  std::int64_t pixels = 0;
  for (const SpanCase& c : spans) pixels += std::abs(c.second.column - c.first.column);
  // The DepthBuffer entries the spans cover (plus the rest of a group of
  // four), restored before each pass.
  std::vector<std::pair<int, int>> covered;
  for (const SpanCase& c : spans) {
    const int from = std::clamp(std::min(c.first.column, c.second.column), 0, kFrameWidth);
    const int to = std::clamp(std::max(c.first.column, c.second.column) + 3, 0, kFrameWidth);
    covered.emplace_back(c.y * kFrameWidth + from, to - from);
  }
  for (auto _ : state) {
    state.PauseTiming();
    for (const auto& [at, count] : covered)
      std::copy_n(depth.begin() + at, count, DepthBuffer + at);
    state.ResumeTiming();
    for (const SpanCase& c : spans) span(c.y, c.first, c.second);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * pixels);
}

void BM_BumpSpan(benchmark::State& s) { RunSpans(s, BumpSpan); }
void BM_BumpSpanReference(benchmark::State& s) { RunSpans(s, BumpSpanReference); }
void BM_BumpTextureSpan(benchmark::State& s) { RunSpans(s, BumpTextureSpan); }
void BM_BumpTextureSpanReference(benchmark::State& s) { RunSpans(s, BumpTextureSpanReference); }
void BM_DoubleTextureSpan(benchmark::State& s) { RunSpans(s, DoubleTextureSpan); }
void BM_DoubleTextureSpanReference(benchmark::State& s) { RunSpans(s, DoubleTextureSpanReference); }
void BM_GouraudTextureSpan(benchmark::State& s) { RunSpans(s, GouraudTextureSpan); }
void BM_GouraudTextureSpanReference(benchmark::State& s) { RunSpans(s, GouraudTextureSpanReference); }
BENCHMARK(BM_BumpSpan)->Arg(16)->Arg(128)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BumpSpanReference)->Arg(16)->Arg(128)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BumpTextureSpan)->Arg(16)->Arg(128)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BumpTextureSpanReference)->Arg(16)->Arg(128)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DoubleTextureSpan)->Arg(16)->Arg(128)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DoubleTextureSpanReference)->Arg(16)->Arg(128)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GouraudTextureSpan)->Arg(16)->Arg(128)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GouraudTextureSpanReference)->Arg(16)->Arg(128)->Unit(benchmark::kMicrosecond);

// ---- Whole frames --------------------------------------------------------

struct TexturedMode {
  int mode;
  ModeHandler handler;
};
inline constexpr TexturedMode kTexturedModes[] = {
    {4, BumpFace}, {6, GouraudTextureFace}, {7, DoubleTextureFace}, {8, BumpTextureFace}};

// Loads a .3ds (main-chunk id first) or .asc file into the Mesh and
// prepares it as start-up does. False, with `why`, when it cannot be read.
bool LoadMesh(const std::string& path, std::string& why) {
  std::vector<std::uint8_t> bytes;
  if (!ReadMeshFileBytes(path, bytes, why)) return false;
  const bool is3ds = bytes.size() >= 2 && bytes[0] == 0x4D && bytes[1] == 0x4D;
  if (!(is3ds ? Read3ds(bytes.data(), bytes.size(), why) : ReadAscMesh(bytes.data(), bytes.size(), why)))
    return false;
  FitToUnitSize(MeshVertices, VertexCount);
  ComputeFaceNormals();
  ComputeVertexNormals();
  std::copy(std::begin(kInitialLights), std::end(kInitialLights), LightTable);
  PrepareLighting();
  return true;
}

// A frame mesh: the bundled sample (`bench` null) or a bench mesh.
struct FrameMesh {
  std::string name;
  const char* bench;
};

void RunFrames(benchmark::State& state, const FrameMesh& mesh, TexturedMode mode, bool reference) {
  TexturedStateKept kept;
  const std::string path = mesh.bench ? BenchMeshPath(mesh.bench) : std::string(KELVORA_DATA_DIR) + "/" + mesh.name;
  std::string why;
  if (!LoadMesh(path, why)) {
    state.SkipWithError(
        (mesh.bench ? MissingMeshText(mesh.bench, why) : "cannot read the sample mesh " + path + " (" + why + ")")
            .c_str());
    return;
  }
  ModeHandlers[mode.mode] = mode.handler;
  RenderMode = mode.mode;
  TrailOn = 0;
  UseReferenceSpans = reference;
  for (int k = 0; k < 8; ++k) RenderFrame();  // warm the caches
  std::vector<double> ms;
  for (auto _ : state) {
    for (int k = 0; k < 256; ++k) {
      FrameCounter = static_cast<std::uint8_t>(k);
      const auto t0 = std::chrono::steady_clock::now();
      RenderFrame();
      const auto t1 = std::chrono::steady_clock::now();
      ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["faces"] = FaceCount;
}

const bool kFramesRegistered = [] {
  const FrameMesh meshes[] = {
      {"sample.3ds", nullptr}, {"torus8000.asc", "torus8000.asc"}, {"sphere8064.asc", "sphere8064.asc"}};
  for (const FrameMesh& mesh : meshes) {
    for (const TexturedMode& m : kTexturedModes) {
      for (const bool reference : {false, true}) {
        const std::string name = "BM_TexturedFrame/" + mesh.name + "/mode:" + std::to_string(m.mode) +
                                 (reference ? "/reference" : "/sse2");
        benchmark::RegisterBenchmark(name.c_str(), [mesh, m, reference](benchmark::State& s) {
          RunFrames(s, mesh, m, reference);
        })->Iterations(3)->Unit(benchmark::kMillisecond);
      }
    }
  }
  return true;
}();

}  // namespace

}  // namespace kelvora::bench
