// The frame-time graph (G): its figures and scale, its drawing from the
// times given here, and through the real binary only on the surface.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "inspect/image_file.h"
#include "shell/frame_graph.h"
#include "shell/run_binary.h"

namespace kelvora {
namespace {

using platform::ClientSurface;
using testing::RunKelvora;
using testing::ScratchDir;

// Never written by the graph: byte 3 is not 0.
constexpr Pixel kMarker = 0xAB123456;

bool InBox(int x, int y) {
  return x >= kGraphLeft && x < kGraphLeft + kGraphWidth && y >= kGraphTop && y < kGraphTop + kGraphHeight;
}

TEST(FrameGraph, TheScaleIsTheFirstOneTwoFiveStepNotBelowTheLargest) {
  const struct {
    double largest, top;
  } cases[] = {{0, 0.01},  {0.01, 0.01}, {0.011, 0.02}, {0.3, 0.5},   {0.5, 0.5}, {0.51, 1},
               {1, 1},     {1.01, 2},    {2.5, 5},      {7, 10},      {10, 10},   {19.9, 20},
               {450, 500}, {501, 1000},  {1e12, 1e12},  {6e12, 5e12}};
  for (const auto& c : cases) EXPECT_EQ(GraphScale(c.largest), c.top) << c.largest;
}

TEST(FrameGraph, FiguresAreThoseOfTheLast240Frames) {
  ResetFrameGraph();
  EXPECT_EQ(GraphFigures().frames, 0);
  // Three frames: the last one's pass is not over yet.
  RecordFrameTimes(0, 3);
  RecordFrameTimes(0.004, 1);
  RecordFrameTimes(0.008, 2);
  FrameGraphFigures f = GraphFigures();
  EXPECT_EQ(f.frames, 3);
  EXPECT_EQ(f.medianMs, 2);
  EXPECT_EQ(f.p99Ms, 3);
  EXPECT_EQ(f.scaleMs, 5);  // the 4 ms passes
  // 300 frames of k + 1 ms, half a second apart: frames 61 .. 300 kept.
  ResetFrameGraph();
  for (int k = 0; k < 300; ++k) RecordFrameTimes(k * 0.5, k + 1);
  f = GraphFigures();
  EXPECT_EQ(f.frames, kGraphFrames);
  EXPECT_EQ(f.medianMs, 180.5);
  EXPECT_EQ(f.p99Ms, 298);  // the 238th of 240
  EXPECT_EQ(f.scaleMs, 500);
  ResetFrameGraph();
}

class FrameGraphDrawing : public ::testing::Test {
 protected:
  void SetUp() override {
    std::fill(std::begin(surface_->pixels), std::end(surface_->pixels), kMarker);
    // 1 ms frames but three of 10 ms, each pass 3 ms longer.
    ResetFrameGraph();
    double start = 0;
    for (int k = 0; k < kGraphFrames; ++k) {
      const double render = k == kSpike || k == 150 || k == 200 ? 10 : 1;
      RecordFrameTimes(start, render);
      start += (render + 3) / 1000;
    }
    DrawFrameGraph(*surface_);
  }
  void TearDown() override { ResetFrameGraph(); }

  Pixel At(int x, int y) const { return surface_->pixels[y * kClientWidth + x]; }

