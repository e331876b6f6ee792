#include "bench/bench_meshes.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/state.h"
#include "lighting/setup.h"
#include "mesh/asc.h"
#include "mesh/mesh.h"
#include "mesh/normals.h"
#include "shell/shell.h"

namespace kelvora::bench {

std::string PeerMeshPath(const char* name) {
  const char* dir = std::getenv("KELVORA_PEER_MESHES");
  return std::string(dir ? dir : KELVORA_DATA_DIR "/../../shared/peer-bench/meshes") + "/" + name;
}

bool LoadPeerMesh(const char* name) {
  std::vector<std::uint8_t> bytes;
  std::string why;
  if (!ReadMeshFileBytes(PeerMeshPath(name), bytes, why)) return false;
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

void RegisterFrameBenches(const char* family, std::initializer_list<FrameBenchMode> modes) {
  for (const char* mesh : {"torus8000.asc", "sphere8064.asc"}) {
    for (const FrameBenchMode& m : modes) {
      for (const bool reference : {false, true}) {
        const std::string name = std::string(family) + "/" + mesh + "/mode" + std::to_string(m.mode) + "/" +
                                 m.name + (reference ? "/reference" : "");
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) {
          FrameBench(s, mesh, m.mode, m.handler, reference);
        })->Unit(benchmark::kMillisecond)->Iterations(512);
      }
    }
  }
}

}  // namespace kelvora::bench
