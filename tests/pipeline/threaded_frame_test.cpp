// Frames drawn on several threads against the same frames on one thread:
// the FrameBuffer and the DepthBuffer must agree word for word, in every
// mode, on every object, with the trail on and off, at any zoom.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "editor/lathe.h"
#include "pipeline/frame.h"
#include "pipeline/processors.h"
#include "platform/headless_platform.h"
#include "shell/shell.h"

namespace kelvora {
namespace {

struct Scenario {
  int mode;
  int object;     // ObjectSource
  int counter;    // FrameCounter of the first frame
  float scale;    // ProjectionScale
  bool trail;     // drawn over the previous frames, faded
  int frames;     // frames in a row (the trail builds up over them)
  int dragSeed;   // lathe only: 0 none, else a seed for random node drags
};

std::string Describe(const Scenario& s) {
  return "mode " + std::to_string(s.mode) + ", object " + std::to_string(s.object) + ", counter " +
         std::to_string(s.counter) + ", scale " + std::to_string(s.scale) + (s.trail ? ", trail" : "") + ", " +
         std::to_string(s.frames) + " frames, drag " + std::to_string(s.dragSeed);
}

class ThreadedFrame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::copy(std::begin(ControlNodes), std::end(ControlNodes), SavedNodes);
    platform::HeadlessPlatform quiet({}, 1, false);
    ASSERT_FALSE(StartUp(quiet, std::string(KELVORA_DATA_DIR) + "/sample.3ds"));
  }
  // The random drags move the profile's nodes; later tests in this process
  // expect them where they were.
  static inline ControlNode SavedNodes[4];
  static void TearDownTestSuite() {
    SetRenderThreads(1);
    std::copy(std::begin(SavedNodes), std::end(SavedNodes), ControlNodes);
    ResetViewSettings();
    LoadCurrentObject();
  }
  void TearDown() override { SetRenderThreads(1); }

  // Loads the scenario's object and draws its frames on `threads` threads,
  // from a picture that is the same whatever came before.
  static void Draw(const Scenario& s, int threads) {
    SetRenderThreads(threads);
    if (ObjectSource != s.object) {
      ObjectSource = s.object;
      LoadCurrentObject();
    }
    if (s.dragSeed != 0) {
      std::mt19937 rng(static_cast<std::uint32_t>(s.dragSeed));
      for (ControlNode& n : ControlNodes) n = {static_cast<std::uint16_t>(rng() % 400), static_cast<std::uint16_t>(rng() % 400)};
      DragRebuild();
    }
    std::fill(std::begin(FrameBuffer), std::end(FrameBuffer), Pixel{0x00808080});
    RenderMode = s.mode;
    ProjectionScale = s.scale;
    TrailOn = s.trail ? 255 : 0;
    for (int k = 0; k < s.frames; ++k) {
      FrameCounter = static_cast<std::uint8_t>(s.counter + k);
      RenderFrame();
    }
  }

  static void ExpectSameOnThreads(const Scenario& s, std::initializer_list<int> counts) {
    Draw(s, 1);
    const std::vector<Pixel> frame(std::begin(FrameBuffer), std::end(FrameBuffer));
    const std::vector<std::int32_t> depth(std::begin(DepthBuffer), std::end(DepthBuffer));
    for (const int threads : counts) {
      Draw(s, threads);
      const auto f = std::mismatch(frame.begin(), frame.end(), std::begin(FrameBuffer));
      ASSERT_EQ(f.first, frame.end()) << Describe(s) << ", " << threads << " threads: first differing pixel "
                                      << (f.first - frame.begin());
      const auto d = std::mismatch(depth.begin(), depth.end(), std::begin(DepthBuffer));
      ASSERT_EQ(d.first, depth.end()) << Describe(s) << ", " << threads << " threads: first differing depth "
                                      << (d.first - depth.begin());
    }
  }
};

// Every mode on every object, trail off and on (two frames), at the start
// scale.
TEST_F(ThreadedFrame, EveryModeAndObjectMatchesOneThread) {
  for (int object = kLoadedFileObject; object <= kLatheObject; ++object) {
    for (int mode = 0; mode < kModeCount; ++mode) {
      for (const bool trail : {false, true}) {
        ExpectSameOnThreads({mode, object, 11 * mode + 3, kStartProjectionScale, trail, trail ? 2 : 1, 0},
                            {2, 3, 7, 15});
      }
    }
  }
}

