// The comparison's other side, its texts and pictures, and O's views, on
// real frames of the built-in object.
#include "inspect/comparison.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "inspect/anatomy.h"
#include "inspect/image_diff.h"
#include "lighting/setup.h"
#include "mesh/mesh.h"
#include "mesh/normals.h"
#include "pipeline/frame.h"
#include "shell/run_binary.h"

namespace kelvora {
namespace {

// Sets up a lit built-in object in mode 5 and keeps copies of each timed frame, so that a test can
// tell whether composing a view disturbed it. TearDown resets the views, the span kind and the
// trail; the mesh, RenderMode and FrameCounter stay as the test left them, and SetUp sets them
// anew.
class ComparisonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetViewSettings();
    ResetViews();
    ForgetAgainstFrame();
    LoadBuiltInObject();
    // The mesh is fitted before its normals are taken, and the face normals come before the vertex
    // normals that are built from them.
    FitToUnitSize(MeshVertices, VertexCount);
    ComputeFaceNormals();
    ComputeVertexNormals();
    PrepareLighting();
    RenderMode = 5;
    FrameCounter = 40;
  }
  void TearDown() override {
    ResetViewSettings();
    ResetViews();
    ForgetAgainstFrame();
    UseReferenceSpans = false;
    TrailOn = 0;
  }

  // One pass as the loop makes it: the timed frame, then the view.
  void Pass() {
    RenderFrame();
    // Copied between the two calls: after ComposeView it would be too late to notice that the view
    // had written into these buffers.
    frame_.assign(FrameBuffer, FrameBuffer + kFramePixels);
    depth_.assign(DepthBuffer, DepthBuffer + kFramePixels);
    ComposeView();
  }
  std::vector<Pixel> Picture() const { return {ViewPicture(), ViewPicture() + kFramePixels}; }
  // The view left the timed frame, its depth and the settings as they were.
  void ExpectTimedFrameKept(int mode, bool reference) {
    // The other side may be drawn in another mode or with the other spans, so ComposeView has to
    // put both settings back for the next timed frame.
    EXPECT_TRUE(std::equal(frame_.begin(), frame_.end(), FrameBuffer));
    EXPECT_TRUE(std::equal(depth_.begin(), depth_.end(), DepthBuffer));
    EXPECT_EQ(RenderMode, mode);
    EXPECT_EQ(UseReferenceSpans, reference);
  }

  std::vector<Pixel> frame_;
  std::vector<std::int32_t> depth_;
};

TEST_F(ComparisonTest, TheOtherSpanKindDiffersNowhereWithTheTrailOffOrOn) {
  for (const std::uint8_t trail : {std::uint8_t{0}, std::uint8_t{255}}) {
    for (const bool reference : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "trail " << int{trail} << " reference " << reference);
      ResetViews();
      TrailOn = trail;
      UseReferenceSpans = reference;
      Pass();
      // One step turns on the split, the second the difference.
      NextCompareView();
      NextCompareView();
      ASSERT_EQ(Views.compare, CompareView::kDifference);
      // Several frames in a row, so that anything carried from one frame to the next has to agree
      // as well.
      for (int i = 0; i < 3; ++i, ++FrameCounter) Pass();
      EXPECT_STREQ(ViewText(), reference ? "mode 5 one-pixel | mode 5 4-lane: 0 pixels differ"
                                         : "mode 5 4-lane | mode 5 one-pixel: 0 pixels differ");
      std::vector<Pixel> dark(kFramePixels);
      // A frame compared with itself gives the picture for no difference, without assuming what
      // colours DrawDifference uses.
      DrawDifference(FrameBuffer, FrameBuffer, kFrameWidth, kFrameHeight, dark.data());
      EXPECT_TRUE(Picture() == dark);
      EXPECT_TRUE(std::equal(frame_.begin(), frame_.end(), OtherFrame()));
      ExpectTimedFrameKept(5, reference);
    }
  }
}

