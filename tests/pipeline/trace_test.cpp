// Trace recording: the spans of threaded and one-thread frames, written as
// trace-event JSON and read back; nothing recorded while off; the oldest
// spans give way when a ring is full; --trace through the real binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pipeline/frame.h"
#include "pipeline/trace.h"
#include "platform/headless_platform.h"
#include "shell/run_binary.h"
#include "shell/shell.h"

namespace kelvora {
namespace {

using nlohmann::json;
using testing::ReadText;
using testing::RunKelvora;
using testing::ScratchDir;

const std::string kSample = std::string(KELVORA_DATA_DIR) + "/sample.3ds";

struct Event {
  std::string name;
  double begin, end;  // microseconds
  int frame;
  int band;  // -1: none
};

// What a trace file holds: each thread's name and its spans, in the
// order written.
struct ReadTrace {
  json whole;
  std::map<int, std::string> threadNames;
  std::map<int, std::vector<Event>> spans;
};

ReadTrace Read(const std::filesystem::path& path) {
  ReadTrace t;
  t.whole = json::parse(ReadText(path));
  for (const json& e : t.whole.at("traceEvents")) {
    if (e.at("ph") == "M" && e.at("name") == "thread_name") {
      t.threadNames[e.at("tid").get<int>()] = e.at("args").at("name").get<std::string>();
    } else if (e.at("ph") == "X") {
      const double ts = e.at("ts").get<double>(), dur = e.at("dur").get<double>();
      EXPECT_GE(dur, 0);
      EXPECT_TRUE(e.at("cat") == "pipeline" || e.at("cat") == "loop") << e;
      const json& args = e.at("args");
      t.spans[e.at("tid").get<int>()].push_back({e.at("name").get<std::string>(), ts, ts + dur,
                                                 args.at("frame").get<int>(), args.value("band", -1)});
    }
  }
  return t;
}

// Every two spans of one thread are nested or disjoint.
void ExpectNested(const std::vector<Event>& spans, int tid) {
  std::vector<Event> sorted = spans;
  std::sort(sorted.begin(), sorted.end(), [](const Event& a, const Event& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
  });
  constexpr double kSlack = 1e-6;  // the sums of two microsecond doubles
  std::vector<const Event*> open;
  for (const Event& s : sorted) {
    while (!open.empty() && open.back()->end <= s.begin + kSlack) open.pop_back();
    if (!open.empty()) {
      EXPECT_LE(s.end, open.back()->end + kSlack)
          << "thread " << tid << ": " << s.name << " of frame " << s.frame << " overlaps " << open.back()->name;
    }
    open.push_back(&s);
  }
}

std::vector<std::string> Names(const std::vector<Event>& spans) {
  std::vector<std::string> names;
  for (const Event& s : spans) names.push_back(s.name);
  return names;
}

class Trace : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::HeadlessPlatform quiet({}, 1, false);
    ASSERT_FALSE(StartUp(quiet, kSample));
  }
  void TearDown() override {
    StopTracing();
    SetRenderThreads(1);
    DelayRenderThreadForTest(-1, 0, HoldPoint::kBeforeFirstClaim);
    TrailOn = 0;
  }
  std::filesystem::path Write(const std::string& name) {
    const auto path = ScratchDir("trace") / name;
    std::string error;
    EXPECT_TRUE(WriteTrace(path.string(), error)) << error;
    return path;
  }
};

