// The threaded frame's work taken over: one thread held back (before its
// first claim, or holding a band of its own) while the others take its
// share. The FrameBuffer and DepthBuffer must still agree word for word
// with the one-thread frame, and the figures must show the taking over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pipeline/frame.h"
#include "platform/headless_platform.h"
#include "shell/shell.h"

namespace kelvora {
namespace {

class TakingOver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::HeadlessPlatform quiet({}, 1, false);
    ASSERT_FALSE(StartUp(quiet, std::string(KELVORA_DATA_DIR) + "/sample.3ds"));
  }
  static void TearDownTestSuite() {
    ResetViewSettings();
    LoadCurrentObject();
  }
  void TearDown() override {
    DelayRenderThreadForTest(-1, 0, false);
    SetRenderThreads(1);
  }

  struct Case {
    int mode, object, counter;
    bool trail;
    int threads, delayed, rows;
    bool holding;
  };

  static std::string Describe(const Case& c) {
    return "mode " + std::to_string(c.mode) + ", object " + std::to_string(c.object) + ", counter " +
           std::to_string(c.counter) + (c.trail ? ", trail" : "") + ", " + std::to_string(c.threads) +
           " threads, thread " + std::to_string(c.delayed) + " held " + std::to_string(c.rows) + " rows " +
           (c.holding ? "holding a band" : "before its first claim");
  }

  // Two frames (the trail builds on the first) from the same picture.
  static void Draw(const Case& c, int threads) {
    SetRenderThreads(threads);
    if (ObjectSource != c.object) {
      ObjectSource = c.object;
      LoadCurrentObject();
    }
    std::fill(std::begin(FrameBuffer), std::end(FrameBuffer), Pixel{0x00808080});
    RenderMode = c.mode;
    TrailOn = c.trail ? 255 : 0;
    for (int k = 0; k < 2; ++k) {
      FrameCounter = static_cast<std::uint8_t>(c.counter + k);
      RenderFrame();
    }
  }
};

TEST_F(TakingOver, HeldBackThreadsGiveTheOneThreadFrame) {
  std::mt19937 rng(23);
  const int threadCounts[] = {2, 3, 5, 8, 13};
  const int rowCounts[] = {1, 40, 300, kFrameHeight};
  for (int i = 0; i < 40; ++i) {
    Case c{};
    c.mode = static_cast<int>(rng() % kModeCount);
    c.object = static_cast<int>(rng() % 4);
    c.counter = static_cast<int>(rng() % 256);
    c.trail = rng() % 4 == 0;
    c.threads = threadCounts[rng() % std::size(threadCounts)];
    c.delayed = static_cast<int>(rng() % static_cast<unsigned>(c.threads));
    c.rows = rowCounts[rng() % std::size(rowCounts)];
    c.holding = rng() % 2 == 0;
    if (i < 4) {  // the whole frame taken over, from the caller and from a worker, both ways
      c.delayed = i % 2 == 0 ? 0 : c.threads - 1;
      c.rows = kFrameHeight;
      c.holding = i >= 2;
    }

    DelayRenderThreadForTest(-1, 0, false);
    Draw(c, 1);
    const std::vector<Pixel> frame(std::begin(FrameBuffer), std::end(FrameBuffer));
    const std::vector<std::int32_t> depth(std::begin(DepthBuffer), std::end(DepthBuffer));

    DelayRenderThreadForTest(c.delayed, c.rows, c.holding);
    Draw(c, c.threads);
    DelayRenderThreadForTest(-1, 0, false);
    const auto f = std::mismatch(frame.begin(), frame.end(), std::begin(FrameBuffer));
    ASSERT_EQ(f.first, frame.end()) << Describe(c) << ": first differing pixel " << (f.first - frame.begin());
    const auto d = std::mismatch(depth.begin(), depth.end(), std::begin(DepthBuffer));
    ASSERT_EQ(d.first, depth.end()) << Describe(c) << ": first differing depth " << (d.first - depth.begin());

    // Held back until the others had drawn every row they could: they took
    // over every piece of its band (none, when it held the band whole).
    if (c.rows == kFrameHeight) {
      const ThreadedFrameFigures& fig = LastThreadedFrame();
      const int own = fig.bands / c.threads;
      EXPECT_GE(fig.takenOver, c.holding ? 0 : own * fig.pieces) << Describe(c);
      if (!c.holding) {
        EXPECT_EQ(fig.threadBusyNs[c.delayed], 0) << Describe(c);
        EXPECT_LT(fig.joined, c.threads) << Describe(c);
      }
    }
  }
}

// The figures of a frame drawn with nobody held back.
TEST_F(TakingOver, FiguresOfAFrame) {
  Draw({5, kBuiltInObject, 30, false, 4, -1, 0, false}, 4);
  const ThreadedFrameFigures& fig = LastThreadedFrame();
  EXPECT_EQ(fig.threads, 4);
  EXPECT_GE(fig.bands, 4);
  EXPECT_GE(fig.joined, 1);
  EXPECT_LE(fig.joined, 4);
  EXPECT_GE(fig.bandsPerFace, 1.0);
  EXPECT_LE(fig.bandsPerFace, fig.bands);
  EXPECT_GT(fig.busyNs, 0);
  EXPECT_GE(fig.wallNs * 4, fig.busyNs);
}

}  // namespace
}  // namespace kelvora
