// The bench's own meshes and runs of the real binary's bench: the meshes
// the build writes, the micro-benchmarks' exit status, the thread-count
// table and its progress line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/state.h"
#include "mesh/asc.h"
#include "pipeline/frame.h"
#include "shell/run_binary.h"

namespace kelvora {
namespace {

using testing::ReadText;
using testing::RunKelvora;
using testing::ScratchDir;

std::uint64_t Fnv1a(const std::string& bytes) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
  return h;
}

// Byte for byte the peer bench's meshes (their hashes pinned here), so the
// two benches time the same frames; and the shapes they claim to be:
// closed, every edge shared by two faces wound opposite ways, with the
// Euler characteristic of a torus (0) or a sphere (2).
TEST(BenchMeshes, AreTheTorusAndSphereOfThePeerBench) {
  const struct {
    const char* name;
    int vertices, faces, euler;
    std::uint64_t hash;
  } meshes[] = {
      {"torus8000.asc", 4000, 8000, 0, 0xfa946b3ccb0cb39eu},
      {"sphere8064.asc", 4034, 8064, 2, 0x47a65fed11c03b4eu},
  };
  for (const auto& m : meshes) {
    SCOPED_TRACE(m.name);
    const std::string text = ReadText(std::string(KELVORA_BENCH_MESH_DIR) + "/" + m.name);
    EXPECT_EQ(Fnv1a(text), m.hash);
    std::string why;
    ASSERT_TRUE(ReadAscMesh(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), why)) << why;
    ASSERT_EQ(VertexCount, m.vertices);
    ASSERT_EQ(FaceCount, m.faces);
    std::map<std::pair<int, int>, int> directed;
    for (int j = 0; j < FaceCount; ++j) {
      const int v[3] = {MeshFaces[j].a, MeshFaces[j].b, MeshFaces[j].c};
      for (int k = 0; k < 3; ++k) ++directed[{v[k], v[(k + 1) % 3]}];
    }
    for (const auto& [edge, uses] : directed) {
      ASSERT_EQ(uses, 1) << edge.first << "->" << edge.second;
      ASSERT_EQ(directed.count({edge.second, edge.first}), 1u) << edge.first << "->" << edge.second;
    }
    const int edges = static_cast<int>(directed.size()) / 2;
    EXPECT_EQ(m.vertices - edges + m.faces, m.euler);
  }
}

// Whole frames of line mode 12 on both meshes, 512 frames each.
const char* const kFrameFilter = "BM_LineFrame/(torus8000|sphere8064).asc/mode12/TextureLine/iterations";

TEST(BenchRun, MicroFrameBenchmarksRunOnTheBuiltMeshes) {
  const auto dir = ScratchDir("bench-micro");
  const auto r = RunKelvora({"--bench", "--micro", "--micro-filter", kFrameFilter}, dir, {.captureStdout = true});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  for (const char* mesh : {"torus8000.asc", "sphere8064.asc"})
    EXPECT_NE(r.out.find(std::string("BM_LineFrame/") + mesh + "/mode12/TextureLine/iterations:512"),
              std::string::npos) << r.out;
}

// A micro-benchmark whose mesh is missing fails the run, a span set drawn
// from the torus as well as a whole frame.
TEST(BenchRun, MicroBenchmarkWithoutItsMeshFailsTheRun) {
  const auto dir = ScratchDir("bench-no-meshes");
  const std::string empty = (dir / "none").string();
  ::setenv("KELVORA_BENCH_MESHES", empty.c_str(), 1);
  const auto r = RunKelvora({"--bench", "--micro", "--micro-filter", std::string(kFrameFilter) + "|BM_FlatSpan/0"},
                            dir, {.captureStdout = true});
  ::unsetenv("KELVORA_BENCH_MESHES");
  EXPECT_EQ(r.status, 1) << r.err;
  for (const char* mesh : {"torus8000.asc", "sphere8064.asc"}) {
    EXPECT_NE(r.err.find("kelvora: BM_LineFrame/" + std::string(mesh) + "/mode12/TextureLine/iterations:512: " +
                         "cannot read the bench mesh " + empty + "/" + mesh + " (cannot open it: "),
              std::string::npos) << r.err;
  }
  EXPECT_NE(r.err.find("kelvora: BM_FlatSpan/0: cannot read the bench mesh " + empty + "/torus8000.asc"),
            std::string::npos) << r.err;
  EXPECT_NE(r.err.find("kelvora: 3 of 3 micro-benchmarks failed\n"), std::string::npos) << r.err;
}