TEST_F(ComparisonTest, BracketsNameTheOtherModeAndItIsThatModesFrame) {
  struct Case {
    int own;
    std::vector<bool> steps;  // true: ]
    const char* text;
    int mode;  // the other side's frame is this mode's
  } const cases[] = {
      {5, {true}, "mode 5 4-lane | mode 6 4-lane", 6},
      {5, {false}, "mode 5 4-lane | mode 4 4-lane", 4},
      {5, {true, false}, "mode 5 4-lane | mode 5 one-pixel", 5},
      {13, {true}, "mode 13 4-lane | mode 0 4-lane", 0},
      {0, {false, false}, "mode 0 4-lane | mode 12 4-lane", 12},
      {10, {false}, "mode 10 4-lane | mode 9 4-lane", 9},
      {9, {true}, "mode 9 4-lane | mode 10 4-lane", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ResetViews();
    RenderMode = c.own;
    NextCompareView();
    for (const bool up : c.steps) EXPECT_TRUE(StepOtherMode(up));
    Pass();
    EXPECT_STREQ(ViewText(), c.text);
    ExpectTimedFrameKept(c.own, false);
    // Copied before the next RenderFrame, so that the later drawing cannot affect what the view
    // composed.
    const std::vector<Pixel> other(OtherFrame(), OtherFrame() + kFramePixels);
    RenderMode = c.mode;
    // Draws the expected frame directly, with reference spans just where the other side is the
    // frame's own mode.
    UseReferenceSpans = c.mode == c.own;
    RenderFrame();
    EXPECT_TRUE(std::equal(other.begin(), other.end(), FrameBuffer));
    // The next case expects to start with the 4-lane spans.
    UseReferenceSpans = false;
  }
}

TEST_F(ComparisonTest, TheSplitTakesEachSidesColumns) {
  NextCompareView();
  ASSERT_TRUE(StepOtherMode(true));  // mode 6 on the right
  // At 0 the left side gets no columns and at kFrameWidth the right side gets none; 1 and
  // kFrameWidth - 1 leave one column each.
  for (const int divider : {0, 1, 333, kFrameWidth - 1, kFrameWidth}) {
    SetDivider(divider);
    Pass();
    EXPECT_STREQ(ViewText(), "mode 5 4-lane | mode 6 4-lane");
    std::vector<Pixel> split(kFramePixels);
    DrawSplit(FrameBuffer, OtherFrame(), kFrameWidth, kFrameHeight, divider, split.data());
    EXPECT_TRUE(Picture() == split) << divider;
  }
  // Both calls clamp: -5 becomes 0, and moving from there by kFrameWidth + 3 stops at kFrameWidth.
  SetDivider(-5);
  EXPECT_EQ(Views.divider, 0);
  MoveDivider(kFrameWidth + 3);
  EXPECT_EQ(Views.divider, kFrameWidth);
}

std::filesystem::path WriteWords(const std::filesystem::path& path, const std::vector<std::uint32_t>& words) {
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the path is handed on.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 4));
  return path;
}

TEST_F(ComparisonTest, AgainstADumpWithThreePixelsChanged) {
  const auto dir = testing::ScratchDir("comparison-against");
  RenderFrame();
  std::vector<std::uint32_t> words(FrameBuffer, FrameBuffer + kFramePixels);
  // Each change touches a single colour channel. The first two set the corners of the reported
  // range, columns 10 to 600 and rows 20 to 400, and the third lies inside it. The fourth, at
  // column 700, would widen the range and raise the count to 4 if the top byte were compared.
  words[20 * kFrameWidth + 10] ^= 0x01;
  words[400 * kFrameWidth + 600] ^= 0x8000;
  words[100 * kFrameWidth + 300] ^= 0xFF0000;
  words[300 * kFrameWidth + 700] ^= 0xFF000000u;  // the byte never shown
  std::string why;
  ASSERT_TRUE(LoadAgainstFrame(WriteWords(dir / "changed.raw", words).string(), why)) << why;
  NextCompareView();
  NextCompareView();
  Pass();
  EXPECT_STREQ(ViewText(), "mode 5 4-lane | changed.raw: 3 pixels differ in columns 10 to 600, rows 20 to 400");
  ExpectTimedFrameKept(5, false);
  // The other side stays the file.
  EXPECT_FALSE(StepOtherMode(true));
  // Two more steps leave the difference view, and the text then names the file without a count.
  NextCompareView();
  NextCompareView();
  Pass();
  EXPECT_STREQ(ViewText(), "mode 5 4-lane | changed.raw");
}