// Random scenarios: poses, zooms from a speck to faces far taller than a
// band and off the screen, trail runs, lathe drags.
TEST_F(ThreadedFrame, RandomScenariosMatchOneThread) {
  std::mt19937 rng(2024);
  const float scales[] = {20.0f, 150.0f, 337.0f, 404.4f, 900.0f, 3000.0f, 40000.0f};
  for (int i = 0; i < 48; ++i) {
    Scenario s{};
    s.mode = static_cast<int>(rng() % kModeCount);
    s.object = static_cast<int>(rng() % 4);
    s.counter = static_cast<int>(rng() % 256);
    s.scale = scales[rng() % std::size(scales)] * (0.9f + 0.2f * static_cast<float>(rng() % 1000) / 1000.0f);
    s.trail = rng() % 3 == 0;
    s.frames = s.trail ? 1 + static_cast<int>(rng() % 3) : 1;
    s.dragSeed = s.object == kLatheObject && rng() % 2 ? 1 + static_cast<int>(rng() % 1000) : 0;
    ExpectSameOnThreads(s, {2, 3, 7, 16});
  }
}

// The bands are cut by the previous frame's work: after frames whose faces
// crowd into a few rows (a speck: many bands a row or two high, one band
// holding the rest), a frame filling the screen must still match.
TEST_F(ThreadedFrame, BandsCutForAnotherPictureStillMatch) {
  for (const int threads : {3, 16}) {
    for (const auto& [before, after] : {std::pair{20.0f, 3000.0f}, std::pair{40000.0f, 150.0f}}) {
      const Scenario s{5, kBuiltInObject, 40, after, false, 1, 0};
      Draw(s, 1);
      const std::vector<Pixel> frame(std::begin(FrameBuffer), std::end(FrameBuffer));
      const std::vector<std::int32_t> depth(std::begin(DepthBuffer), std::end(DepthBuffer));
      Draw({5, kBuiltInObject, 40, before, false, 3, 0}, threads);
      ProjectionScale = after;
      FrameCounter = 40;
      RenderFrame();
      EXPECT_TRUE(std::equal(frame.begin(), frame.end(), std::begin(FrameBuffer))) << threads << " threads, " << after;
      EXPECT_TRUE(std::equal(depth.begin(), depth.end(), std::begin(DepthBuffer))) << threads << " threads, " << after;
    }
  }
}

// F11's steps: powers of two up to the processors allowed, the count
// itself last, then back to one; from a count beyond them (--threads 16
// under a mask of 5), back to one.
TEST(ThreadCounts, F11Steps) {
  struct Case {
    int allowed;
    std::vector<int> steps;  // from 1, until back at 1
  };
  const Case cases[] = {
      {1, {1}}, {2, {2, 1}}, {4, {2, 4, 1}}, {5, {2, 4, 5, 1}}, {15, {2, 4, 8, 15, 1}}, {16, {2, 4, 8, 16, 1}},
      {64, {2, 4, 8, 16, 32, 64, 1}},
  };
  for (const Case& c : cases) {
    std::vector<int> seen;
    int n = 1;
    do {
      n = NextThreadCount(n, c.allowed);
      seen.push_back(n);
    } while (n != 1 && seen.size() < 20);
    EXPECT_EQ(seen, c.steps) << c.allowed;
  }
  for (const int beyond : {6, 16, 64}) EXPECT_EQ(NextThreadCount(beyond, 5), 1) << beyond;
}

TEST(ThreadCounts, CommandLineValues) {
  struct Case {
    const char* text;
    bool list;
    bool ok;
    std::vector<int> counts;
  };
  const int hw = AllowedProcessors();
  const Case cases[] = {
      {"1", false, true, {1}},        {"64", false, true, {64}},   {"auto", false, true, {hw}},
      {"0", false, false, {}},        {"65", false, false, {}},    {"-1", false, false, {}},
      {"", false, false, {}},         {"two", false, false, {}},   {"1,8", false, false, {}},
      {"1,8,15", true, true, {1, 8, 15}}, {"1,auto", true, true, {1, hw}}, {"1,,2", true, false, {}},
      {"1,", true, false, {}},        {" 2", false, false, {}},    {"0008", false, false, {}},
  };
  for (const Case& c : cases) {
    std::vector<int> counts;
    std::string error;
    EXPECT_EQ(ParseThreadCounts(c.text, c.list, counts, error), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(counts, c.counts) << c.text;
    else EXPECT_FALSE(error.empty()) << c.text;
  }
}

TEST(ThreadCounts, SetRenderThreadsKeepsToItsRange) {
  for (const auto& [asked, got] : {std::pair{0, 1}, {1, 1}, {3, 3}, {64, 64}, {65, 64}, {-5, 1}}) {
    SetRenderThreads(asked);
    EXPECT_EQ(RenderThreads(), got) << asked;
  }
  SetRenderThreads(1);
}

}  // namespace
}  // namespace kelvora