// Two meshes (the sample, then the built-in object) at two thread counts,
// stderr a file: no progress line in it, every column headed by its own
// count and every mode name whole.
TEST(BenchRun, ThreadTablesNameEachCountAndEveryModeWhole) {
  const auto dir = ScratchDir("bench-threads");
  const auto r = RunKelvora({"--bench", "--threads", "1,2", "--frames", "1"}, dir, {.captureStdout = true});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find('\r'), std::string::npos);
  EXPECT_EQ(r.err, "");
  std::istringstream lines(r.out);
  std::string line;
  int tables = 0, headers = 0;
  while (std::getline(lines, line)) {
    tables += line.ends_with(" frames a mode, 4-lane SSE2 spans, 1, 2 threads");
    if (!line.starts_with("  mode ")) continue;
    ++headers;
    // median ms at 1 and 2, speed-up at 2, x floor at 1 and 2
    EXPECT_TRUE(line.ends_with("   1 thread  2 threads  2 threads   1 thread  2 threads")) << line;
  }
  EXPECT_EQ(tables, 2) << r.out;
  EXPECT_EQ(headers, 2) << r.out;
  for (int m = 0; m < kModeCount; ++m) {
    std::string name(ModeNameTable[m], kModeNameLength);
    name.erase(name.find_last_not_of(' ') + 1);
    const std::string row = "  " + std::to_string(m) + std::string(5 - std::to_string(m).size(), ' ') + name + " ";
    std::size_t count = 0;
    for (std::size_t at = r.out.find(row); at != std::string::npos; at = r.out.find(row, at + 1)) ++count;
    EXPECT_EQ(count, 2u) << row;
  }
}

// With --json each timed mode carries the counting pass's per-frame means
// over its poses: all of them up to 16, else 16 evenly spaced. On one pose
// they are whole numbers; every mean keeps the sums' relations.
TEST(BenchRun, JsonCountsEachModesPoses) {
  const auto dir = ScratchDir("bench-counts");
  const std::string mesh = std::string(KELVORA_DATA_DIR) + "/../tests/fixtures/asc/two_objects_with_lights.asc";
  const struct {
    const char* frames;
    int counted;
  } runs[] = {{"1", 1}, {"3", 3}, {"40", 16}};
  for (const auto& run : runs) {
    SCOPED_TRACE(std::string("--frames ") + run.frames);
    const auto r = RunKelvora({"--bench", mesh, "--json", "--frames", run.frames, "--modes", "1,13"}, dir,
                              {.captureStdout = true});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json results = nlohmann::json::parse(r.out);
    ASSERT_EQ(results.size(), 1u);
    const nlohmann::json& modes = results[0]["modes"];
    ASSERT_EQ(modes.size(), 2u);
    for (const nlohmann::json& m : modes) {
      SCOPED_TRACE(m.dump());
      const nlohmann::json& c = m.at("counts");
      EXPECT_EQ(c.at("frames"), run.counted);
      std::map<std::string, double> v;
      for (const char* field : {"faces", "drawn", "off_screen", "no_pixel", "facing_away", "spans", "tested",
                                "passed", "failed", "written", "mean_span_length"}) {
        ASSERT_TRUE(c.contains(field)) << field;
        v[field] = c.at(field).get<double>();
        if (run.counted == 1 && std::string(field) != "mean_span_length") {
          EXPECT_EQ(v[field], std::floor(v[field])) << field;
        }
      }
      EXPECT_EQ(v["faces"], results[0]["faces"].get<double>());
      EXPECT_NEAR(v["drawn"] + v["off_screen"] + v["no_pixel"], v["faces"], 1e-5);
      EXPECT_GT(v["drawn"], 0);
      EXPECT_LE(v["facing_away"], v["drawn"]);
      EXPECT_NEAR(v["passed"] + v["failed"], v["tested"], 1e-5);
      EXPECT_GT(v["spans"], 0);
      EXPECT_NEAR(v["mean_span_length"] * v["spans"], std::max(v["tested"], v["written"]), 1e-3 * v["spans"]);
      if (m.at("mode") == 1) {
        EXPECT_GT(v["passed"], 0);
        EXPECT_EQ(v["written"], v["passed"]);
      } else {
        EXPECT_EQ(v["tested"], 0);
        EXPECT_GT(v["written"], 0);
      }
    }
  }
}

}  // namespace
}  // namespace kelvora
