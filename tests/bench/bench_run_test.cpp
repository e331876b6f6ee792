// The bench's own meshes and runs of the real binary's bench: the meshes
// the build writes, the micro-benchmarks' exit status, the tables, the
// JSON document with its context, statistics and repetitions.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <span>
#include <sstream>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/state.h"
#include "mesh/asc.h"
#include "pipeline/frame.h"
#include "pipeline/processors.h"
#include "shell/run_binary.h"

namespace kelvora {
namespace {

using testing::ReadText;
using testing::RunResult;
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
// stderr a file: no progress line in it; per mesh the table of both counts,
// every column headed by its own count, then each count's own table (the
// 2-thread one with how the threads shared the frames); every mode name
// whole.
TEST(BenchRun, ThreadTablesNameEachCountAndEveryModeWhole) {
  const auto dir = ScratchDir("bench-threads");
  const auto r = RunKelvora({"--bench", "--threads", "1,2", "--frames", "1"}, dir, {.captureStdout = true});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find('\r'), std::string::npos);
  EXPECT_EQ(r.err, "");
  std::istringstream lines(r.out);
  std::string line;
  int tables = 0, countHeaders = 0, statsHeaders = 0, sharingHeaders = 0, oneThread = 0, twoThreads = 0;
  // On one processor the second count is named with it.
  const bool one = AllowedProcessors() == 1;
  while (std::getline(lines, line)) {
    tables += line.ends_with(std::string(" frames a mode, 4-lane SSE2 spans, 1, 2 threads") +
                             (one ? " (2 threads on 1 processor)" : ""));
    oneThread += line.ends_with(", 1 thread:");
    twoThreads += line.ends_with(one ? ", 2 threads on 1 processor:" : ", 2 threads:");
    if (!line.starts_with("  mode ")) continue;
    // median ms at 1 and 2, speed-up at 2, x floor at 1 and 2
    if (line.ends_with("   1 thread  2 threads  2 threads   1 thread  2 threads")) ++countHeaders;
    else if (line.ends_with(" x floor")) ++statsHeaders;
    else if (line.ends_with(" idle   working  shared  bands/face  pieces  splits     waits   wait ms  caller ms")) ++sharingHeaders;
    else ADD_FAILURE() << line;
  }
  EXPECT_EQ(tables, 2) << r.out;
  EXPECT_EQ(countHeaders, 2) << r.out;
  EXPECT_EQ(statsHeaders, 4) << r.out;
  EXPECT_EQ(sharingHeaders, 2) << r.out;  // under each 2-thread table
  EXPECT_EQ(oneThread, 2) << r.out;
  EXPECT_EQ(twoThreads, 2) << r.out;
  for (int m = 0; m < kModeCount; ++m) {
    std::string name(ModeNameTable[m], kModeNameLength);
    name.erase(name.find_last_not_of(' ') + 1);
    const std::string row = "  " + std::to_string(m) + std::string(5 - std::to_string(m).size(), ' ') + name + " ";
    std::size_t count = 0;
    for (std::size_t at = r.out.find(row); at != std::string::npos; at = r.out.find(row, at + 1)) ++count;
    EXPECT_EQ(count, 8u) << row;  // in the counts' table, in each count's, and how the 2 threads shared it
  }
}

// The lines of a run's output.
std::vector<std::string> Lines(const std::string& out) {
  std::istringstream lines(out);
  std::vector<std::string> text;
  for (std::string line; std::getline(lines, line);) text.push_back(line);
  return text;
}

const std::string kSmallMesh = std::string(KELVORA_DATA_DIR) + "/../tests/fixtures/asc/two_objects_with_lights.asc";

// The context block above the table; every row's min, median, mean, sigma,
// p95 and n in order; rows of too few samples marked and the mark
// explained under the table.
TEST(BenchRun, TableGivesEachRowsStatisticsAndMarksTheUnsteady) {
  const auto dir = ScratchDir("bench-table");
  const auto r = RunKelvora({"--bench", kSmallMesh, "--frames", "2", "--repeat", "3", "--modes", "1,13"}, dir,
                            {.captureStdout = true});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> text = Lines(r.out);
  ASSERT_GE(text.size(), 8u) << r.out;
  EXPECT_TRUE(text[0].starts_with("cpu: ")) << text[0];
  EXPECT_NE(text[0].find(" processors online, "), std::string::npos) << text[0];
  EXPECT_TRUE(text[0].ends_with(" allowed; threads timed: 1")) << text[0];
  EXPECT_TRUE(text[1].starts_with("power: governor ")) << text[1];
  double load[6];
  if (std::filesystem::exists("/proc/loadavg")) {
    EXPECT_EQ(std::sscanf(text[2].c_str(), "load: %lf %lf %lf at start, %lf %lf %lf at end", &load[0], &load[1],
                          &load[2], &load[3], &load[4], &load[5]),
              6)
        << text[2];
  }
  EXPECT_TRUE(text[2].starts_with("load: ") && text[2].ends_with(" at end (1, 5, 15 minutes)")) << text[2];
  EXPECT_TRUE(text[3].starts_with(std::string("build: kelvora ") + KELVORA_VERSION + ", commit ")) << text[3];
  EXPECT_TRUE(text[4].starts_with("flags: ")) << text[4];
  std::tm when{};
  const char* date = ::strptime(text[5].c_str(), "run: %Y-%m-%dT%H:%M:%SZ", &when);
  EXPECT_TRUE(date && std::string(date) == ", 2 frames a mode x 3 repetitions") << text[5];
  EXPECT_EQ(text[6], "");
  EXPECT_NE(r.out.find(": 8 vertices, 12 faces, 2 frames a mode x 3 repetitions, 4-lane SSE2 spans, 1 thread\n"
                       "  mode name                                   min ms median ms  mean ms    σ ms   p95 ms "
                       "    n x floor\n"),
            std::string::npos)
      << r.out;

  std::map<std::string, std::size_t> n;  // by the row's name
  int fewMarks = 0;
  for (const std::string& line : text) {
    if (!line.starts_with("  ") || line.starts_with("  mode ")) continue;
    SCOPED_TRACE(line);
    const std::string name = line.substr(7, 36);
    double min = 0, median = 0, mean = 0, sigma = 0, p95 = 0;
    std::size_t count = 0;
    ASSERT_EQ(std::sscanf(line.c_str() + 43, "%lf %lf %lf %lf %lf %zu", &min, &median, &mean, &sigma, &p95, &count),
              6);
    EXPECT_LE(min, median);
    EXPECT_LE(median, p95);
    EXPECT_LE(min, mean);
    EXPECT_GE(sigma, 0);
    n[name.substr(0, name.find_last_not_of(' ') + 1)] = count;
    if (count < 5) {
      EXPECT_TRUE(line.ends_with(" !few"));
    }
    fewMarks += line.ends_with(" !few");
  }
  EXPECT_EQ(n, (std::map<std::string, std::size_t>{{"clear floor (both buffer fills)", 6},
                                                   {"Flat Shading", 6},
                                                   {"Simple line without z coord. interp.", 6},
                                                   {"Tab: new lights, both maps baked", 8},
                                                   {"loop pass, live figures off", 2},
                                                   {"loop pass, live figures on", 2},
                                                   {"frame, no view between", 2},
                                                   {"frame, split view between", 2},
                                                   {"frame, difference view between", 2},
                                                   {"frame, depth view between", 2},
                                                   {"frame, overdraw view between", 2},
                                                   {"lathe rebuild (one drag move)", 2}}));
  EXPECT_EQ(fewMarks, 8);
  EXPECT_NE(r.out.find("\n\n! marks a row whose spread is too large to trust its figures:\n"
                       "!few        fewer than 5 samples (more --frames or --repeat)\n"),
            std::string::npos)
      << r.out;
}

// With --json each timed mode carries the counting pass's per-frame means
// over its poses: all of them up to 16, else 16 evenly spaced. On one pose
// they are whole numbers; every mean keeps the sums' relations.
TEST(BenchRun, JsonCountsEachModesPoses) {
  const auto dir = ScratchDir("bench-counts");
  const std::string& mesh = kSmallMesh;
  const struct {
    const char* frames;
    int counted;
  } runs[] = {{"1", 1}, {"3", 3}, {"40", 16}};
  for (const auto& run : runs) {
    SCOPED_TRACE(std::string("--frames ") + run.frames);
    const auto r = RunKelvora({"--bench", mesh, "--json", "--frames", run.frames, "--modes", "1,13"}, dir,
                              {.captureStdout = true});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json results = nlohmann::json::parse(r.out).at("runs");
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

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A row's statistics: present, consistent with each other, over n samples.
void ExpectStats(const nlohmann::json& row, std::size_t n) {
  SCOPED_TRACE(row.dump());
  for (const char* field : {"n", "min_ms", "median_ms", "mean_ms", "stddev_ms", "p95_ms", "cv", "outliers", "steady",
                            "trust"})
    ASSERT_TRUE(row.contains(field)) << field;
  EXPECT_EQ(row["n"], n);
  const double min = row["min_ms"], median = row["median_ms"], mean = row["mean_ms"], p95 = row["p95_ms"];
  EXPECT_GT(min, 0);
  EXPECT_LE(min, median);
  EXPECT_LE(median, p95);
  EXPECT_LE(min, mean);
  EXPECT_GE(row["stddev_ms"].get<double>(), 0);
  EXPECT_LE(row["outliers"].get<std::size_t>(), n);
  EXPECT_EQ(row["steady"].get<bool>(), row["trust"] == "steady");
  if (n < 5) {
    EXPECT_EQ(row["trust"], "too few samples");
  }
}

// One object: the context with every field, then per mesh and thread count
// the runs, whose rows' figures are over every frame of every repetition.
TEST(BenchRun, JsonHasTheContextAndEachRowsStatisticsOverTheRepetitions) {
  const auto dir = ScratchDir("bench-json");
  const auto r = RunKelvora({"--bench", kSmallMesh, "--json", "--frames", "3", "--repeat", "2", "--modes", "1,13",
                             "--threads", "1,2", "--samples"},
                            dir, {.captureStdout = true});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j["kelvora_bench"], 2);
  const nlohmann::json& c = j.at("context");
  std::vector<std::string> keys;
  for (const auto& [key, value] : c.items()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"build_type", "commit", "compiler", "cpu", "date", "flags", "frames",
                                            "governor", "load_end", "load_start", "processors",
                                            "processors_allowed", "repeat", "spans", "threads", "turbo",
                                            "version"}));
  EXPECT_FALSE(c["cpu"].get<std::string>().empty());
  EXPECT_GE(c["processors"].get<int>(), 1);
  EXPECT_GE(c["processors_allowed"].get<int>(), 1);
  EXPECT_EQ(c["threads"], nlohmann::json::array({1, 2}));
  EXPECT_FALSE(c["compiler"].get<std::string>().empty());
  EXPECT_NE(c["flags"].get<std::string>().find("-ffp-contract=off"), std::string::npos);
  EXPECT_FALSE(c["build_type"].get<std::string>().empty());
  EXPECT_FALSE(c["commit"].get<std::string>().empty());
  EXPECT_EQ(c["version"], KELVORA_VERSION);
  std::tm when{};
  const std::string date = c["date"];
  ASSERT_NE(::strptime(date.c_str(), "%Y-%m-%dT%H:%M:%SZ", &when), nullptr) << date;
  EXPECT_LE(std::abs(std::difftime(::timegm(&when), std::time(nullptr))), 600.0) << date;
  for (const char* load : {"load_start", "load_end"}) {
    SCOPED_TRACE(load);
    if (!std::filesystem::exists("/proc/loadavg")) {
      EXPECT_TRUE(c[load].is_null());
      continue;
    }
    ASSERT_EQ(c[load].size(), 3u);
    for (const nlohmann::json& v : c[load]) EXPECT_GE(v.get<double>(), 0);
  }
  EXPECT_TRUE(c["governor"].is_null() || !c["governor"].get<std::string>().empty());
  EXPECT_TRUE(c["turbo"].is_null() || c["turbo"] == "on" || c["turbo"] == "off") << c["turbo"];
  EXPECT_EQ(c["spans"], "sse2");
  EXPECT_EQ(c["frames"], 3);
  EXPECT_EQ(c["repeat"], 2);

