/*
 * Finds and loads the bench meshes and times RenderFrame on them as Google Benchmark cases.
 * RegisterFrameBenches only queues the cases; when the library runs one, FrameBench loads its mesh
 * through LoadBenchMesh and steers the renderer through globals such as RenderMode and
 * UseReferenceSpans. Those globals belong to the whole program, so cases must run one after
 * another. FrameBench puts the globals back at its end, but the loaded mesh stays in place.
 */
#include "bench/bench_meshes.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/state.h"
#include "lighting/setup.h"
#include "mesh/asc.h"
#include "mesh/mesh.h"
#include "mesh/normals.h"
#include "platform/data_dir.h"
#include "shell/shell.h"

namespace kelvora::bench {

// KELVORA_BENCH_MESHES, else the installed program's copies beside its
// data, else the build's.
std::string BenchMeshPath(const char* name) {
  const char* dir = std::getenv("KELVORA_BENCH_MESHES");
  if (dir && *dir) return std::string(dir) + "/" + name;
  const std::string data = DataDir();
  const std::string installed = data + "/bench-meshes/" + name;
  std::error_code error;
  // The error_code overload makes a missing folder read as false instead of throwing, so the
  // search goes on to the build's folder.
  if (data != KELVORA_DATA_DIR && std::filesystem::is_regular_file(installed, error)) return installed;
  return std::string(KELVORA_BENCH_MESH_DIR) + "/" + name;
}

bool LoadBenchMesh(const char* name, std::string& why) {
  std::vector<std::uint8_t> bytes;
  if (!ReadMeshFileBytes(BenchMeshPath(name), bytes, why)) return false;
  if (!ReadAscMesh(bytes.data(), bytes.size(), why)) return false;
  // The fit changes the vertices, so it comes before the normals and lighting derived from them.
  FitToUnitSize(MeshVertices, VertexCount);
  ComputeFaceNormals();
  ComputeVertexNormals();
  PrepareLighting();
  return true;
}

std::string MissingMeshText(const char* name, const std::string& why) {
  return "cannot read the bench mesh " + BenchMeshPath(name) + " (" + why +
         "); the build writes it, KELVORA_BENCH_MESHES names another folder";
}

void FrameBench(benchmark::State& state, const char* mesh, int mode, ModeHandler handler, bool reference) {
  std::string why;
  if (!LoadBenchMesh(mesh, why)) {
    state.SkipWithError(MissingMeshText(mesh, why).c_str());
    return;
  }
  // Saved only once the mesh has loaded, so the early return above has nothing to restore.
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
    // The cast wraps at 256, so 512 iterations pass through every counter value twice.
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
        // The lambda runs long after this loop, so it captures by value: `m` is copied out of the
        // caller's list, and `mesh` points to a string literal.
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) {
          FrameBench(s, mesh, m.mode, m.handler, reference);
        })->Unit(benchmark::kMillisecond)->Iterations(512);
      }
    }
  }
}

}  // namespace kelvora::bench