TEST_F(Trace, ThreadedFramesGiveEachThreadATrackOfNestedSpans) {
  constexpr int kThreads = 4, kFrames = 3;
  SetRenderThreads(kThreads);
  RenderFrame();  // the bands cut once before, as in any run
  // The loop's thread leaves the drawing to the workers, so that workers
  // take part even where they wake too late to claim any work of their own.
  DelayRenderThreadForTest(0, kFrameHeight, HoldPoint::kBeforeFirstClaim);
  StartTracing();
  for (int k = 0; k < kFrames; ++k) RenderFrame();
  StopTracing();
  const ReadTrace t = Read(Write("threaded.json"));
  EXPECT_EQ(t.whole.at("displayTimeUnit"), "ms");
  EXPECT_EQ(t.whole.at("otherData").at("frames"), kFrames);

  // The loop's track, and one for each worker that took part.
  ASSERT_EQ(t.threadNames.count(0), 1u);
  EXPECT_EQ(t.threadNames.at(0), "loop");
  for (const auto& [tid, name] : t.threadNames)
    if (tid != 0) {
      EXPECT_EQ(name, "render worker " + std::to_string(tid));
    }
  ASSERT_GE(t.spans.size(), 2u);
  ASSERT_LE(t.spans.size(), static_cast<std::size_t>(kThreads));
  // The frames, on the loop's track.
  std::vector<Event> frames;
  for (const Event& s : t.spans.at(0))
    if (s.name == "RenderFrame") frames.push_back(s);
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
  std::map<int, std::multiset<int>> bandsDrawn;  // frame: the bands (or halves) drawn in it
  std::map<int, std::multiset<std::string>> stepsDone;  // frame: the steps' spans, all threads
  for (const auto& [tid, spans] : t.spans) {
    ExpectNested(spans, tid);
    std::map<int, std::multiset<std::string>> perFrame;
    for (const Event& s : spans) {
      ASSERT_GE(s.frame, 0);
      ASSERT_LT(s.frame, kFrames);
      perFrame[s.frame].insert(s.name);
      stepsDone[s.frame].insert(s.name);
      if (s.name == "DrawBand" || s.name == "DrawSplit") bandsDrawn[s.frame].insert(s.band);
      // Work lies within its frame's RenderFrame, whatever the thread; a
      // wait begins within it (a thread that came late may wait past it).
      EXPECT_GE(s.begin, frames[s.frame].begin - 1e-6) << s.name;
      if (s.name != "Sync") {
        EXPECT_LE(s.end, frames[s.frame].end + 1e-6) << s.name;
      }
    }
    for (const auto& [frame, names] : perFrame) {
      EXPECT_EQ(names.count("RenderFrame"), tid == 0 ? 1u : 0u);
      EXPECT_LE(names.count("RotateAndProject"), 1u);
      EXPECT_LE(names.count("Sync"), tid == 0 ? 3u : 2u);  // the loop also waits for the bands
      EXPECT_LE(names.count("BinFaces"), 1u);
      EXPECT_EQ(names.count("DrawBand"), names.count("ClearBand"));
      EXPECT_EQ(names.count("FaceLoop") + names.count("ClearFrame"), 0u) << "one-thread steps on thread " << tid;
    }
  }
  for (int k = 0; k < kFrames; ++k) {
    EXPECT_GE(stepsDone[k].count("RotateAndProject"), 1u) << "frame " << k;
    EXPECT_GE(stepsDone[k].count("BinFaces"), 1u) << "frame " << k;
    // Each band drawn whole once (and maybe split), or in pieces.
    for (int b = 0; b < kThreads; ++b) {
      EXPECT_GE(bandsDrawn[k].count(b), 1u) << "frame " << k << ", band " << b;
      EXPECT_LE(bandsDrawn[k].count(b), 4u) << "frame " << k << ", band " << b;
    }
    EXPECT_EQ(bandsDrawn[k].size(), bandsDrawn[k].count(0) + bandsDrawn[k].count(1) + bandsDrawn[k].count(2) +
                                        bandsDrawn[k].count(3))
        << "frame " << k << ": no other band";
  }
}

TEST_F(Trace, TheOneThreadFramesStepsInOrderWithinIt) {
  StartTracing();
  RenderFrame();
  TrailOn = 0xFF;
  RenderFrame();
  StopTracing();
  const ReadTrace t = Read(Write("one-thread.json"));
  ASSERT_EQ(t.spans.size(), 1u);
  const std::vector<Event>& spans = t.spans.at(kLoopThread);
  ExpectNested(spans, 0);
  // Written as they end: the steps, then their frame.
  EXPECT_EQ(Names(spans), (std::vector<std::string>{"ClearFrame", "ClearDepth", "RotateVertices", "FaceLoop",
                                                    "RenderFrame", "TrailPass", "ClearDepth", "RotateVertices",
                                                    "FaceLoop", "RenderFrame"}));
  for (std::size_t i = 0; i < spans.size(); ++i) EXPECT_EQ(spans[i].frame, i < 5 ? 0 : 1) << spans[i].name;
}