  const nlohmann::json& runs = j.at("runs");
  ASSERT_EQ(runs.size(), 2u);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const nlohmann::json& run = runs[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(run["mesh"], kSmallMesh);
    EXPECT_EQ(run["threads"], i + 1);
    EXPECT_EQ(run["frames"], 3);
    EXPECT_EQ(run["repeat"], 2);
    ExpectStats(run.at("clear_floor"), 6);
    ASSERT_EQ(run["modes"].size(), 2u);
    for (const nlohmann::json& m : run["modes"]) {
      SCOPED_TRACE(m["name"]);
      ExpectStats(m, 6);
      EXPECT_EQ(m["fps"].get<double>(), 1000.0 / m["median_ms"].get<double>());
      const std::vector<double> samples = m.at("samples_ms"), medians = m.at("repetition_medians_ms");
      ASSERT_EQ(samples.size(), 6u);
      ASSERT_EQ(medians.size(), 2u);
      // Repetition by repetition: each one's median is of its own frames.
      for (std::size_t rep = 0; rep < 2; ++rep)
        EXPECT_EQ(medians[rep], Median({samples.begin() + 3 * rep, samples.begin() + 3 * rep + 3})) << rep;
      EXPECT_EQ(m["median_ms"].get<double>(), Median(samples));
      EXPECT_EQ(m["min_ms"].get<double>(), *std::min_element(samples.begin(), samples.end()));
      EXPECT_EQ(m.at("counts")["frames"], 3);
      // How the threads shared the frames: only where there are several.
      ASSERT_EQ(m.contains("sharing"), i == 1);
      if (i == 1) {
        const nlohmann::json& sh = m.at("sharing");
        EXPECT_EQ(sh["frames"], 6);
        EXPECT_GE(sh["idle"].get<double>(), 0);
        EXPECT_LT(sh["idle"].get<double>(), 1);
        EXPECT_GE(sh["threads_working"].get<double>(), 1);
        EXPECT_LE(sh["threads_working"].get<double>(), 2);
        EXPECT_GE(sh["shared"].get<double>(), 0);
        EXPECT_LE(sh["shared"].get<double>(), 1);
        EXPECT_GE(sh["bands_per_face"].get<double>(), 1);
        EXPECT_LE(sh["bands_per_face"].get<double>(), 2);
        EXPECT_GE(sh["pieces_taken_over"].get<double>(), 0);
        EXPECT_LE(sh["pieces_taken_over"].get<double>(), 8);
        EXPECT_GE(sh["splits"].get<double>(), 0);
        EXPECT_LE(sh["splits"].get<double>(), 1);  // the other thread's band, once
        EXPECT_GE(sh["waits"].get<double>(), 0);
        EXPECT_LE(sh["waits"].get<double>(), 5);  // two steps' ends a thread, and the caller's last
        EXPECT_GE(sh["wait_ms"].get<double>(), 0);
        EXPECT_GT(sh["caller_only_ms"].get<double>(), 0);
      }
    }
    // The commands once, with the first thread count.
    std::vector<std::string> names;
    for (const nlohmann::json& cmd : run["commands"]) {
      names.push_back(cmd["name"]);
      ExpectStats(cmd, cmd["name"] == "Tab: new lights, both maps baked" ? 8 : 3);
    }
    const std::vector<std::string> commands = {"Tab: new lights, both maps baked", "loop pass, live figures off",
                                               "loop pass, live figures on", "frame, no view between",
                                               "frame, split view between", "frame, difference view between",
                                               "frame, depth view between", "frame, overdraw view between",
                                               "lathe rebuild (one drag move)"};
    EXPECT_EQ(names, i == 0 ? commands : std::vector<std::string>{});
  }

