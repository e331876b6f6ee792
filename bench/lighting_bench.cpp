// Micro-benchmarks of the lighting builds that run on commands: Tab's
// whole rebuild (new lights and both sphere maps), each map alone, and the
// vertex normals of the largest Mesh. Each restores the globals it
// changes, so the program's state is as it was after the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "core/state.h"
#include "lighting/lights.h"
#include "lighting/maps.h"
#include "lighting/setup.h"
#include "mesh/normals.h"

namespace kelvora::bench {

namespace {

// Keeps the lights, the generator and both maps across a benchmark.
class LightsKept {
 public:
  LightsKept() : state_(RandomState) {
    std::copy(std::begin(LightTable), std::end(LightTable), lights_);
    std::copy(std::begin(LightMap), std::end(LightMap), lightMap_);
    std::copy(std::begin(EnvMap), std::end(EnvMap), envMap_);
  }
  ~LightsKept() {
    RandomState = state_;
    std::copy(std::begin(lights_), std::end(lights_), LightTable);
    std::copy(std::begin(lightMap_), std::end(lightMap_), LightMap);
    std::copy(std::begin(envMap_), std::end(envMap_), EnvMap);
  }
  LightsKept(const LightsKept&) = delete;
  LightsKept& operator=(const LightsKept&) = delete;

 private:
  std::uint16_t state_;
  Light lights_[kLightCount];
  static inline Pixel lightMap_[kMapTexels], envMap_[kMapTexels];
};

void BM_NewLights(benchmark::State& state) {
  LightsKept kept;
  for (auto _ : state) {
    NewLights();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_NewLights)->Unit(benchmark::kMillisecond);

void BM_BuildLightMap(benchmark::State& state) {
  LightsKept kept;
  std::copy(std::begin(kInitialLights), std::end(kInitialLights), LightTable);
  NormaliseLights();
  for (auto _ : state) {
    BuildLightMap();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BuildLightMap)->Unit(benchmark::kMillisecond);

void BM_BuildEnvMap(benchmark::State& state) {
  LightsKept kept;
  std::copy(std::begin(kInitialLights), std::end(kInitialLights), LightTable);
  NormaliseLights();
  for (auto _ : state) {
    BuildEnvMap();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BuildEnvMap)->Unit(benchmark::kMillisecond);

// Puts a random Mesh of the largest size in place (faces drawn from all
// vertices, so they share corners) with its face normals, and restores the
// Mesh and its normals afterwards.
class LargestMesh {
 public:
  LargestMesh() : vertexCount_(VertexCount), faceCount_(FaceCount) {
    std::copy(std::begin(MeshVertices), std::end(MeshVertices), vertices_);
    std::copy(std::begin(MeshFaces), std::end(MeshFaces), faces_);
    std::copy(std::begin(FaceNormals), std::end(FaceNormals), faceNormals_);
    std::copy(std::begin(VertexNormals), std::end(VertexNormals), vertexNormals_);
    std::mt19937 rng(8333);
    std::uniform_real_distribution<float> coord(-1.0f, 1.0f);
    VertexCount = kMaxVertices;
    FaceCount = kMaxFaces;
    for (int v = 0; v < kMaxVertices; ++v) MeshVertices[v] = {coord(rng), coord(rng), coord(rng)};
    auto corner = [&] { return static_cast<std::uint16_t>(rng() % kMaxVertices); };
    for (int f = 0; f < kMaxFaces; ++f) MeshFaces[f] = {corner(), corner(), corner()};
    ComputeFaceNormals();
  }
  ~LargestMesh() {
    VertexCount = vertexCount_;
    FaceCount = faceCount_;
    std::copy(std::begin(vertices_), std::end(vertices_), MeshVertices);
    std::copy(std::begin(faces_), std::end(faces_), MeshFaces);
    std::copy(std::begin(faceNormals_), std::end(faceNormals_), FaceNormals);
    std::copy(std::begin(vertexNormals_), std::end(vertexNormals_), VertexNormals);
  }
  LargestMesh(const LargestMesh&) = delete;
  LargestMesh& operator=(const LargestMesh&) = delete;

 private:
  std::uint16_t vertexCount_, faceCount_;
  static inline MeshVertex vertices_[kMaxVertices + 1];
  static inline MeshFace faces_[kMaxFaces + 1];
  static inline Vector faceNormals_[kMaxFaces], vertexNormals_[kMaxVertices];
};

void BM_ComputeVertexNormals(benchmark::State& state) {
  LargestMesh mesh;
  for (auto _ : state) {
    ComputeVertexNormals();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ComputeVertexNormals)->Unit(benchmark::kMicrosecond);

// The vertex-by-face scan on the same mesh, for the speed-up.
void BM_ComputeVertexNormalsReference(benchmark::State& state) {
  LargestMesh mesh;
  for (auto _ : state) {
    ComputeVertexNormalsReference();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ComputeVertexNormalsReference)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace kelvora::bench
