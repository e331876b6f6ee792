// The threaded frame's work taken over: one thread held back (before its
// first claim, holding a band of its own, or drawing it) while the others
// take its share. The FrameBuffer and DepthBuffer must still agree word for word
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
    DelayRenderThreadForTest(-1, 0, HoldPoint::kBeforeFirstClaim);
    SetRenderThreads(1);
  }

  struct Case {
    int mode, object, counter;
    bool trail;
    int threads, delayed, rows;
    HoldPoint at;
  };

  static std::string Describe(const Case& c) {
    return "mode " + std::to_string(c.mode) + ", object " + std::to_string(c.object) + ", counter " +
           std::to_string(c.counter) + (c.trail ? ", trail" : "") + ", " + std::to_string(c.threads) +
           " threads, thread " + std::to_string(c.delayed) + " held " +
           (c.at == HoldPoint::kDrawingBand     ? std::string("drawing its band until asked to split it")
            : c.at == HoldPoint::kHoldingBand ? std::to_string(c.rows) + " rows holding a band"
                                              : std::to_string(c.rows) + " rows before its first claim");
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
  const HoldPoint points[] = {HoldPoint::kBeforeFirstClaim, HoldPoint::kHoldingBand, HoldPoint::kDrawingBand};
  for (int i = 0; i < 48; ++i) {
    Case c{};
    c.mode = static_cast<int>(rng() % kModeCount);
    c.object = static_cast<int>(rng() % 4);
    c.counter = static_cast<int>(rng() % 256);
    c.trail = rng() % 4 == 0;
    c.threads = threadCounts[rng() % std::size(threadCounts)];
    c.delayed = static_cast<int>(rng() % static_cast<unsigned>(c.threads));
    c.rows = rowCounts[rng() % std::size(rowCounts)];
    c.at = points[rng() % std::size(points)];
    if (i < 4) {  // the whole frame taken over, from the caller and from a worker, both ways
      c.delayed = i % 2 == 0 ? 0 : c.threads - 1;
      c.rows = kFrameHeight;
      c.at = i < 2 ? HoldPoint::kBeforeFirstClaim : HoldPoint::kHoldingBand;
    } else if (i < 8) {  // a split of a middle band of the sample's many faces
      c.object = 0;
      c.threads = 3 + i % 2;
      c.delayed = 1;
      c.at = HoldPoint::kDrawingBand;
    }

    DelayRenderThreadForTest(-1, 0, HoldPoint::kBeforeFirstClaim);
    Draw(c, 1);
    const std::vector<Pixel> frame(std::begin(FrameBuffer), std::end(FrameBuffer));
    const std::vector<std::int32_t> depth(std::begin(DepthBuffer), std::end(DepthBuffer));

    DelayRenderThreadForTest(c.delayed, c.rows, c.at);
    Draw(c, c.threads);
    DelayRenderThreadForTest(-1, 0, HoldPoint::kBeforeFirstClaim);
    const auto f = std::mismatch(frame.begin(), frame.end(), std::begin(FrameBuffer));
    ASSERT_EQ(f.first, frame.end()) << Describe(c) << ": first differing pixel " << (f.first - frame.begin());
    const auto d = std::mismatch(depth.begin(), depth.end(), std::begin(DepthBuffer));
    ASSERT_EQ(d.first, depth.end()) << Describe(c) << ": first differing depth " << (d.first - depth.begin());

    // Held back until the others had drawn every row they could: they took
    // over every piece of its band (none, when it held the band whole).
    const ThreadedFrameFigures& fig = LastThreadedFrame();
    if (c.rows == kFrameHeight && c.at != HoldPoint::kDrawingBand) {
      const int own = fig.bands / c.threads;
      EXPECT_GE(fig.takenOver, c.at == HoldPoint::kHoldingBand ? 0 : own * fig.pieces) << Describe(c);
      if (c.at == HoldPoint::kBeforeFirstClaim) {
        EXPECT_EQ(fig.threadBusyNs[c.delayed], 0) << Describe(c);
        EXPECT_LT(fig.joined, c.threads) << Describe(c);
      }
    }
    // Held drawing the sample's middle band: another thread split it (the
    // delay keeps the bands drawn whole, however busy the processors).
    if (i >= 4 && i < 8) {
      EXPECT_GE(fig.splits, 1) << Describe(c);
    }
    EXPECT_LE(fig.splits, fig.bands) << Describe(c);
  }
}

// The figures of a frame drawn with nobody held back.
TEST_F(TakingOver, FiguresOfAFrame) {
  Draw({5, kBuiltInObject, 30, false, 4, -1, 0, HoldPoint::kBeforeFirstClaim}, 4);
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