  // Without --samples no frame times; one repetition's median is the row's.
  const auto one = RunKelvora({"--bench", kSmallMesh, "--json", "--frames", "5", "--modes", "2"}, dir,
                              {.captureStdout = true});
  ASSERT_EQ(one.status, 0) << one.err;
  const nlohmann::json m = nlohmann::json::parse(one.out).at("runs").at(0).at("modes").at(0);
  ExpectStats(m, 5);
  EXPECT_FALSE(m.contains("samples_ms"));
  EXPECT_EQ(m["repetition_medians_ms"], nlohmann::json::array({m["median_ms"]}));
}

TEST(BenchRun, RepeatAndSamplesOutsideTheirRangeOrRunAreRefused) {
  const auto dir = ScratchDir("bench-repeat-refused");
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--bench", "--repeat", "0"}, "--repeat"},
      {{"--bench", "--repeat", "101"}, "--repeat"},
      {{"--bench", "--repeat", "-1"}, "--repeat"},
      {{"--bench", "--repeat", "2x"}, "--repeat"},
      {{"--bench", "--repeat", ""}, "--repeat: an empty count"},
      {{"--repeat", "2"}, "--repeat"},
      {{"--bench", "--micro", "--repeat", "2"}, "--repeat"},
      {{"--bench", "--samples"}, "--samples"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 1]);
    const auto r = RunKelvora(c.args, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // The largest count is taken: a hundred repetitions of one frame.
  const auto r = RunKelvora({"--bench", kSmallMesh, "--json", "--frames", "1", "--repeat", "100", "--modes", "1"},
                            dir, {.captureStdout = true});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json m = nlohmann::json::parse(r.out).at("runs").at(0).at("modes").at(0);
  EXPECT_EQ(m["n"], 100);
  EXPECT_EQ(m["repetition_medians_ms"].size(), 100u);
}