TEST_F(ComparisonTest, OnlyAFrameDumpIsTakenAgainst) {
  const auto dir = testing::ScratchDir("comparison-refused");
  struct Case {
    std::filesystem::path path;
    const char* says;
  } const cases[] = {
      {WriteWords(dir / "short.raw", std::vector<std::uint32_t>(kFramePixels - 1)), "short.raw: 3239996 bytes"},
      {WriteWords(dir / "map.raw", std::vector<std::uint32_t>(kMapTexels)), "not a frame dump"},
      {dir / "missing.raw", "missing.raw"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(LoadAgainstFrame(c.path.string(), why));
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
    // A refused load leaves no frame behind, so the comparison does not run against part of a
    // file.
    EXPECT_FALSE(HasAgainstFrame());
  }
}

TEST_F(ComparisonTest, OCyclesTheAnatomyViewsAndTurnsTheComparisonOff) {
  NextCompareView();
  // Only one kind of view is on at a time: an anatomy view turns the comparison off here, and the
  // comparison turns the anatomy off at the end of the test.
  NextAnatomyView();
  EXPECT_EQ(Views.compare, CompareView::kOff);
  ASSERT_EQ(Views.anatomy, AnatomyView::kDepth);
  for (const int mode : {5, 10}) {
    RenderMode = mode;
    Pass();
    std::vector<Pixel> depth(kFramePixels);
    double nearest = 0, farthest = 0;
    // Mode 10 keeps its depth as floats, so the reader has to be told. The buffer can be read
    // again after Pass because composing leaves it unchanged.
    DrawDepthView(DepthBuffer, mode == 10, depth.data(), nearest, farthest);
    EXPECT_TRUE(Picture() == depth) << mode;
    EXPECT_GT(farthest, nearest);
    // Searching backwards from position 0 matches the start of the text only, so the measured
    // depths after it are free to vary.
    EXPECT_EQ(std::string(ViewText()).rfind(mode == 10 ? "depth of mode 10 (float depth): nearest "
                                                        : "depth of mode 5: nearest ",
                                            0),
              0u)
        << ViewText();
    ExpectTimedFrameKept(mode, false);
  }
  RenderMode = 5;
  NextAnatomyView();
  ASSERT_EQ(Views.anatomy, AnatomyView::kOverdraw);
  Pass();
  std::vector<OverdrawCount> overdraw(kFramePixels);
  // Counts the frame once more to compare with the view, so no other frame may be rendered between
  // Pass and this call.
  const FrameCounts counts = CountLastFrame(overdraw.data());
  std::vector<Pixel> heat(kFramePixels);
  int largest = 0;
  DrawOverdrawView(overdraw.data(), heat.data(), largest);
  EXPECT_TRUE(Picture() == heat);
  EXPECT_GE(largest, 1);
  EXPECT_EQ(OverdrawTop(), largest);
  EXPECT_EQ(ViewCounts().written, counts.written);
  EXPECT_EQ(ViewText(), "overdraw of mode 5: at most " + std::to_string(largest) + " writes to one pixel");
  ExpectTimedFrameKept(5, false);
  // A step past the overdraw view ends the cycle with no view on.
  NextAnatomyView();
  EXPECT_FALSE(ViewOn());
  NextCompareView();
  EXPECT_EQ(Views.compare, CompareView::kSplit);
  EXPECT_EQ(Views.anatomy, AnatomyView::kFrame);
}

}  // namespace
}  // namespace kelvora