TEST_F(Trace, NothingIsRecordedWhileOff) {
  StartTracing();
  RenderFrame();
  StopTracing();
  const TraceTotals on = TraceSummary();
  EXPECT_EQ(on.spans, 5);
  for (const int threads : {1, 4}) {
    SetRenderThreads(threads);
    RenderFrame();
  }
  const TraceTotals off = TraceSummary();
  EXPECT_EQ(off.spans, on.spans);
  EXPECT_EQ(off.frames, 1);
  // Started again, it begins empty; stopped at once, it writes no span
  // and names no thread.
  StartTracing();
  StopTracing();
  RenderFrame();
  const ReadTrace t = Read(Write("off.json"));
  EXPECT_TRUE(t.spans.empty());
  EXPECT_TRUE(t.threadNames.empty());
  EXPECT_EQ(t.whole.at("otherData").at("spans"), 0);
}

TEST_F(Trace, AFullRingKeepsTheNewestSpans) {
  // Room for one frame's worth: 16 spans, and a one-thread frame makes 5.
  StartTracing(1);
  for (int k = 0; k < 5; ++k) RenderFrame();
  const TraceTotals totals = TraceSummary();
  EXPECT_EQ(totals.spans, 16);
  EXPECT_EQ(totals.dropped, 25 - 16);
  StopTracing();
  const ReadTrace t = Read(Write("full.json"));
  const std::vector<Event>& spans = t.spans.at(kLoopThread);
  ASSERT_EQ(spans.size(), 16u);
  // Spans 9 .. 24: the last of frame 1, then frames 2, 3 and 4 whole.
  EXPECT_EQ(spans.front().name, "RenderFrame");
  EXPECT_EQ(spans.front().frame, 1);
  EXPECT_EQ(spans.back().name, "RenderFrame");
  EXPECT_EQ(spans.back().frame, 4);
  EXPECT_EQ(t.whole.at("otherData").at("dropped_spans"), 9);
}

TEST(TraceRun, AHeadlessRunWritesTheLoopsSpans) {
  const auto dir = ScratchDir("trace-run");
  const auto r = RunKelvora({"--headless", kSample, "--frames", "5", "--threads", "2", "--script", "Space",
                             "--trace", "t.json"},
                            dir, {.timeoutMs = 60000});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("kelvora: wrote t.json: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" spans of 5 frames on 2 threads\n"), std::string::npos) << r.err;
  const ReadTrace t = Read(dir / "t.json");
  EXPECT_EQ(t.threadNames, (std::map<int, std::string>{{0, "loop"}, {1, "render worker 1"}}));
  std::map<std::string, std::set<int>> loop, any;  // name: the frames it was seen in
  for (const Event& s : t.spans.at(0)) loop[s.name].insert(s.frame);
  for (const auto& [tid, spans] : t.spans)
    for (const Event& s : spans) any[s.name].insert(s.frame);
  const std::set<int> all = {0, 1, 2, 3, 4};
  for (const char* name : {"RenderFrame", "ComposeView", "Present", "Pause"}) EXPECT_EQ(loop[name], all) << name;
  // The frame's steps, on whichever thread took their items.
  for (const char* name : {"RotateAndProject", "BinFaces", "DrawBand"}) EXPECT_EQ(any[name], all) << name;
  EXPECT_EQ(loop["WindowProc"], std::set<int>{0}) << "the one script item, after the first frame";
  for (const auto& [tid, spans] : t.spans) ExpectNested(spans, tid);

  // A trace that cannot be written fails the run, which says why.
  const auto bad = RunKelvora({"--headless", kSample, "--trace", "no-such-dir/t.json"}, dir, {.timeoutMs = 60000});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err.rfind("kelvora: --trace: ", 0), 0u) << bad.err;
  EXPECT_NE(bad.err.find("no-such-dir/t.json: No such file or directory\n"), std::string::npos) << bad.err;
  // Nor does the bench trace its timed frames.
  EXPECT_EQ(RunKelvora({"--bench", "--trace", "t.json"}, dir, {.timeoutMs = 60000}).status, 2);
}

}  // namespace
}  // namespace kelvora