// Narrows the calling thread's affinity mask (which a program it starts
// inherits) to one processor; puts the mask back when it goes.
class OneProcessor {
 public:
  OneProcessor() {
    CPU_ZERO(&old_);
    if (::sched_getaffinity(0, sizeof old_, &old_) != 0) return;
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &old_)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    narrowed_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
    cpu_set_t now;
    CPU_ZERO(&now);
    narrowed_ = narrowed_ && ::sched_getaffinity(0, sizeof now, &now) == 0 && CPU_COUNT(&now) == 1;
  }
  ~OneProcessor() { ::sched_setaffinity(0, sizeof old_, &old_); }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;
  bool narrowed() const { return narrowed_; }

 private:
  cpu_set_t old_;
  bool narrowed_ = false;
};

// On one processor 2 and 3 threads still run, named with it wherever a
// count is named on its own: the tables' header, each count's own table,
// each JSON run beyond it; the context says one processor is allowed.
TEST(BenchRun, ThreadsBeyondTheProcessorsAllowedAreNoted) {
  const auto dir = ScratchDir("bench-processors");
  const std::vector<std::string> args = {"--bench", kSmallMesh, "--threads", "1,2,3", "--frames", "1", "--modes", "1"};
  std::vector<std::string> json = args, two = args;
  json.push_back("--json");
  two[3] = "2";
  RunResult table, doc, alone;
  {
    const OneProcessor one;
    if (!one.narrowed()) GTEST_SKIP() << "the affinity mask cannot be narrowed here (an emulator?)";
    table = RunKelvora(args, dir, {.captureStdout = true});
    doc = RunKelvora(json, dir, {.captureStdout = true});
    alone = RunKelvora(two, dir, {.captureStdout = true});
  }
  ASSERT_EQ(table.status, 0) << table.err;
  const std::vector<std::string> text = Lines(table.out);
  ASSERT_GE(text.size(), 8u) << table.out;
  EXPECT_TRUE(text[0].ends_with(" processors online, 1 allowed; threads timed: 1, 2, 3")) << text[0];
  const auto count = [&](const std::string& what) { return std::count(text.begin(), text.end(), what); };
  EXPECT_EQ(count(kSmallMesh + ": 8 vertices, 12 faces, 1 frames a mode, 4-lane SSE2 spans, 1, 2, 3 threads "
                               "(2 threads on 1 processor, 3 threads on 1 processor)"),
            1)
      << table.out;
  EXPECT_EQ(count(kSmallMesh + ", 1 thread:"), 1) << table.out;
  EXPECT_EQ(count(kSmallMesh + ", 2 threads on 1 processor:"), 1) << table.out;
  EXPECT_EQ(count(kSmallMesh + ", 3 threads on 1 processor:"), 1) << table.out;

  ASSERT_EQ(doc.status, 0) << doc.err;
  const nlohmann::json j = nlohmann::json::parse(doc.out);
  EXPECT_EQ(j["context"]["processors_allowed"], 1);
  const nlohmann::json& runs = j.at("runs");
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_FALSE(runs[0].contains("processor_note"));
  EXPECT_EQ(runs[1]["processor_note"], "2 threads on 1 processor");
  EXPECT_EQ(runs[2]["processor_note"], "3 threads on 1 processor");

  ASSERT_EQ(alone.status, 0) << alone.err;
  EXPECT_NE(alone.out.find("\n" + kSmallMesh + ": 8 vertices, 12 faces, 1 frames a mode, 4-lane SSE2 spans, "
                           "2 threads on 1 processor\n"),
            std::string::npos)
      << alone.out;
}

// The test hook's busy wait lengthens every timed frame of a mode, and
// only those: the clear floor stays far below it.
TEST(BenchRun, TestDelayLengthensEachTimedFrame) {
  const auto dir = ScratchDir("bench-delay");
  ::setenv("KELVORA_TEST_BENCH_DELAY_US", "20000", 1);
  const auto r = RunKelvora({"--bench", kSmallMesh, "--json", "--frames", "3", "--modes", "1", "--samples"}, dir,
                            {.captureStdout = true});
  ::unsetenv("KELVORA_TEST_BENCH_DELAY_US");
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json run = nlohmann::json::parse(r.out).at("runs").at(0);
  for (const nlohmann::json& ms : run["modes"][0]["samples_ms"]) EXPECT_GE(ms.get<double>(), 20.0);
  EXPECT_LT(run["clear_floor"]["median_ms"].get<double>(), 20.0);
}

}  // namespace
}  // namespace kelvora