  static constexpr int kSpike = 100;
  static constexpr int kBottom = kPlotTop + kPlotHeight;  // the plot's first row below
  std::unique_ptr<ClientSurface> surface_ = std::make_unique<ClientSurface>();
};

TEST_F(FrameGraphDrawing, OnlyItsBoxIsDrawnAndASlowFrameStandsOut) {
  for (int y = 0; y < kClientHeight; ++y) {
    for (int x = 0; x < kClientWidth; ++x) {
      if (!InBox(x, y)) {
        ASSERT_EQ(At(x, y), kMarker) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(At(kGraphLeft, kGraphTop), 0u);  // the border
  EXPECT_EQ(At(kGraphLeft + kGraphWidth - 1, kGraphTop + kGraphHeight - 1), 0u);

  // On the 20 ms scale of 90 rows: a 1 ms frame is 5 rows high, its 4 ms
  // pass 18; the spike 45, its pass 59.
  const int spike = kPlotLeft + kSpike, plain = spike + 1;
  const Pixel render = At(plain, kBottom - 1);
  EXPECT_EQ(At(spike, kBottom - 1), render);
  EXPECT_EQ(At(spike, kBottom - 30), render);  // the spike's RenderFrame
  EXPECT_NE(At(plain, kBottom - 30), render);  // above a plain frame's pass
  const Pixel pass = At(plain, kBottom - 10);
  EXPECT_NE(pass, render);
  EXPECT_EQ(At(spike, kBottom - 50), pass);
  EXPECT_NE(At(spike, kBottom - 60), pass);
  EXPECT_NE(At(plain, kBottom - 20), pass);

  // The median (1 ms) and the 99th percentile (the 238th of 240: 10 ms)
  // as lines of their own colours across the plot, to their labels.
  const Pixel median = At(kLabelLeft - 3, kBottom - 5), p99 = At(kLabelLeft - 3, kBottom - 45);
  EXPECT_NE(median, p99);
  for (const Pixel line : {median, p99}) {
    EXPECT_NE(line, render);
    EXPECT_NE(line, pass);
    EXPECT_NE(line, 0x00FFFFFFu);
  }
  EXPECT_EQ(At(kPlotLeft, kBottom - 5), median);
  EXPECT_EQ(At(kPlotLeft + 20, kBottom - 45), p99);
  EXPECT_EQ(At(spike, kBottom - 45), p99);  // over the bars

  const FrameGraphLabels labels = GraphLabels();
  EXPECT_STREQ(labels.scale, "20 ms");
  EXPECT_STREQ(labels.median, "median 1.00");
  EXPECT_STREQ(labels.p99, "p99 10.0");
}

TEST_F(FrameGraphDrawing, TheLabelsAreDrawnBesideTheirLines) {
  const int cellW = platform::TextCellWidth(), cellH = platform::TextCellHeight();
  if (cellW == 0) GTEST_SKIP() << "no font renderer in this build: the graph has no text";
  const FrameGraphLabels labels = GraphLabels();
  // The median's line lies within its label's rows, the 99th percentile's
  // likewise; both labels below the scale's.
  EXPECT_LE(labels.medianY, kBottom - 5);
  EXPECT_GT(labels.medianY + cellH, kBottom - 5);
  EXPECT_LE(labels.p99Y, kBottom - 45);
  EXPECT_GT(labels.p99Y + cellH, kBottom - 45);
  auto expected = std::make_unique<ClientSurface>();
  const struct {
    const char* text;
    int y;
  } lines[] = {{"20 ms", kPlotTop - cellH / 2}, {"p99 10.0", labels.p99Y}, {"median 1.00", labels.medianY}};
  for (const auto& line : lines) {
    const int length = static_cast<int>(std::strlen(line.text));
    platform::DrawTextCells(*expected, kLabelLeft, line.y, line.text, length);
    for (int y = line.y; y < line.y + cellH; ++y)
      for (int x = kLabelLeft; x < kLabelLeft + length * cellW; ++x)
        ASSERT_EQ(At(x, y), expected->pixels[y * kClientWidth + x]) << line.text << " at " << x << "," << y;
  }
}

TEST(FrameGraphRun, GShowsTheGraphOnTheSurfaceAndNeverInTheFrame) {
  const auto dir = ScratchDir("frame-graph");
  const std::string sample = std::string(KELVORA_DATA_DIR) + "/sample.3ds";
  struct Shot {
    std::vector<std::uint32_t> shot, frame;
  };
  const auto run = [&](const std::string& name, const std::string& script) {
    const auto r = RunKelvora({"--headless", sample, "--frames", "4", "--threads", "2", "--script", script,
                               "--screenshot", name + ".png", "--dump-frame", name + ".raw"},
                              dir, {.timeoutMs = 60000});
    EXPECT_EQ(r.status, 0) << r.err;
    Shot s;
    ImageFile image;
    std::string error;
    EXPECT_TRUE(LoadImageFile((dir / (name + ".png")).string(), image, error)) << error;
    s.shot = image.words;
    s.frame = testing::ReadWords(dir / (name + ".raw"));
    return s;
  };
  const Shot plain = run("plain", "wait");
  const Shot shown = run("shown", "G");
  const Shot hidden = run("hidden", "G,G");
  ASSERT_EQ(plain.frame.size(), static_cast<std::size_t>(kFramePixels));
  EXPECT_TRUE(shown.frame == plain.frame);
  EXPECT_TRUE(hidden.frame == plain.frame);
  EXPECT_TRUE(hidden.shot == plain.shot);
  ASSERT_EQ(shown.shot.size(), static_cast<std::size_t>(kClientWidth * kClientHeight));
  ASSERT_EQ(plain.shot.size(), shown.shot.size());
  int changed = 0;
  for (int y = 0; y < kClientHeight; ++y) {
    for (int x = 0; x < kClientWidth; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * kClientWidth + x;
      if (InBox(x, y)) {
        changed += shown.shot[i] != plain.shot[i];
      } else {
        ASSERT_EQ(shown.shot[i], plain.shot[i]) << x << "," << y;
      }
    }
  }
  EXPECT_GT(changed, kGraphWidth * kGraphHeight / 2);
}

}  // namespace
}  // namespace kelvora
